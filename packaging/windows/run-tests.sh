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
source "$(dirname "$0")/wine-session.sh"
trap wine_session_end EXIT
wine_session_start "$build_dir"

ctest --test-dir "$build_dir" "$@"
