#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder.
# The signal files land in the directory you start it from.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target callerid-recorder -- --no-print-directory >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built. The recorder is a desktop program: run ./run.sh in a desktop session." >&2
  exit 1
fi
exec "$here/build/ui/callerid-recorder"
