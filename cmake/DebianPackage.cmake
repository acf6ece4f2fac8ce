# The .debs, made by CPack from the install rules, one a component:
#   callerid-recorder  the recorder, its udev rule and menu entry (component
#                      "recorder")
#   callerid-inspect   support's analysis of the four signal files
#                      (component "inspect"); a support desk needs neither
#                      the recorder nor its udev rule, and a user's machine
#                      needs none of the analysis' signal libraries
#   cpack -G DEB            (in a build folder), or packaging/linux/make-deb.sh
# Dependencies come from dpkg-shlibdeps, for each package from its own
# programs; the recorder's maintainer scripts reload udev's rules on a
# running system.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME callerid-recorder)
set(CPACK_PACKAGE_VENDOR "callerid-recorder maintainers")
set(CPACK_PACKAGE_CONTACT "callerid-recorder maintainers <maintainers@callerid-recorder.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
if(TARGET callerid-recorder)
  list(APPEND CPACK_COMPONENTS_ALL recorder)
endif()
if(TARGET callerid-inspect)
  list(APPEND CPACK_COMPONENTS_ALL inspect)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the files of the package's own folders; /usr and the like belong to
# the system.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# Each description wrapped as Debian wants it: one line a line of the
# control file. The first line is the summary.
set(CPACK_DEBIAN_RECORDER_PACKAGE_NAME callerid-recorder)
set(CPACK_COMPONENT_RECORDER_DESCRIPTION [=[record the caller-ID device's signals for support
When a USB caller-ID box misbehaves, run this program, place a telephone
call while it runs, close it, and send the four signal files it leaves
behind (sinyal0.dat to sinyal3.dat, in the home folder when it is started
from the menu) to support.

The package brings a menu entry and a udev rule that lets the user at the
seat open the device.]=])
set(CPACK_DEBIAN_RECORDER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/postinst
    ${PROJECT_SOURCE_DIR}/packaging/linux/postrm)

set(CPACK_DEBIAN_INSPECT_PACKAGE_NAME callerid-inspect)
set(CPACK_DEBIAN_INSPECT_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_INSPECT_DESCRIPTION [=[tell what a telephone line carried from a caller-ID recording
Support's view of the four signal files that callerid-recorder leaves
behind (sinyal0.dat to sinyal3.dat): which caller-ID message the line
carried (V.23 or Bell 202 FSK, or DTMF), whether it decoded whole, the
rings, alerts and line reversals around it, and why a box may have
missed it.

It prints a report, or JSON for a script, and writes a page to attach to
a support case, pictures of the signals and each channel's sound.]=])

include(CPack)
