#!/usr/bin/env bash
# Runs a command of the project on a pristine Debian 12, as a new machine
# would: a debootstrap minbase tree with git and ca-certificates and nothing
# else, this repository cloned into it (what is committed on the current
# branch, not the working tree's changes) with the folder that lies beside
# it here, when there is one, beside it there too (../shared, as CI has it),
# and the command run inside as root with a clean environment (env -i,
# CI=true), no display and no standard input.
#
#   tools/fresh-debian.sh [--keep] [command]     (default ./test.sh)
#
# The exit status is the command's. Needs root (debootstrap, chroot,
# mounts) and the network: the tree's packages come from the Debian mirror
# in this machine's apt sources. The tree is made once and kept as a
# tarball in $CALLERID_FRESH_CACHE (default ~/.cache/callerid-recorder); each
# run unpacks a new copy, which is removed at the end unless --keep.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
source "$source_dir/scripts/debian-minbase.sh"
suite=bookworm

[ "$(id -u)" -eq 0 ] || { echo "fresh-debian.sh: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
# Mounts made here vanish with this process, even when it is killed.
if [ -z "${CALLERID_FRESH_NS:-}" ]; then
  CALLERID_FRESH_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi
keep=no
if [ "${1:-}" = --keep ]; then
  keep=yes
  shift
fi
command="${*:-./test.sh}"

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "Installing debootstrap from Debian's packages"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap \
    </dev/null >/dev/null
fi
mirror="$(debian_mirror "$suite")"
[ -n "$mirror" ] || { echo "fresh-debian.sh: no Debian $suite mirror in /etc/apt/sources.list*" >&2; exit 2; }

cache="${CALLERID_FRESH_CACHE:-$HOME/.cache/callerid-recorder}"
tarball="$cache/$suite-minbase.tar"
mkdir -p "$cache"
if [ ! -f "$tarball" ]; then
  echo "Making a pristine Debian $suite from $mirror (once; kept as $tarball)"
  make_minbase "$suite" "$mirror" "$cache/$suite-minbase" "$cache/archives" \
    "$cache/debootstrap.log" git ca-certificates
  tar -C "$cache/$suite-minbase" -cf "$tarball.new" .
  mv "$tarball.new" "$tarball"
  rm -rf "$cache/$suite-minbase"
fi

run="$(mktemp -d "$cache/run.XXXXXX")"
tree="$run/root"
mkdir "$tree"
cleanup() {
  local status=$?
  # The tree holds mounts of this machine's /dev: never remove files below
  # a mount that is still there. (Before its mounts are made, when a step
  # fails early, there is nothing to unmount.)
  if mountpoint -q "$tree" && ! umount -R "$tree" 2>/dev/null && ! umount -R -l "$tree" 2>/dev/null; then
    echo "fresh-debian.sh: could not unmount $tree; it stays" >&2
  elif [ "$keep" = yes ]; then
    echo "The tree is kept in $tree"
  else
    rm -rf --one-file-system "$run"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
tar -C "$tree" -xf "$tarball"

# The project as a clone of this repository, beside it the folder CI puts
# beside it.
git clone --quiet --no-hardlinks "$source_dir" "$tree/src/callerid-recorder"
if [ -d "$source_dir/../shared" ]; then
  mkdir -p "$tree/src/shared"
  cp -a "$source_dir/../shared/." "$tree/src/shared/"
fi
cp /etc/resolv.conf "$tree/etc/resolv.conf"

# The tree is its own mount, so that "/" inside is a mount point as on a
# machine of its own; then what a system has mounted below it.
mount --bind "$tree" "$tree"
mount -t proc proc "$tree/proc"
mount -t sysfs sysfs "$tree/sys"
mount --rbind /dev "$tree/dev"
mount -t tmpfs -o mode=1777 tmpfs "$tree/dev/shm"

echo "Running '$command' in a pristine Debian $suite ($(git -C "$source_dir" rev-parse --short HEAD))"
started=$SECONDS
status=0
chroot "$tree" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root CI=true /bin/bash -c 'cd /src/callerid-recorder && eval "$1"' _ "$command" \
  </dev/null || status=$?
elapsed=$((SECONDS - started))
echo "fresh-debian.sh: '$command' exited with status $status after $((elapsed / 60)) min $((elapsed % 60)) s"
exit "$status"
