#!/usr/bin/env bash
# Builds callerid-recorder_<version>_<arch>.deb and
# callerid-inspect_<version>_<arch>.deb with CPack and prints their paths,
# one a line, the recorder's first.
#
#   packaging/linux/make-deb.sh [build folder]
#
# Without a folder it makes a release build of the programs alone in
# build-deb/, with Debian's hardening flags (dpkg-buildflags). Given the
# folder of an existing build it packages that build as it is (the tests use
# this). The packages land in <build folder>/package/. Then, when lintian is
# there, it shows lintian's verdict on each.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-deb}"
# Absolute, as cpack runs inside it.
mkdir -p "$build"
build="$(cd "$build" && pwd)"

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/scripts/install-deps.sh"
  # The inspector's package carries the page too.
  web_build="$root/build-web"
  "$root/packaging/web/build-page.sh" "$web_build" >/dev/null
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCALLERID_BUILD_BENCH=OFF -DCALLERID_SANITIZER= -DCALLERID_WEB_BUILD="$web_build" \
      >"$build/configure.log" \
    || { cat "$build/configure.log" >&2; exit 1; }
fi
# cpack builds what is out of date itself; a failed build is shown here.
cmake --build "$build" -j "$(nproc)" -- --no-print-directory >"$build/build.log" 2>&1 \
  || { grep -E "error|Error" -A5 "$build/build.log" | head -60 >&2; exit 1; }
rm -f "$build"/package/callerid-recorder_*.deb "$build"/package/callerid-inspect_*.deb
(cd "$build" && cpack -G DEB -B "$build/package") >"$build/cpack.log" 2>&1 \
  || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/package/callerid-recorder_*.deb "$build"/package/callerid-inspect_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "make-deb.sh: CPack made no $(basename "$deb")" >&2; exit 1; }
done

if command -v lintian >/dev/null 2>&1; then
  for deb in "${debs[@]}"; do
    echo "lintian on $(basename "$deb"):" >&2
    # Root gets a warning of lintian's own; it says nothing about the package.
    lintian --info --pedantic "$deb" 2>&1 | grep -v "running with root privileges" >&2 || true
  done
fi
printf '%s\n' "${debs[@]}"
