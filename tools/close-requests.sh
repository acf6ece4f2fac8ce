#!/usr/bin/env bash
# Asks the recorder to close, once per run, the way a window manager does
# (WM_DELETE_WINDOW to its window), one run at a time, while a simulated
# device streams 65-byte numbered reports at 1000 a second and another
# process keeps a core busy. A run counts as ignored when the program is
# still there 10 s after the request; its folder is kept and its trace
# (how the request went, see docs/support.md) is printed.
#
#   tools/close-requests.sh [options] [runs]       (default 30 runs)
#     --recorder FILE   the recorder to try (default build/ui/callerid-recorder)
#     --pin             the recorder and the busy process on one core
#     --no-device       no device: nothing moves in the window
#
# Needs Xvfb and a build of the simulator and of tools/x11 (./test.sh or
# ./run.sh make them). Exit status 0 when every request was honoured.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
recorder="$build/ui/callerid-recorder"
pin=no device=yes runs=30
while [ $# -gt 0 ]; do
  case "$1" in
    --recorder) recorder="$(realpath "$2")"; shift ;;
    --pin) pin=yes ;;
    --no-device) device=no ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) [[ "$1" =~ ^[0-9]+$ ]] || { echo "close-requests.sh: unknown argument '$1'" >&2; exit 2; }
       runs="$1" ;;
  esac
  shift
done
title="Ravdok CallerID Cihazlar için sorun kaydedici"
close="$build/tools/x11/x11-close-window"
sim="$build/tools/hidsim/libhidsim.so"
for file in "$recorder" "$close" "$sim"; do
  [ -e "$file" ] || { echo "close-requests.sh: $file is missing; build first" >&2; exit 2; }
done
pinned=()
[ "$pin" = yes ] && pinned=(taskset -c 0)

"${pinned[@]}" yes >/dev/null &
load=$!
xvfb=
trap 'kill "$load" ${xvfb:+"$xvfb"} 2>/dev/null || true' EXIT

honoured=0 ignored=0 other=0
for run in $(seq "$runs"); do
  dir="$(mktemp -d "${TMPDIR:-/tmp}/close-requests.XXXXXX")"
  mkdir -p "$dir/work" "$dir/log" "$dir/runtime"
  chmod 700 "$dir/runtime"
  if [ "$device" = yes ]; then
    printf '%s\n' 'log-reports no' 'device ravdok' 'path "sim/hidraw0"' 'identity supported' \
      'report-id 1' 'report-length 65' 'rate 1000' 'plug 0 -' 'signal synthetic 5' >"$dir/scenario"
  else
    echo 'log-reports no' >"$dir/scenario"
  fi
  # A private X server: it names its display on the descriptor it is given.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
  display=":$(head -n 1 "$dir/display")"

  environment=(DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$dir/runtime"
               LD_PRELOAD="$sim" HIDSIM_SCENARIO="$dir/scenario" HIDSIM_LOG_DIR="$dir/log"
               QT_LOGGING_RULES=callerid.lifecycle.info=true)
  started=$(date +%s%N)
  (cd "$dir/work" && exec "${pinned[@]}" env "${environment[@]}" "$recorder" \
     >"$dir/recorder.out" 2>"$dir/recorder.err") &
  pid=$!
  if ! DISPLAY="$display" "$close" --wait-only --timeout 30 "$title" >/dev/null 2>&1; then
    other=$((other + 1))
    echo "run $run: no window within 30 s (kept in $dir)"
    kill -KILL "$pid" "$xvfb" 2>/dev/null || true
    wait "$pid" "$xvfb" 2>/dev/null || true
    xvfb=
    continue
  fi
  # The moment of the request: 4 to 7 s after the start.
  at=$((started + 4000000000 + RANDOM % 3000 * 1000000))
  wait_ns=$((at - $(date +%s%N)))
  [ "$wait_ns" -gt 0 ] && sleep "$(printf '%d.%09d' $((wait_ns / 1000000000)) $((wait_ns % 1000000000)))"
  DISPLAY="$display" "$close" --timeout 1 "$title"

  outcome=ignored
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { outcome=ended; break; }
    sleep 0.1
  done
  if [ "$outcome" = ignored ]; then
    ignored=$((ignored + 1))
    echo "run $run: the request was ignored (kept in $dir); the trace:"
    sed 's/^/  /' "$dir/recorder.err"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  else
    status=0
    wait "$pid" || status=$?
    if [ "$status" -eq 0 ]; then
      honoured=$((honoured + 1))
      outcome=honoured
    else
      other=$((other + 1))
      echo "run $run: the recorder ended with status $status (kept in $dir)"
    fi
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=
  if [ "$outcome" = honoured ]; then rm -rf "$dir"; fi
done
echo "$runs runs: $honoured honoured, $ignored ignored, $other ended otherwise" \
     "(pin: $pin, device: $device)"
[ "$ignored" -eq 0 ] && [ "$other" -eq 0 ]
