#!/usr/bin/env bash
# The VM test against a stand-in QEMU (stand-in/qemu-system-x86_64):
#   stand_in_test.sh <vm_test> <run folder> kvm-fails
#     KVM fails its probe: the rows run under TCG, pass, and the output
#     says why TCG was chosen.
#   stand_in_test.sh <vm_test> <run folder> silent
#     the machine never says a word: the test fails within three minutes,
#     naming the silence, instead of sitting out its time limit.
# Exits 77 (skipped) when the VM test itself skips.
set -euo pipefail
vm_test="$1" run="$2" mode="$3"
here="$(cd "$(dirname "$0")" && pwd)"
real="$(command -v qemu-system-x86_64 || true)"
[ -n "$real" ] || { echo "no qemu-system-x86_64"; exit 77; }
mkdir -p "$run"

status=0
started=$SECONDS
case "$mode" in
  kvm-fails)
    # One short row is enough: the accelerator is chosen once per boot.
    PATH="$here/stand-in:$PATH" STAND_IN_QEMU=kvm-fails STAND_IN_REAL_QEMU="$real" \
      VM_RUN_DIR="$run" VM_SCENARIOS=DescriptorTooLong \
      "$vm_test" --gtest_filter='*/DescriptorTooLong' >"$run/output" 2>&1 || status=$?
    ;;
  silent)
    PATH="$here/stand-in:$PATH" STAND_IN_QEMU=silent VM_RUN_DIR="$run" \
      "$vm_test" >"$run/output" 2>&1 || status=$?
    ;;
  *)
    echo "usage: $0 <vm_test> <run folder> kvm-fails|silent" >&2
    exit 2
    ;;
esac
elapsed=$((SECONDS - started))
[ "$status" -ne 77 ] || { cat "$run/output"; exit 77; }

fail() {
  echo "stand_in_test ($mode): $*; the VM test's output:"
  cat "$run/output"
  exit 1
}
expect_line() {
  grep -qF -- "$1" "$run/output" || fail "no line with: $1"
}
case "$mode" in
  kvm-fails)
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_line "virtual machine: tcg, as KVM failed its probe (the KVM probe failed: KVM internal error"
    ;;
  silent)
    [ "$status" -ne 0 ] || fail "passed with a machine that never spoke"
    [ "$elapsed" -lt 180 ] || fail "took $elapsed s to fail"
    expect_line "virtual machine: tcg, as KVM failed its probe (the KVM probe made no progress"
    expect_line "the virtual machine (tcg) made no progress for 60 s"
    ;;
esac
echo "stand_in_test ($mode): as expected, in $elapsed s"
