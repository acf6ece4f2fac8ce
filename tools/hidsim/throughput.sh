#!/usr/bin/env bash
# How many reports a second the built recorder takes in, end to end, from a
# simulated device that answers every read at once (rate 0): the recorder
# runs under its own Xvfb for the given seconds (default 10) after its device
# opened, then gets SIGTERM; the figure comes from the simulator's log.
#
#   tools/hidsim/throughput.sh [seconds] [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-10}"
build="$(cd "${2:-$root/build}" && pwd)"
recorder="$build/ui/callerid-recorder"
sim_lib="$build/tools/hidsim/libhidsim.so"
for f in "$recorder" "$sim_lib"; do
  [ -e "$f" ] || { echo "throughput.sh: $f is missing; build callerid-recorder and hidsim first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "throughput.sh: Xvfb is missing (Debian package xvfb)" >&2; exit 1; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/callerid-throughput.XXXXXX")"
xvfb=""
recorder_pid=""
cleanup() {
  [ -n "$recorder_pid" ] && kill -KILL "$recorder_pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir "$dir/work" "$dir/log"
# The supported device, unpaced: every read is answered at once.
{
  echo "log-reports no"
  sed 's/^rate .*/rate 0/' "$root/tools/hidsim/scenarios/supported-device.scenario"
} >"$dir/scenario"

# A private X server on a free display, which it writes to fd 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" 2>"$dir/xvfb.err" &
xvfb=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

cd "$dir/work"
DISPLAY=":$(head -n1 "$dir/display")" QT_QPA_PLATFORM=xcb \
  HIDSIM_SCENARIO="$dir/scenario" HIDSIM_LOG_DIR="$dir/log" LD_PRELOAD="$sim_lib" \
  "$recorder" >"$dir/recorder.out" 2>&1 &
recorder_pid=$!
for _ in $(seq 200); do
  grep -q " open conn=1 " "$dir/log/events.log" 2>/dev/null && break
  sleep 0.1
done
grep -q " open conn=1 " "$dir/log/events.log" 2>/dev/null || {
  echo "the recorder never opened the device:" >&2
  cat "$dir/recorder.out" >&2
  exit 1
}
sleep "$seconds"
kill -TERM "$recorder_pid"
wait "$recorder_pid" || true
recorder_pid=""
line="$(grep " close conn=1 " "$dir/log/events.log")" || { echo "no close in the log" >&2; exit 1; }
reports="$(sed -E 's/.* reports=([0-9]+).*/\1/' <<<"$line")"
open_s="$(awk '$2 == "open" && / conn=1 / { print $1 }' "$dir/log/events.log")"
close_s="$(awk '$2 == "close" && / conn=1 / { print $1 }' "$dir/log/events.log")"
awk -v n="$reports" -v a="$open_s" -v b="$close_s" \
  'BEGIN { printf "%d reports in %.2f s: %.0f reports/s (%.1f MB/s of 65-byte reports)\n", n, b - a, n / (b - a), n * 65 / (b - a) / 1e6 }'
