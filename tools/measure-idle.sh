#!/usr/bin/env bash
# Measures what the recorder costs while it waits for a device: its CPU use
# and its wake-ups (voluntary context switches of all its threads) over a
# period, under a virtual X server.
#   tools/measure-idle.sh [seconds]     (default 60)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
exe="$here/build/ui/callerid-recorder"
[ -x "$exe" ] || { echo "build the recorder first (./run.sh or ./test.sh)"; exit 1; }

scratch="$(mktemp -d)"
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT
Xvfb :87 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
(cd "$scratch" && DISPLAY=:87 QT_QPA_PLATFORM=xcb exec "$exe") >/dev/null 2>&1 &
pid=$!
sleep 3  # past start-up

sample() {  # prints: cpu-ticks voluntary-switches
  local ticks switches=0
  ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  for status in /proc/"$pid"/task/*/status; do
    switches=$((switches + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$status")))
  done
  echo "$ticks $switches"
}

read -r ticks0 switches0 < <(sample)
sleep "$seconds"
read -r ticks1 switches1 < <(sample)
kill -TERM "$pid"
wait "$pid" || true

hz=$(getconf CLK_TCK)
awk -v t=$((ticks1 - ticks0)) -v s=$((switches1 - switches0)) -v hz="$hz" -v secs="$seconds" 'BEGIN {
  printf "over %d s: CPU %.3f%% of one core, %.1f wake-ups per second\n", secs, 100 * t / hz / secs, s / secs
}'
