#!/usr/bin/env bash
# debian_mirror (scripts/debian-minbase.sh) against apt sources in the forms
# a Debian machine may have them: the mirror of a "deb" source for the
# suite, or nothing, and never a failure that ends a caller running under
# `set -euo pipefail`.
#
#   debian_mirror_test.sh <debian-minbase.sh>
set -euo pipefail
source "$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
failures=0

# check NAME EXPECTED: runs the lookup over the sources written to $root.
check() {
  local got
  got="$(debian_mirror bookworm "$root")"
  if [ "$got" = "$2" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: got '$got', expected '$2'"
    failures=$((failures + 1))
  fi
  rm -rf "${root:?}/etc"
  mkdir -p "$root/etc/apt/sources.list.d"
}
write() { mkdir -p "$(dirname "$root/$1")" && cat >"$root/$1"; }
mkdir -p "$root/etc/apt/sources.list.d"

# As Debian 12's installer writes them: one-line form only, no *.sources.
write etc/apt/sources.list <<'S'
# deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_]/ bookworm main
deb http://ftp.tr.debian.org/debian/ bookworm main non-free-firmware
deb-src http://ftp.tr.debian.org/debian/ bookworm main non-free-firmware
deb http://security.debian.org/debian-security bookworm-security main
S
check "one-line sources.list only" "http://ftp.tr.debian.org/debian"

write etc/apt/sources.list.d/mirror.list <<'S'
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian bookworm main
S
check "one-line with options, in sources.list.d" "http://mirror.example/debian"

write etc/apt/sources.list.d/debian.sources <<'S'
Types: deb deb-src
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
S
check "deb822 only" "http://deb.debian.org/debian"

write etc/apt/sources.list.d/src.sources <<'S'
Types: deb-src
URIs: http://src.example/debian
Suites: bookworm
S
write etc/apt/sources.list.d/other.list <<'S'
deb http://old.example/debian bullseye main
S
check "only sources of another type or suite" ""

check "no sources at all" ""

[ "$failures" -eq 0 ]
