#!/usr/bin/env bash
# Kills the shipped recorder with SIGKILL at seeded moments, two in three
# aimed at its saves, while a simulated device plugs and unplugs in a tight
# loop; after every kill the signal files must be a whole save (or the cut
# between two moves the save documents) and leftovers of killed saves must
# be gone when the next save begins. Prints how the kills landed.
#
#   tools/kill-saves.sh [kills] [seed] [build folder]    # default 200, 12, build/
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kills="${1:-200}"
seed="${2:-12}"
build="$(cd "${3:-$root/build}" && pwd)"
test="$build/tests/e2e/killed_save_test"
[ -x "$test" ] || { echo "kill-saves.sh: $test is missing; build killed_save_test first" >&2; exit 1; }
CALLERID_KILLS="$kills" CALLERID_KILL_SEED="$seed" "$test" --gtest_brief=1
