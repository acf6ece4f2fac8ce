#!/usr/bin/env bash
# Makes the inspector's pictures in docs/support.md from its round trip: a
# call with a line reversal, two rings and a V.23 message between them, made
# by the burst generator, streamed by the simulated device into the shipped
# recorder, and the four files given to the shipped inspector. Writes
# docs/inspect-page.png (the page, as headless Chromium shows it on a
# phone-sized screen), docs/inspect-overview.svg and docs/inspect-burst.svg.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target inspect_page_test \
  -- --no-print-directory >/dev/null
out="${1:-$here/docs}"
mkdir -p "$out"
CALLERID_INSPECT_PICTURES="$out" "$here/build/tests/inspect/inspect_page_test" \
  --gtest_filter='RoundTripPage.*' >/dev/null
echo "Wrote $out/inspect-page.png, $out/inspect-overview.svg, $out/inspect-burst.svg"
