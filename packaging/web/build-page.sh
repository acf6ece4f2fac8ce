#!/usr/bin/env bash
# Builds callerid-inspect.html, the inspector as one page that any browser
# opens from a file, offline: the analysis compiled to WebAssembly by
# Debian's emscripten, against the libraries build-libs.sh makes (cached
# outside the build folder), and inlined with the page's script.
#
#   packaging/web/build-page.sh [BUILD_DIR]     (default: build-web/)
#     BUILD_DIR/callerid-inspect.html           the page
#     BUILD_DIR/inspect/page/inspect_module.js  the module alone (node runs it in the tests)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-web}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"

# The header-only libraries come from Debian's packages, as for the program.
"$root/scripts/install-deps.sh"
prefix="$("$root/packaging/web/build-libs.sh" | tail -1)"
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

# pkg-config looks at the prefix alone: never at the machine's own libraries.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
if [ ! -f "$build/CMakeCache.txt" ]; then
  emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j "$(nproc)" -- --no-print-directory >"$build/build.log" 2>&1 \
  || { grep -E "error|Error" -A5 "$build/build.log" | head -60 >&2; exit 1; }
echo "$build/callerid-inspect.html"
