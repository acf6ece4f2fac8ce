#!/usr/bin/env bash
# Cross-builds the recorder for 64-bit Windows on Debian 12, with its tests,
# into a CMake build folder:
#
#   packaging/windows/build.sh [BUILD_DIR]          (default: build-windows/)
#     BUILD_DIR/callerid-recorder-<version>-win64.zip   the download for users
#     BUILD_DIR/package/                                 what the zip holds
#   (the inspector's page among them, built in CALLERID_WEB_BUILD, by default
#   build-web/, by packaging/web/build-page.sh)
#   packaging/windows/run-tests.sh [BUILD_DIR]      runs the tests under Wine
#
# It installs what it needs from Debian's packages, fetches hidapi's source
# package into BUILD_DIR (checked by apt against Debian's signed index; apt's
# own configuration is not touched), applies our patch for the read stall of
# hidapi 0.13.1 on Windows, and makes a private Wine prefix in BUILD_DIR.
# Quick on a second run: each step is skipped when its result is there.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="${1:-$source_dir/build-windows}"
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"
jobs="$(nproc)"

# -------------------------------------------------------------- packages
# wine64 holds Wine itself, under /usr/lib/wine; the commands on the PATH
# that these scripts call (wineboot, wineserver) come from the package wine.
packages=(cmake make patch ca-certificates g++-mingw-w64-x86-64-posix wine64 wine fonts-wine xvfb
  googletest)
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

# ---------------------------------------------------------------- hidapi
# Debian's own source package, through a private sources folder and lists
# folder, so that the system's apt configuration stays as it is.
hidapi_version=0.13.1
hidapi_dir="$build_dir/hidapi-src"
patch_file="$source_dir/packaging/windows/hidapi-$hidapi_version-read-stall.patch"
if [ ! -f "$hidapi_dir/.patched" ]; then
  apt_dir="$build_dir/apt"
  rm -rf "$apt_dir" "$hidapi_dir"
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
  echo "Fetching hidapi's source package from Debian"
  apt-get "${apt_options[@]}" update -qq
  (cd "$apt_dir/download" && apt-get "${apt_options[@]}" source --download-only -qq "hidapi=$hidapi_version-1")
  mkdir -p "$hidapi_dir"
  tar -xzf "$apt_dir/download/hidapi_$hidapi_version.orig.tar.gz" -C "$hidapi_dir" --strip-components=1
  patch -d "$hidapi_dir" -p1 --quiet <"$patch_file"
  touch "$hidapi_dir/.patched"
fi

# ------------------------------------------------------------------ Wine
# A prefix of our own: the user's ~/.wine is never touched, and nothing of
# the prefix reaches the home folder (no menu entries, no links to it).
wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wine_prefix="$build_dir/wine-prefix"
if [ ! -f "$wine_prefix/.ready" ]; then
  echo "Making a Wine prefix in $wine_prefix"
  rm -rf "$wine_prefix"
  export WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
  wineboot -i >"$build_dir/wineboot.log" 2>&1
  "$wine64" reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d "" /f \
    >>"$build_dir/wineboot.log" 2>&1
  wineserver -w
  # Wine links Desktop, Documents and the like to the home folder's.
  for link in "$wine_prefix"/drive_c/users/*/*; do
    if [ -L "$link" ]; then
      rm "$link"
      mkdir "$link"
    fi
  done
  touch "$wine_prefix/.ready"
fi
# Wine's own fonts ("MS Sans Serif" among them, and Marlett for the title
# bar's buttons), where Windows keeps its fonts: without them Wine draws with
# whatever the system offers.
if [ ! -f "$wine_prefix/.fonts" ]; then
  cp /usr/share/wine/fonts/* "$wine_prefix/drive_c/windows/Fonts/"
  touch "$wine_prefix/.fonts"
fi
# Windows drawn by Wine itself, frame included: the tests' X server has no
# window manager, and Wine would wait a second for one at every window that
# is hidden or destroyed.
if [ ! -f "$wine_prefix/.unmanaged" ]; then
  WINEPREFIX="$wine_prefix" WINEDEBUG=-all \
    "$wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$build_dir/wineboot.log" 2>&1
  WINEPREFIX="$wine_prefix" wineserver -w
  touch "$wine_prefix/.unmanaged"
fi

# ------------------------------------------------------------------ page
# The inspector's page goes into the zip: quick when its build is current.
web_build="${CALLERID_WEB_BUILD:-$source_dir/build-web}"
"$source_dir/packaging/web/build-page.sh" "$web_build" >/dev/null

# ----------------------------------------------------------------- build
emulator="env;WINEPREFIX=$wine_prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=winemenubuilder.exe=d;$wine64"
cmake -S "$source_dir" -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw-w64-x86_64-posix.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCALLERID_BUILD_UI=ON -DCALLERID_BUILD_BENCH=OFF \
  -DCALLERID_HIDAPI_SOURCE_DIR="$hidapi_dir" \
  -DCALLERID_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DCALLERID_WEB_BUILD="$web_build" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
  >"$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j "$jobs" -- --no-print-directory >"$build_dir/build.log" 2>&1 \
  || { grep -E "error|Error" -A5 "$build_dir/build.log" | head -100; exit 1; }
