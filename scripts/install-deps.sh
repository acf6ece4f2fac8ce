#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests or the
# window need and is missing. Quiet and quick when everything is there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config clang-format ccache
  qt6-base-dev libgl-dev libhidapi-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libx11-dev libxcb1-dev fonts-dejavu-core fonts-liberation2
  desktop-file-utils appstream
  dpkg-dev file debootstrap
  libspandsp-dev libsamplerate0-dev libfftw3-dev nlohmann-json3-dev libstb-dev libsndfile1-dev
  # speech for the DTMF receiver's talk-off tests
  espeak-ng
  # the inspector's page is opened in a real browser, headless
  chromium
  clang-14 libclang-rt-14-dev
  qemu-system-x86 busybox-static cpio kmod
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing from Debian's packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
