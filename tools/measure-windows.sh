#!/usr/bin/env bash
# Measures the Windows program of the zip under Wine, over the simulated HID
# stack (tools/hidsim/README.md, "On Windows"), the real patched hidapi
# built into it:
#
#   tools/measure-windows.sh [seconds] [BUILD_DIR]   (default 10, build-windows/)
#
# - the size of the program and of the zip;
# - the time from the program's start to its device being open (from
#   starting Wine on it, and from the stubs' first question);
# - the reports a second that arrive, at 1000 a second requested and
#   unpaced, with the reports the device dropped for want of a reader;
# - the CPU the program uses at 1000 reports a second (its Wine process;
#   under Wine the pipes' work is the wineserver's, given apart).
# One run per rate, each with its own Wine server, on an X server of its own.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
build="${2:-$here/build-windows}"
"$here/packaging/windows/build.sh" "$build"
build="$(cd "$build" && pwd)"

scratch="$(mktemp -d)"
source "$here/packaging/windows/wine-session.sh"
trap 'wine_session_end; rm -rf "$scratch"' EXIT
wine_session_start "$build"
ticks="$(getconf CLK_TCK)"

now() { date +%s.%N; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Waits up to 60 s for a line in a file to match.
wait_for() {
  for _ in $(seq 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no '$2' in $1" >&2
  return 1
}
# measure <rate>: one run of the program at that rate.
measure() {
  local rate="$1" run="$scratch/rate-$1"
  mkdir -p "$run/program" "$run/log"
  cp "$build/package/callerid-recorder.exe" "$build/hidstack/hid.dll" \
    "$build/hidstack/cfgmgr32.dll" "$run/program/"
  cat >"$run/scenario" <<EOF
log-reports no
device ravdok
path "sim/ravdok"
identity supported
report-id 1
report-length 65
plug 0 -
rate $rate
signal synthetic 7
EOF
  wine_session_fresh_server
  export HIDSIM_SCENARIO="$run/scenario" HIDSIM_LOG_DIR="$run/log" HIDSIM_PIPE="measure-$$-$rate"
  "$wine64" "$build/hidstack/hidsim-server.exe" </dev/null >"$run/server.txt" 2>&1 &
  wait_for "$run/server.txt" "ready at"

  local started opened program
  started="$(now)"
  (cd "$run/program" && WINEDLLOVERRIDES="hid,cfgmgr32=n,b" exec "$wine64" callerid-recorder.exe \
    </dev/null >"$run/out.txt" 2>&1) &
  program=$!
  wait_for "$run/log/events.log" " open conn=1 "
  opened="$(now)"
  # This prefix's Wine server: it works in a folder named for the prefix.
  local server_dir wineserver_pid=""
  server_dir="/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
  for pid in $(pgrep wineserver); do
    case "$(readlink "/proc/$pid/cwd")" in *"$server_dir") wineserver_pid="$pid" ;; esac
  done

  sleep 2  # past the start
  local cpu0 server0 t0 cpu1 server1 t1
  cpu0="$(cpu_ticks "$program")"
  server0="$( [ -n "$wineserver_pid" ] && cpu_ticks "$wineserver_pid" || echo 0)"
  t0="$(now)"
  sleep "$seconds"
  cpu1="$(cpu_ticks "$program")"
  server1="$( [ -n "$wineserver_pid" ] && cpu_ticks "$wineserver_pid" || echo 0)"
  t1="$(now)"
  kill "$program"
  wait "$program" 2>/dev/null || true
  wait_for "$run/log/events.log" " close conn=1 "

  local log="$run/log/events.log"
  awk -v rate="$rate" -v started="$started" -v opened="$opened" -v ticks="$ticks" \
    -v cpu="$((cpu1 - cpu0))" -v server="$((server1 - server0))" -v t0="$t0" -v t1="$t1" '
    $2 == "init" && !init { init = $1 }
    $2 == "open" && !open { open = $1 }
    $2 == "close" && !closed {
      closed = 1
      for (i = 3; i <= NF; ++i) { split($i, kv, "="); value[kv[1]] = kv[2] }
    }
    END {
      span = t1 - t0
      printf "%s: %.0f reports a second over %.1f s (%d reports, %d dropped)\n",
             rate == 0 ? "unpaced" : rate " a second requested",
             value["reports"] / value["seconds"], value["seconds"], value["reports"],
             value["dropped"]
      printf "  start to device open: %.2f s from starting Wine on it, %.3f s from its first question\n",
             opened - started, open - init
      printf "  CPU over %.1f s: the program %.1f%% of one core, the wineserver %.1f%%\n",
             span, 100 * cpu / ticks / span, 100 * server / ticks / span
    }' "$log"
}

echo "program $(stat -c %s "$build/package/callerid-recorder.exe") bytes," \
  "zip $(stat -c %s "$build"/callerid-recorder-*-win64.zip) bytes"
measure 1000
measure 0
