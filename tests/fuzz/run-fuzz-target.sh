#!/usr/bin/env bash
# run-fuzz-target.sh PROGRAM CORPUS WORK SECONDS [libFuzzer options...]
# Runs a fuzz target for SECONDS over a fresh copy of its seed corpus in
# WORK/corpus (the seeds, regression inputs among them, run first); what it
# finds lands in WORK/artifacts. CALLERID_FUZZ_SECONDS overrides SECONDS.
# Fails when the target finds a fault.
set -euo pipefail
program="$1" corpus="$2" work="$3" seconds="${CALLERID_FUZZ_SECONDS:-$4}"
shift 4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$corpus"/* "$work/corpus/"
status=0
"$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" >"$work/log" 2>&1 || status=$?
grep -E "^stat::(number_of_executed_units|peak_rss_mb|new_units_added)" "$work/log" || true
if [ "$status" -ne 0 ]; then
  tail -60 "$work/log"
  echo "$(basename "$program") found a fault (status $status); the input is in $work/artifacts/"
  exit 1
fi
