#!/usr/bin/env bash
# Talk-off: what the inspector hears on lines that carry speech and
# call-progress tones but no DTMF, beside multimon-ng's DTMF decoder on the
# same audio (see bench/talkoff.cpp). Installs espeak-ng and multimon-ng
# from Debian's packages when they are missing, builds only talkoff in
# BUILD_DIR (default build/, configured here if it is not yet), and passes
# every argument on:
#   tools/talkoff.sh [--speech-cases N] [--call-cases N] [--jobs N] [--seed N]
#                    [--no-multimon]
# The default is 60 one-minute speech cases (an hour), the tones alone and
# under speech, and 12 calls followed by speech.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"

missing=()
command -v espeak-ng >/dev/null 2>&1 || missing+=(espeak-ng)
command -v multimon-ng >/dev/null 2>&1 || missing+=(multimon-ng)
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y "${missing[@]}" \
    || { "${sudo[@]}" apt-get update && "${sudo[@]}" apt-get install -y "${missing[@]}"; }
fi

mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
fi
cmake --build "$build" -j "$(nproc)" --target talkoff >"$build/talkoff-build.log" 2>&1 \
  || { tail -50 "$build/talkoff-build.log"; exit 1; }
exec "$build/bench/talkoff" "$@"
