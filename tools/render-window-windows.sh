#!/usr/bin/env bash
# Renders the Windows build's window, as Wine draws it, to
# docs/window-windows.png: the shipped program beside the simulated
# hidapi.dll, streaming, on a Wine desktop under a virtual X server.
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
cp "$here/build-windows/package/callerid-recorder.exe" "$here/build-windows/bin/hidapi.dll" "$scratch/"
cp "$here/tools/hidsim/scenarios/supported-device.scenario" "$scratch/scenario"
mkdir "$scratch/log"

# The window's outer frame: 544 by 230 at 187, 248.
cd "$scratch"
HIDSIM_SCENARIO="$scratch/scenario" HIDSIM_LOG_DIR="$scratch/log" \
  xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
    "$wine64" explorer /desktop=recorder,800x600 callerid-recorder.exe &
    sleep 8
    QT_QPA_PLATFORM=xcb "$1" "$2" 187 248 544 230
    wineserver -k' _ "$here/build/tools/snapshot/screen-grab" "$out"
echo "Wrote $out"
