#!/usr/bin/env bash
# Builds the three C libraries of the inspector's core (spandsp, libsamplerate,
# FFTW) for WebAssembly with Debian's emscripten, as static libraries:
#
#   prefix=$(packaging/web/build-libs.sh [PREFIX])
#     PREFIX/include, PREFIX/lib/lib{spandsp,samplerate,fftw3}.a
#     PREFIX/lib/pkgconfig/{spandsp,samplerate,fftw3}.pc  (relocatable)
#
# The default PREFIX is a cache outside any build tree, named for a key that
# changes with this script, the check program, the source versions and
# emscripten's version, so that a stale build is never taken. A finished
# build holds a stamp; with it there, a run does nothing. The sources are
# Debian's own source packages, fetched through a private apt folder (apt
# checks them against Debian's signed index; apt's own configuration is not
# touched). Progress goes to stderr; the last line on stdout is the prefix.
set -euo pipefail
script_dir="$(cd "$(dirname "$0")" && pwd)"
check_dir="$script_dir/libs-check"
exec 3>&1 1>&2 # stdout is for the prefix alone

# The versions Debian 12 ships (apt-cache policy libspandsp-dev
# libsamplerate0-dev libfftw3-dev); the native check links those.
spandsp_version=0.0.6+dfsg-2
samplerate_version=0.2.2-3
fftw3_version=3.3.10-1

# -------------------------------------------------------------- packages
# emscripten brings clang, lld, binaryen and nodejs; gcc builds spandsp's
# table generators for this machine; the -dev packages are what the native
# build of the check program links against.
packages=(emscripten nodejs gcc make cmake pkg-config xz-utils ca-certificates
  libspandsp-dev libsamplerate0-dev libfftw3-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing from Debian's packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

# ------------------------------------------------------------ the prefix
emscripten_version="$(dpkg-query -W -f='${Version}' emscripten)"
key="$(cat "$0" "$check_dir"/* | sha256sum | cut -c1-12)"
key="$(printf '%s %s %s %s %s\n' "$key" "$spandsp_version" "$samplerate_version" \
  "$fftw3_version" "$emscripten_version" | sha256sum | cut -c1-12)"
prefix="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/callerid-recorder/web-libs-$key}"
stamp="$prefix/.web-libs-complete"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
  echo "$prefix" >&3
  exit 0
fi

# Debian's emscripten finds its JavaScript tools (acorn and the like) among
# Debian's node modules; a node that is not Debian's does not look there.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
emcc --version | head -1

# Everything is made in a folder beside the prefix and renamed into place at
# the end: an interrupted run leaves no prefix, and a rename is atomic on
# one file system.
mkdir -p "$(dirname "$prefix")"
prefix="$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")"
work="$(mktemp -d "$prefix.part.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM # so that the folder is removed on ^C too
stage="$work/prefix"
mkdir -p "$stage/include" "$stage/lib/pkgconfig"
jobs=2
log="$work/log"
mkdir -p "$log"
# Runs a step with its output in a log, shown only when it fails.
quiet() {
  local name="$1"
  shift
  if ! "$@" >"$log/$name.log" 2>&1; then
    tail -40 "$log/$name.log"
    echo "build-libs.sh: step '$name' failed"
    exit 1
  fi
}
timer_start() { step_start=$SECONDS; }
timer_report() { echo "  $1 built in $((SECONDS - step_start)) s"; }

# ------------------------------------------------------- source packages
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/download"
cat >"$apt_dir/sources.list.d/debian-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_options=(
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)
echo "Fetching the source packages from Debian"
apt-get "${apt_options[@]}" update -qq
# Only the upstream tarballs: FFTW's two Debian patches are for ARM's NEON
# detection and for a reproducible build date string, neither of which
# touches the code a browser runs; libsamplerate's carries no patch; and
# spandsp's Debian tarball is not served by the mirror we reach. So each
# library is built from upstream's code as Debian ships it.
(cd "$apt_dir/download" && apt-get "${apt_options[@]}" source --download-only --tar-only -qq \
  "spandsp=$spandsp_version" "libsamplerate=$samplerate_version" "fftw3=$fftw3_version")
src="$work/src"
mkdir -p "$src/spandsp" "$src/samplerate" "$src/fftw3"
tar -xf "$apt_dir/download/spandsp_${spandsp_version%-*}.orig.tar.xz" -C "$src/spandsp" --strip-components=1
tar -xf "$apt_dir/download/libsamplerate_${samplerate_version%-*}.orig.tar.gz" -C "$src/samplerate" --strip-components=1
tar -xf "$apt_dir/download/fftw3_${fftw3_version%-*}.orig.tar.gz" -C "$src/fftw3" --strip-components=1

# -O2 and no debug information: the page carries this code.
export CFLAGS="-O2"
# A cross build for autoconf: it then runs none of its test programs (old
# emscripten's programs do not start under a newer node without help), and
# spandsp builds its table generators with gcc for this machine.
cross=(--host=wasm32-unknown-linux --build="$("$src/fftw3/config.guess")")

# ------------------------------------------------------------------ FFTW
# Double precision only: no threads, no SIMD (wasm has none that FFTW
# knows), no Fortran wrappers, no documentation, and only the library's
# folders are built, not the tests and the benchmark.
echo "Building FFTW"
timer_start
(
  cd "$src/fftw3"
  fftw_dirs="support kernel simd-support dft rdft reodft api"
  quiet fftw-configure emconfigure ./configure "${cross[@]}" --prefix="$stage" --disable-shared --enable-static --disable-fortran \
    --disable-threads --disable-openmp --disable-doc
  for d in $fftw_dirs; do
    quiet "fftw-make-$d" emmake nice make -j"$jobs" -C "$d"
  done
  quiet fftw-make emmake nice make libfftw3.la fftw3.pc
  quiet fftw-install emmake make install-libLTLIBRARIES install-pkgconfigDATA
  quiet fftw-install-api emmake make -C api install-includeHEADERS
)
timer_report FFTW

# --------------------------------------------------------- libsamplerate
# Only the fastest sinc converter, the one the inspector uses: the better
# ones' coefficient tables would be 1.4 MB of the page, each byte a third
# more as base64.
echo "Building libsamplerate"
timer_start
quiet samplerate-configure emcmake cmake -S "$src/samplerate" -B "$src/samplerate/build" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_TESTING=OFF -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON \
  -DLIBSAMPLERATE_ENABLE_SINC_MEDIUM_CONVERTER=OFF -DLIBSAMPLERATE_ENABLE_SINC_BEST_CONVERTER=OFF
quiet samplerate-make nice cmake --build "$src/samplerate/build" -j"$jobs"
quiet samplerate-install cmake --install "$src/samplerate/build"
timer_report libsamplerate

# --------------------------------------------------------------- spandsp
# spandsp's fax and image parts need libtiff, which the browser has not:
# configure is told libtiff is there, those parts are left out of the
# library, and spandsp.h names only what is built. The receivers the core
# uses (ADSI, FSK, DTMF, tones, modems) are all in; the linker takes only
# what a program calls. A cross build cannot run autoconf's test of
# malloc(0), and would then call an rpl_malloc that spandsp does not have:
# emscripten's malloc(0) returns a pointer, so configure is told so.
echo "Building spandsp"
timer_start
spandsp_without=" fax.c image_translate.c t30.c t30_api.c t30_logging.c t31.c t38_core.c t38_gateway.c t38_terminal.c t4_rx.c t4_tx.c "
(
  cd "$src/spandsp"
  quiet spandsp-configure emconfigure ./configure "${cross[@]}" --prefix="$stage" --disable-shared --enable-static \
    ac_cv_lib_tiff_TIFFOpen=yes ac_cv_header_tiffio_h=no \
    ac_cv_func_malloc_0_nonnull=yes ac_cv_func_realloc_0_nonnull=yes
  cd src
  sources=()
  while read -r f; do
    [[ "$spandsp_without" == *" $f "* ]] || sources+=("$f")
  done < <(sed -n '/^libspandsp_la_SOURCES/,/^$/p' Makefile.am | grep -o '[a-z0-9_]*\.c')
  # Each object through spandsp's own rules, so that the generated tables
  # come first. Their generators (make_*) run here during the build, so
  # they are built with gcc (a cross build's default too, said anyway).
  # libtool leaves a static-only build's objects beside the sources.
  quiet spandsp-make emmake nice make -j"$jobs" CC_FOR_BUILD=gcc spandsp.h spandsp/version.h "${sources[@]/%.c/.lo}"
  objects=()
  for f in "${sources[@]}"; do objects+=("${f%.c}.o"); done
  quiet spandsp-archive emar rcs "$stage/lib/libspandsp.a" "${objects[@]}"
  mkdir -p "$stage/include/spandsp/private"
  sed -e '/#include <tiffio.h>/d' \
    -e '/#include <spandsp\/\(t4_\|t30\|t31\|t38_core\|t38_gateway\|t38_terminal\|fax\.h\|image_translate\)/d' \
    spandsp.h >"$stage/include/spandsp.h"
  for h in spandsp/*.h spandsp/private/*.h; do
    case "$h" in
      */t4_* | */t30* | */t31* | */t38_core.h | */t38_gateway.h | */t38_terminal.h | */fax.h | */image_translate.h) ;;
      *) cp "$h" "$stage/include/$h" ;;
    esac
  done
)
cat >"$stage/lib/pkgconfig/spandsp.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: spandsp
Description: A DSP library for telephony (web build, without fax)
Version: ${spandsp_version%%+*}
Libs: -L\${libdir} -lspandsp -lm
Cflags: -I\${includedir}
EOF
timer_report spandsp

# ----------------------------------------------------- pkg-config files
# Relative to where each .pc file lies, so that the prefix can be checked
# here before it is renamed into place, and moved later.
for pc in "$stage/lib/pkgconfig"/*.pc; do
  # shellcheck disable=SC2016 # the ${...} are pkg-config's, not the shell's
  sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e 's|^exec_prefix=.*|exec_prefix=${prefix}|' \
    -e 's|^libdir=.*|libdir=${prefix}/lib|' -e 's|^includedir=.*|includedir=${prefix}/include|' "$pc"
done
rm -f "$stage"/lib/*.la
rm -rf "${stage:?}/bin" "${stage:?}/share"

# ----------------------------------------------------------------- check
# The check program, found through pkg-config by a CMake project configured
# with emcmake, run under node, and compared with the same program built
# natively against Debian's libraries.
echo "Checking the libraries"
check_build="$work/check"
quiet check-configure env PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH= \
  emcmake cmake -S "$check_dir" -B "$check_build" -DCMAKE_BUILD_TYPE=Release
quiet check-make env PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH= \
  cmake --build "$check_build"
node "$check_build/libs-check.js" >"$work/check-web.txt" || {
  cat "$work/check-web.txt"
  echo "build-libs.sh: the check program failed under node"
  exit 1
}
# shellcheck disable=SC2046 # pkg-config's flags are separate words
gcc -O2 -std=c11 "$check_dir/libs-check.c" -o "$work/check-native" \
  $(pkg-config --cflags --libs spandsp samplerate fftw3) -lm
"$work/check-native" >"$work/check-native.txt"
awk -f "$check_dir/compare.awk" "$work/check-web.txt" "$work/check-native.txt"
tail -1 "$work/check-web.txt"

# ------------------------------------------------------------- into place
echo "$key" >"$stage/.web-libs-complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
echo "$prefix" >&3
