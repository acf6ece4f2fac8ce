#!/usr/bin/env bash
# Runs every fuzz target for MINUTES each (default 10), one after the other,
# in the fuzz build (build-fuzz/ unless given, configured here as ./test.sh
# configures it; only the fuzz targets are built), and
# prints each target's executions and what it found.
#   tools/fuzz.sh [MINUTES] [BUILD_DIR]     (default 10, build-fuzz)
# Each run starts from a fresh copy of the target's seeds in
# tests/fuzz/corpus/<target>/; what it finds (crash-*, timeout-*, oom-*)
# lands in BUILD_DIR/tests/fuzz/runs/<target>/artifacts/. A found input
# belongs in the corpus as a regression input once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-10}"
case "$minutes" in
  '' | *[!0-9]*) echo "usage: tools/fuzz.sh [MINUTES] [BUILD_DIR]" >&2; exit 2 ;;
esac
./scripts/install-deps.sh
build="${2:-build-fuzz}"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCALLERID_SANITIZER=address -DCALLERID_FUZZ=ON -DCALLERID_BUILD_UI=OFF \
  -DCALLERID_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >"$build/build.log" 2>&1 \
  || { tail -50 "$build/build.log"; exit 1; }

status=0
CALLERID_FUZZ_SECONDS=$((minutes * 60)) \
  ctest --test-dir "$build" -L fuzz --output-on-failure --timeout $((minutes * 60 + 600)) || status=$?
for log in "$build"/tests/fuzz/runs/*/log; do
  run="$(dirname "$log")"
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  found="$(find "$run/artifacts" -type f | wc -l)"
  echo "$(basename "$run"): ${executions:-?} executions in $minutes min, $found fault(s) found"
done
exit "$status"
