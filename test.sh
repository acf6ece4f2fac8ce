#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh                  normal build in build/
#   SANITIZE=address ./test.sh address+undefined build in build-address/
#   SANITIZE=thread ./test.sh  thread sanitizer build in build-thread/
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

sanitizer="${SANITIZE:-}"
build_dir="build${sanitizer:+-$sanitizer}"
jobs="$(nproc)"

cmake -S . -B "$build_dir" -DCALLERID_SANITIZER="$sanitizer" >"$build_dir.configure.log" 2>&1 \
  || { cat "$build_dir.configure.log"; exit 1; }
cmake --build "$build_dir" -j "$jobs" -- --no-print-directory >"$build_dir.build.log" 2>&1 \
  || { grep -E "error|Error" -A3 "$build_dir.build.log" | head -80; exit 1; }
rm -f "$build_dir.configure.log" "$build_dir.build.log"
cd "$build_dir"
ctest --output-on-failure -j "$jobs"
