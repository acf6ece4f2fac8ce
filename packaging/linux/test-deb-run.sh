#!/bin/sh
# Inside the pristine tree (see test-deb-install.sh): starts an Xvfb, runs
# the installed recorder in the home folder with the simulated device, lets
# it record for a second, ends it with SIGTERM as a logout would, and
# returns its exit status. Every wait is bounded.
set -eu
log=/opt/hidsim/log
mkdir -p /tmp/runtime
chmod 700 /tmp/runtime

xvfb=""
recorder=""
finish() {
  [ -n "$recorder" ] && kill -KILL "$recorder" 2>/dev/null || true
  [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null || true
}
trap finish EXIT

# wait_for <tenths of a second> <command...>: polls the command until it holds.
wait_for() {
  n=$1
  shift
  while ! "$@"; do
    n=$((n - 1))
    [ "$n" -gt 0 ] || return 1
    sleep 0.1
  done
}
exists_nonempty() { [ -s "$1" ]; }
reports_at_least() { [ -f "$log/conn-1.bin" ] && [ "$(stat -c %s "$log/conn-1.bin")" -ge $(($1 * 65)) ]; }

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -nolisten tcp 3>/tmp/display 2>/tmp/xvfb.err &
xvfb=$!
wait_for 300 exists_nonempty /tmp/display || { echo "Xvfb did not start" >&2; cat /tmp/xvfb.err >&2; exit 1; }

cd "$HOME"
# timeout passes the SIGTERM below on to the recorder and bounds the run:
# a recorder that hangs is killed, and the status says 137.
DISPLAY=":$(cat /tmp/display)" XDG_RUNTIME_DIR=/tmp/runtime \
  HIDSIM_SCENARIO=/opt/hidsim/scenario HIDSIM_LOG_DIR="$log" LD_PRELOAD=/opt/hidsim/libhidsim.so \
  timeout -s KILL 90 callerid-recorder >recorder.out 2>recorder.err &
recorder=$!

# About a second of the device's reports, after the refused first open.
wait_for 300 reports_at_least 450 || { echo "no reports reached the recorder within 30 s" >&2; exit 1; }
kill -TERM "$recorder"
status=0
wait "$recorder" || status=$?
recorder=""
[ "$status" -ne 137 ] || echo "the recorder did not end within its time" >&2
exit "$status"
