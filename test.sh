#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh                   the concurrency tests under ThreadSanitizer
#                               (build-thread/), the same under AddressSanitizer
#                               and UndefinedBehaviorSanitizer with a short run
#                               of each fuzz target (build-fuzz/), then
#                               everything (build/)
#   SANITIZE=address ./test.sh  everything with AddressSanitizer and
#                               UndefinedBehaviorSanitizer (build-address/)
#   SANITIZE=thread ./test.sh   everything that runs without Qt under
#                               ThreadSanitizer (build-thread/)
# Without SANITIZE, a stage between builds the inspector's page with
# emscripten (build-web/), and another cross-builds the core for Windows and
# runs its tests under Wine (build-windows/); CALLERID_WINDOWS=0 leaves that
# out. The full Linux run comes last, so its summary closes the output.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs="$(nproc)"
# Compiled objects are kept by ccache, in the user's cache, between runs and
# between clones (CMake gives every build folder made here the launcher):
# a fresh clone of a tree built before compiles only what changed. Paths are
# taken relative to the clone, whichever folder it is in.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# install-deps.sh has just installed what the virtual-machine test needs, so
# here a missing tool is a failure of this script, never a quiet skip.
export CALLERID_VM_REQUIRED=1

# The code's layout is .clang-format's; `git ls-files '*.cpp' '*.h' | xargs
# clang-format -i` mends it.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  format_errors="$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror 2>&1 || true)"
  if [ -n "$format_errors" ]; then
    grep -E "error:" <<<"$format_errors" | head -20 || true
    echo "The code is not formatted as .clang-format says (above)."
    exit 1
  fi
fi

# configure_and_build DIR CMAKE-ARGS...: quiet unless something fails.
configure_and_build() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs" -- --no-print-directory >"$dir/build.log" 2>&1 \
    || { grep -E "error|Error" -A5 "$dir/build.log" | head -100; exit 1; }
}

# Qt itself is not built with ThreadSanitizer, so the thread build leaves the
# window and the end-to-end tests out: it checks the capture and the device
# link, where the threads meet (the inspector, single-threaded, too).
thread_args=(-DCALLERID_SANITIZER=thread -DCALLERID_BUILD_UI=OFF -DCALLERID_BUILD_BENCH=OFF
  -DCALLERID_BUILD_INSPECT=OFF)

# The tests of the thread pass and the inspector's under AddressSanitizer and
# UndefinedBehaviorSanitizer (a finding fails its test), in one clang build
# with the fuzz targets, each of which runs for a short while over its seeds
# (build-fuzz/; tools/fuzz.sh runs them longer). The inspector's libraries
# (spandsp, fftw3, libsamplerate, libsndfile, Qt) are not instrumented; its
# own code, and what they call back in it, is.
address_and_fuzz_stage() {
  local started=$SECONDS
  configure_and_build build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCALLERID_SANITIZER=address -DCALLERID_FUZZ=ON -DCALLERID_BUILD_UI=OFF -DCALLERID_BUILD_BENCH=OFF
  if ! (cd build-fuzz && ctest -j "$jobs" --output-on-failure >ctest.log 2>&1); then
    grep -v "Passed" build-fuzz/ctest.log | tail -150
    echo "AddressSanitizer pass or fuzzing failed"
    exit 1
  fi
  local executions
  executions="$(awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n }' \
    build-fuzz/tests/fuzz/runs/*/log)"
  echo "AddressSanitizer pass and fuzzing: $(grep -E "tests passed" build-fuzz/ctest.log)," \
    "$executions fuzz inputs, $((SECONDS - started)) s"
}

# The recorder cross-built for 64-bit Windows (packaging/windows/build.sh: the
# program, its zip and the tests), the tests run under Wine with an X server
# of their own (packaging/windows/run-tests.sh), one Wine process per test
# program; the window's and the shipped program's tests among them.
windows_stage() {
  [ "${CALLERID_WINDOWS:-1}" != 0 ] || return 0
  local started=$SECONDS status
  packaging/windows/build.sh build-windows
  status=0
  packaging/windows/run-tests.sh build-windows --output-on-failure -j "$jobs" \
    >build-windows/ctest.log 2>&1 || status=$?
  # A program cut off by Wine itself (never by our code) runs once more.
  if [ "$status" -ne 0 ] && grep -q "wine client error" build-windows/ctest.log; then
    echo "Wine lost a test program's connection; running the failed ones again:"
    grep -B1 "wine client error" build-windows/ctest.log | head -20
    cp build-windows/ctest.log build-windows/ctest-first.log
    status=0
    packaging/windows/run-tests.sh build-windows --output-on-failure --rerun-failed \
      >build-windows/ctest.log 2>&1 || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    grep -v "Passed" build-windows/ctest.log | tail -150
    echo "Windows stage failed"
    exit 1
  fi
  echo "Windows stage (under Wine): $(grep -E "tests passed" build-windows/ctest.log)," \
    "$((SECONDS - started)) s; $(basename build-windows/callerid-recorder-*-win64.zip)" \
    "$(stat -c %s build-windows/callerid-recorder-*-win64.zip) bytes"
}

# The inspector's page, callerid-inspect.html: its analysis compiled to
# WebAssembly (build-web/; the libraries it links are built once and kept
# in the user's cache). The Linux build's tests open it in Chromium; the
# Windows zip and the inspector's package carry it.
page_stage() {
  packaging/web/build-page.sh build-web >/dev/null
  echo "Page: build-web/callerid-inspect.html, $(stat -c %s build-web/callerid-inspect.html) bytes"
}

# Each stage's wall time, said before the last run of tests (whose own
# time ctest's closing lines give), so that ctest's summary stays last.
stage_times=()
timed() {
  local name="$1" started=$SECONDS
  shift
  "$@"
  stage_times+=("$name $((SECONDS - started)) s")
}

thread_stage() {
  configure_and_build build-thread "${thread_args[@]}"
  if ! (cd build-thread && ctest -j "$jobs" --output-on-failure >ctest.log 2>&1); then
    grep -v "Passed" build-thread/ctest.log | tail -150
    echo "ThreadSanitizer pass failed"
    exit 1
  fi
  echo "ThreadSanitizer pass: $(grep -E "tests passed" build-thread/ctest.log)"
}

case "${SANITIZE:-}" in
  "")
    timed "ThreadSanitizer" thread_stage
    timed "AddressSanitizer and fuzzing" address_and_fuzz_stage
    timed "Page" page_stage
    [ "${CALLERID_WINDOWS:-1}" = 0 ] || timed "Windows" windows_stage
    timed "Linux build" configure_and_build build -DCALLERID_SANITIZER= \
      -DCALLERID_WEB_BUILD="$PWD/build-web"
    build=build
    ;;
  address)
    configure_and_build build-address -DCALLERID_SANITIZER=address
    build=build-address
    ;;
  thread)
    configure_and_build build-thread "${thread_args[@]}"
    build=build-thread
    ;;
  *)
    echo "SANITIZE must be empty, address or thread" >&2
    exit 2
    ;;
esac
if [ ${#stage_times[@]} -gt 0 ]; then
  summary="$(printf '%s, ' "${stage_times[@]}")"
  echo "Stage times so far (wall): ${summary%, }; $SECONDS s since test.sh started. The Linux tests follow."
fi
(cd "$build" && ctest --output-on-failure -j "$jobs")
