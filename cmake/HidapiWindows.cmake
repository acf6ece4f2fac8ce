# hidapi for Windows, built here from its own source tree: Debian has no
# mingw-w64 build of it. packaging/windows/build.sh fetches that tree with
# apt-get source and patches it; nothing of it is kept in this repository.
#   hidapi          hidapi.dll (not libhidapi.dll: the name programs load)
#   hidapi_headers  <hidapi/hidapi.h> alone, for the simulator that stands in for it
set(CALLERID_HIDAPI_SOURCE_DIR "" CACHE PATH "hidapi's source tree (Windows builds)")
if(NOT EXISTS "${CALLERID_HIDAPI_SOURCE_DIR}/windows/hid.c")
  message(FATAL_ERROR "CALLERID_HIDAPI_SOURCE_DIR must name hidapi's source tree; "
                      "packaging/windows/build.sh fetches it")
endif()

add_library(hidapi_headers INTERFACE)
target_include_directories(hidapi_headers SYSTEM INTERFACE ${CALLERID_HIDAPI_SOURCE_DIR})

add_library(hidapi SHARED ${CALLERID_HIDAPI_SOURCE_DIR}/windows/hid.c)
target_include_directories(hidapi PRIVATE ${CALLERID_HIDAPI_SOURCE_DIR}/hidapi)
target_link_libraries(hidapi PUBLIC hidapi_headers)
# Its own code, with its own warnings: not ours to mend.
target_compile_options(hidapi PRIVATE -w)
# Apart from the simulator's hidapi.dll, which the tests load from bin/.
set_target_properties(hidapi PROPERTIES
  PREFIX ""
  OUTPUT_NAME hidapi
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/hidapi)
# The name hidapi's own CMake package gives it, which device/ looks for.
add_library(hidapi::hidapi ALIAS hidapi)
