# The .deb, made by CPack from the install rules:
#   cpack -G DEB            (in a build folder), or packaging/linux/make-deb.sh
# Dependencies come from dpkg-shlibdeps; the maintainer scripts reload udev's
# rules on a running system.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME callerid-recorder)
set(CPACK_PACKAGE_VENDOR "callerid-recorder maintainers")
set(CPACK_PACKAGE_CONTACT "callerid-recorder maintainers <maintainers@callerid-recorder.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record the caller-ID device's signals for support")
# Wrapped as Debian wants it: one line a line of the control file.
set(CPACK_PACKAGE_DESCRIPTION [=[
When a USB caller-ID box misbehaves, run this program, place a telephone
call while it runs, close it, and send the four signal files it leaves
behind (sinyal0.dat to sinyal3.dat, in the home folder when it is started
from the menu) to support.

The package brings a menu entry and a udev rule that lets the user at the
seat open the device.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/postinst
    ${PROJECT_SOURCE_DIR}/packaging/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the files of the package's own folders; /usr and the like belong to
# the system.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)
