#!/usr/bin/env bash
# Builds callerid-recorder_<version>_<arch>.deb with CPack and prints its path.
#
#   packaging/linux/make-deb.sh [build folder]
#
# Without a folder it makes a release build of the program alone in
# build-deb/, with Debian's hardening flags (dpkg-buildflags). Given the
# folder of an existing build it packages that build as it is (the tests use
# this). The package lands in <build folder>/package/. Then, when lintian is
# there, it shows lintian's verdict.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-deb}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/scripts/install-deps.sh"
  mkdir -p "$build"
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCALLERID_BUILD_BENCH=OFF -DCALLERID_SANITIZER= >"$build/configure.log" \
    || { cat "$build/configure.log" >&2; exit 1; }
fi
# cpack builds what is out of date itself; a failed build is shown here.
cmake --build "$build" -j "$(nproc)" -- --no-print-directory >"$build/build.log" 2>&1 \
  || { grep -E "error|Error" -A5 "$build/build.log" | head -60 >&2; exit 1; }
rm -f "$build"/package/callerid-recorder_*.deb
(cd "$build" && cpack -G DEB -B "$build/package") >"$build/cpack.log" 2>&1 \
  || { cat "$build/cpack.log" >&2; exit 1; }
deb="$(ls "$build"/package/callerid-recorder_*.deb)"

if command -v lintian >/dev/null 2>&1; then
  echo "lintian:" >&2
  # Root gets a warning of lintian's own; it says nothing about the package.
  lintian --info --pedantic "$deb" 2>&1 | grep -v "running with root privileges" >&2 || true
fi
echo "$deb"
