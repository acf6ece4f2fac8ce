# hidapi for Windows, built here from its own source tree: Debian has no
# mingw-w64 build of it. packaging/windows/build.sh fetches that tree with
# apt-get source and patches it; nothing of it is kept in this repository.
#   hidapi          a static library, linked into the program: the download is
#                   one program, and what the tests run is what users get
#   hidapi_headers  <hidapi/hidapi.h> alone, for the code that calls it and the
#                   simulator that stands in for it
set(CALLERID_HIDAPI_SOURCE_DIR "" CACHE PATH "hidapi's source tree (Windows builds)")
if(NOT EXISTS "${CALLERID_HIDAPI_SOURCE_DIR}/windows/hid.c")
  message(FATAL_ERROR "CALLERID_HIDAPI_SOURCE_DIR must name hidapi's source tree; "
                      "packaging/windows/build.sh fetches it")
endif()

add_library(hidapi_headers INTERFACE)
target_include_directories(hidapi_headers SYSTEM INTERFACE ${CALLERID_HIDAPI_SOURCE_DIR})

# It finds hid.dll and cfgmgr32.dll with LoadLibrary, so it needs no import
# library. (Its functions are marked for export, so a program linking it
# exports them too: harmless.)
add_library(hidapi STATIC ${CALLERID_HIDAPI_SOURCE_DIR}/windows/hid.c)
target_include_directories(hidapi PRIVATE ${CALLERID_HIDAPI_SOURCE_DIR}/hidapi)
target_link_libraries(hidapi PUBLIC hidapi_headers)
# Its own code, with its own warnings: not ours to mend.
target_compile_options(hidapi PRIVATE -w)
set_target_properties(hidapi PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/hidapi)
# The name hidapi's own CMake package gives it.
add_library(hidapi::hidapi ALIAS hidapi)
