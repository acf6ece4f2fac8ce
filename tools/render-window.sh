#!/usr/bin/env bash
# Renders the recorder's window to docs/window.png under a virtual X server.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target window-snapshot -- --no-print-directory >/dev/null
out="${1:-$here/docs/window.png}"
# Run from a scratch folder: the window saves nothing without a device, but
# the recorder's folder is where signal files would land.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 800x600x24" \
  "$here/build/tools/snapshot/window-snapshot" "$out")
echo "Wrote $out"
