#!/usr/bin/env bash
# Shows the recorder at work without the caller-ID hardware: a simulated
# device (tools/hidsim) streams a synthetic four-channel signal at about 450
# reports a second, 65 bytes each, as the real one does.
#
#   tools/demo.sh [folder]
#
# The recorder runs in folder (a new temporary folder when none is given) on
# your desktop. Watch the big number climb: it is the amount of signal
# buffered for channel 0. Close the window: the four signal files
# sinyal0.dat .. sinyal3.dat appear in that folder, and the script says where.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo.sh: no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" >/dev/null
fi
echo "Building the recorder and the device simulator (quick when up to date)..."
cmake --build "$build" -j "$(nproc)" --target callerid-recorder hidsim -- --no-print-directory >/dev/null

if [ -n "${1:-}" ]; then
  mkdir -p "$1"
  folder="$(cd "$1" && pwd)"
else
  folder="$(mktemp -d "${TMPDIR:-/tmp}/callerid-demo.XXXXXX")"
fi
# The scenario and the simulator's log stay out of the folder of signal files.
sim="$(mktemp -d "${TMPDIR:-/tmp}/callerid-demo-sim.XXXXXX")"
trap 'rm -rf "$sim"' EXIT
{
  echo "log-reports no"
  cat "$root/tools/hidsim/scenarios/supported-device.scenario"
} >"$sim/scenario"

echo "Starting the recorder in $folder"
echo "The number on the right should climb by about 7200 a second; close the window to save."
status=0
(
  cd "$folder"
  HIDSIM_SCENARIO="$sim/scenario" HIDSIM_LOG_DIR="$sim" \
    LD_PRELOAD="$build/tools/hidsim/libhidsim.so${LD_PRELOAD:+:$LD_PRELOAD}" \
    "$build/ui/callerid-recorder"
) || status=$?

if ls "$folder"/sinyal[0-3].dat >/dev/null 2>&1; then
  echo "The signal files are in $folder:"
  ls -l "$folder"/sinyal[0-3].dat
else
  echo "No signal files in $folder (the window closed before any report arrived?)."
fi
exit "$status"
