# cmake -DZIP=<zip> -DPACKAGE=<folder> -DEXPECTED=<name;name...> -DSCRATCH=<folder>
#       -P check-zip.cmake
# Checks the download for Windows users: one folder holding exactly the
# EXPECTED files, each the same bytes as in PACKAGE, the folder the
# end-to-end tests run. Nothing of the tests (the simulated HID stack's
# server and stubs) may slip into it.
foreach(variable ZIP PACKAGE EXPECTED SCRATCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check-zip.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${SCRATCH})
file(GLOB_RECURSE held RELATIVE ${SCRATCH} ${SCRATCH}/*)
get_filename_component(folder ${ZIP} NAME_WLE)
set(expected)
foreach(name IN LISTS EXPECTED)
  list(APPEND expected ${folder}/${name})
endforeach()
list(SORT held)
list(SORT expected)
if(NOT held STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${held}\ninstead of\n  ${expected}")
endif()
foreach(name IN LISTS EXPECTED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${folder}/${name}
                          ${PACKAGE}/${name}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${name} in the zip differs from ${PACKAGE}/${name}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "${ZIP}: ${EXPECTED}")
