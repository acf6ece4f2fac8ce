#!/usr/bin/env bash
# Streams from an unpaced simulated device into the shipped recorder for the
# given minutes, the device unplugged every 3.5 s; every save is compared
# with the model, and resident memory, threads and open descriptors (read
# from /proc every second) must not grow between the first minute after
# the warm-up and the last. Prints the figures.
#
#   tools/soak.sh [minutes] [build folder]    # default 10, build/
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
build="$(cd "${2:-$root/build}" && pwd)"
test="$build/tests/e2e/soak_test"
[ -x "$test" ] || { echo "soak.sh: $test is missing; build soak_test first" >&2; exit 1; }
CALLERID_SOAK_SECONDS="$((minutes * 60))" "$test" --gtest_filter='Soak.*' --gtest_brief=1
