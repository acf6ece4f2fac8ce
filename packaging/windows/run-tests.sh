#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, as test.sh does:
#
#   packaging/windows/run-tests.sh [BUILD_DIR] [ctest arguments...]
#
# An X server of its own for the windows (Xvfb), and one Wine server for the
# whole run: test programs that start at the same moment, or just as an
# idle server times out, would otherwise race to start or leave one.
set -euo pipefail
build_dir="$(cd "${1:-build-windows}" && pwd)"
shift || true
export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"

display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  # Ends the server and any program left hanging, then the X server.
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"

# Wine's own services and its desktop process start with the first program
# (the desktop with the first that uses windows) and keep that program's
# output open for as long as they live: programs with no output of their
# own start them, so that a test's end is seen when it ends.
wineserver -k 2>/dev/null || true
wineserver -p
"$wine64" cmd /c exit </dev/null >/dev/null 2>&1
"$wine64" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1

ctest --test-dir "$build_dir" "$@"
