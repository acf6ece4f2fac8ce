# Sourced by the scripts that run the Windows build under Wine
# (run-tests.sh, tools/measure-windows.sh):
#
#   wine_session_start BUILD_DIR   the build's private prefix, an X server of
#                                  its own for the windows (Xvfb, DISPLAY), and
#                                  a fresh Wine server with Wine's services up
#   wine_session_end               ends the Wine server and any program left
#                                  hanging, then the X server (for an EXIT trap)
#
# It sets WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, DISPLAY and wine64.

wine_session_start() {
  export WINEPREFIX="$1/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
  wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
  wine_session_display="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$wine_session_display" \
    >/dev/null 2>&1 &
  wine_session_xvfb=$!
  for _ in $(seq 100); do
    [ -s "$wine_session_display" ] && break
    sleep 0.1
  done
  [ -s "$wine_session_display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n 1 "$wine_session_display")"
  wine_session_fresh_server
}

# Wine's own services and its desktop process start with the first program
# (the desktop with the first that uses windows) and keep that program's
# output open for as long as they live: programs with no output of their
# own start them, so that a program's end is seen when it ends.
# Each start is bounded: a Wine that hangs while it starts (a server left
# by another run, a prefix being made) is said, not waited for.
wine_session_fresh_server() {
  wineserver -k 2>/dev/null || true
  wineserver -p
  wine_session_bounded 120 "$wine64" cmd /c exit
  wine_session_bounded 120 "$wine64" rundll32.exe user32.dll,GetDesktopWindow
}

# wine_session_bounded SECONDS COMMAND...: the command, ended after SECONDS.
wine_session_bounded() {
  local limit="$1" status=0
  shift
  timeout --kill-after=5 "$limit" "$@" </dev/null >/dev/null 2>&1 || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "Wine did not finish starting ($*) within $limit s; it was ended" >&2
    return 1
  fi
}

wine_session_end() {
  wineserver -k 2>/dev/null || true
  if [ -n "${wine_session_xvfb:-}" ]; then
    kill "$wine_session_xvfb" 2>/dev/null || true
    wait "$wine_session_xvfb" 2>/dev/null || true
  fi
  rm -f "${wine_session_display:-}"
}
