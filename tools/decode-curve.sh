#!/usr/bin/env bash
# The decoding curve: the inspector against multimon-ng on the same
# generated lines, over a grid of line conditions × standards (see
# bench/decode_curve.cpp). Installs multimon-ng from Debian's packages when
# it is missing, builds only decode_curve in BUILD_DIR (default build/,
# configured here if it is not yet), and passes every argument on:
#   tools/decode-curve.sh [--cases N] [--jobs N] [--standards v23,bell202,dtmf]
#                         [--rows NAME,...] [--seed N] [--no-multimon] [--list]
# A quick look: --cases 5. The full grid (20 cases a cell, both cores) takes
# a few minutes on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"

if ! command -v multimon-ng >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y multimon-ng \
    || { "${sudo[@]}" apt-get update && "${sudo[@]}" apt-get install -y multimon-ng; }
fi

mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
fi
cmake --build "$build" -j "$(nproc)" --target decode_curve >"$build/decode-curve-build.log" 2>&1 \
  || { tail -50 "$build/decode-curve-build.log"; exit 1; }
exec "$build/bench/decode_curve" "$@"
