#!/usr/bin/env bash
# Runs the VM test by hand: the shipped recorder on Debian's kernel in QEMU,
# USB gadgets playing caller-ID boxes to usbhid, hidraw and hidapi
# (tests/vm/). Installs what is missing, builds what the test needs in
# build/ (BUILD_DIR=... for another folder) and runs the rows named, all of
# them without names:
#
#   tools/vm-test.sh [scenario...]     e.g. tools/vm-test.sh DescriptorTooLong
#
# The machine's console log and each row's results (the feeder's log, the
# recorder's standard error, the saved files) stay in
# <build>/tests/vm/run/, also when everything passes.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vm_test -- --no-print-directory >/dev/null
# The machine runs only the rows named, and the test checks only those.
scenarios="" filter="*"
if [ $# -gt 0 ]; then
  scenarios="$(
    IFS=,
    echo "$*"
  )"
  filter="$(printf '*/%s:' "$@")"
fi
status=0
VM_SCENARIOS="$scenarios" CALLERID_VM_REQUIRED=1 "$build/tests/vm/vm_test" --gtest_filter="$filter" ||
  status=$?
echo "console log: $build/tests/vm/run/console.log"
echo "results:     $build/tests/vm/run/results/"
exit "$status"
