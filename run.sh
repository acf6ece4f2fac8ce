#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder.
# The signal files land in the directory you start it from.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" >/dev/null
if ! cmake --build "$here/build" --target help | grep -q "callerid-recorder"; then
  cmake --build "$here/build" -j "$(nproc)" -- --no-print-directory >/dev/null
  echo "Built the libraries; the recorder window is not part of this build yet."
  exit 0
fi
cmake --build "$here/build" -j "$(nproc)" --target callerid-recorder -- --no-print-directory >/dev/null
exec "$here/build/ui/callerid-recorder"
