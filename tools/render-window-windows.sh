#!/usr/bin/env bash
# Renders the Windows build's window, as Wine draws it, to
# docs/window-windows.png: the shipped program over the simulated HID stack
# (the device server, and the stub hid.dll and cfgmgr32.dll beside the
# program), streaming, on a Wine desktop under a virtual X server.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/docs/window-windows.png}"
"$here/scripts/install-deps.sh"
"$here/packaging/windows/build.sh" "$here/build-windows"
cmake -S "$here" -B "$here/build" >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target screen-grab -- --no-print-directory >/dev/null

scratch="$(mktemp -d)"
export WINEPREFIX="$here/build-windows/wine-prefix" WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cp "$here/build-windows/package/callerid-recorder.exe" "$here/build-windows/hidstack/hid.dll" \
  "$here/build-windows/hidstack/cfgmgr32.dll" "$scratch/"
cp "$here/tools/hidsim/scenarios/supported-device.scenario" "$scratch/scenario"
mkdir "$scratch/log"

# The window's outer frame: 544 by 230 at 187, 248.
cd "$scratch"
HIDSIM_SCENARIO="$scratch/scenario" HIDSIM_LOG_DIR="$scratch/log" HIDSIM_PIPE="render-window-$$" \
  xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
    "$wine64" "$3" &
    WINEDLLOVERRIDES="hid,cfgmgr32=n,b" "$wine64" explorer /desktop=recorder,800x600 callerid-recorder.exe &
    sleep 8
    QT_QPA_PLATFORM=xcb "$1" "$2" 187 248 544 230
    wineserver -k' _ "$here/build/tools/snapshot/screen-grab" "$out" \
    "$here/build-windows/hidstack/hidsim-server.exe"
echo "Wrote $out"
