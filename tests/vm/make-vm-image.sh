#!/usr/bin/env bash
# Makes what the virtual machine of the VM test boots: Debian's current
# kernel (cached) and an initramfs holding busybox, the kernel modules of
# the USB gadget and HID stacks, the shipped recorder with its libraries and
# Qt's offscreen platform plugin, the gadget feeder and the /init that runs
# the scenarios.
#
#   make-vm-image.sh <kernel cache> <out folder> <recorder> <feeder> \
#                    <offscreen plugin> <udev rule> <init script>
#
# The kernel is whatever linux-image-amd64 depends on today, fetched with
# apt-get download, unpacked with dpkg -x and kept (with depmod's
# modules.dep over the modules used) in <kernel cache>/<package>_<version>/
# until Debian moves on. Writes <out folder>/kernel (an uncompressed vmlinux
# when it can be taken out of the image: booting it skips the slow
# decompression under emulation) and <out folder>/initramfs.cpio.
set -euo pipefail

if [ $# -ne 7 ]; then
  echo "usage: $0 <kernel cache> <out folder> <recorder> <feeder> <offscreen plugin> <udev rule> <init script>" >&2
  exit 2
fi
cache="$1" out="$2" recorder="$3" feeder="$4" plugin="$5" rule="$6" init="$7"

fail() {
  echo "make-vm-image: $*" >&2
  exit 1
}

for tool in apt-cache apt-get dpkg depmod busybox cpio xz; do
  command -v "$tool" >/dev/null || fail "$tool is missing; scripts/install-deps.sh installs it"
done

# The modules loaded at boot, with their dependencies from modules.dep.
roots=(kernel/drivers/usb/gadget/udc/dummy_hcd.ko kernel/drivers/usb/gadget/function/usb_f_hid.ko
  kernel/drivers/hid/usbhid/usbhid.ko kernel/drivers/hid/hid-generic.ko
  kernel/drivers/virtio/virtio_pci.ko kernel/drivers/block/virtio_blk.ko)

# --- the kernel -----------------------------------------------------------

# "linux-image-6.1.0-N-amd64 6.1.x-y": the kernel package linux-image-amd64
# depends on today, and its version (one apt-cache call: each reads all of
# the package lists).
kernel_package() {
  apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
    sed -n 's/^Depends: \(linux-image-[^ ,]*\) (= \([^)]*\)).*/\1 \2/p' | head -1
}

update_package_lists() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq </dev/null >/dev/null 2>&1 || true
}

# Sets package, version and kernel_dir; true when the kernel is in the cache
# or could be fetched into it.
find_kernel() {
  read -r package version <<<"$(kernel_package)" || true
  [ -n "${package:-}" ] && [ -n "${version:-}" ] || return 1
  kernel_dir="$cache/${package}_${version}"
  [ -f "$kernel_dir/ready" ] && return 0
  mkdir -p "$cache"
  rm -rf "$cache/unpacked"
  echo "make-vm-image: fetching $package $version" >&2
  (cd "$cache" && apt-get download -q "$package" </dev/null >/dev/null 2>&1) || return 1
  # Only now that the new kernel is here do the others go: without the
  # network, a cached kernel is kept for the next run.
  local old
  for old in "$cache"/linux-image-*; do
    case "$old" in
      "$cache/${package}_${version}"*) ;;
      *) rm -rf "$old" ;;
    esac
  done
}

# Package lists never fetched, or so old that the mirror has moved on: once more after an update.
if ! find_kernel; then
  update_package_lists
  find_kernel || fail "cannot fetch the kernel linux-image-amd64 depends on (${package:-none known}): no network?"
fi

if [ ! -f "$kernel_dir/ready" ]; then
  deb="$(ls "$cache"/"${package}"_*.deb | head -1)"
  dpkg -x "$deb" "$cache/unpacked"
  release="$(ls "$cache/unpacked/lib/modules")"
  mkdir -p "$kernel_dir/lib/modules/$release"
  cp "$cache/unpacked/boot/vmlinuz-$release" "$kernel_dir/vmlinuz"
  modules="$cache/unpacked/lib/modules/$release"
  # Only the subsystems the machine uses stay in the cache.
  (cd "$modules" && cp --parents -r kernel/drivers/usb kernel/drivers/hid kernel/fs/configfs \
    kernel/drivers/virtio kernel/drivers/block/virtio_blk.ko modules.order modules.builtin* \
    "$kernel_dir/lib/modules/$release/")
  depmod -b "$kernel_dir" "$release"
  echo "$release" >"$kernel_dir/release"
  # The image is compressed: take the kernel out once, if it is xz as Debian's is.
  offset="$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$kernel_dir/vmlinuz" | head -1 | cut -d: -f1 || true)"
  if [ -n "$offset" ]; then
    tail -c +"$((offset + 1))" "$kernel_dir/vmlinuz" | xz -dcq >"$kernel_dir/vmlinux" 2>/dev/null || true
    # A valid ELF file or nothing.
    if [ "$(head -c 4 "$kernel_dir/vmlinux" | od -An -c | tr -d ' ')" != "177ELF" ]; then
      rm -f "$kernel_dir/vmlinux"
    fi
  fi
  rm -rf "$cache/unpacked" "$deb"
  touch "$kernel_dir/ready"
fi
release="$(cat "$kernel_dir/release")"
modules="$kernel_dir/lib/modules/$release"

# --- the initramfs --------------------------------------------------------

stage="$out/stage"
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,tmp,run,home/tester,results,etc,lib/modules,usr/bin,usr/lib/udev/rules.d}
cp "$(command -v busybox)" "$stage/bin/busybox"
cp "$init" "$stage/init"
chmod 755 "$stage/init"

# modules.dep lists a module's dependencies, those to load last first.
declare -A loaded=()
: >"$stage/etc/vm-modules"
for root in "${roots[@]}"; do
  line="$(grep -E "^$root:" "$modules/modules.dep")" || fail "$root is not in $package"
  read -r -a deps <<<"${line#*:}"
  for ((i = ${#deps[@]} - 1; i >= -1; i--)); do
    module="$root"
    [ "$i" -ge 0 ] && module="${deps[$i]}"
    [ -n "${loaded[$module]:-}" ] && continue
    loaded[$module]=1
    name="$(basename "$module")"
    cp "$modules/$module" "$stage/lib/modules/$name"
    params=""
    # Two host controllers, each with its UDC: two boxes at once.
    [ "$name" = dummy_hcd.ko ] && params="num=2"
    echo "$name $params" >>"$stage/etc/vm-modules"
  done
done

install -m 755 "$recorder" "$stage/usr/bin/callerid-recorder"
install -m 755 "$feeder" "$stage/usr/bin/callerid-vm-feeder"
# Where the package installs it, so that the recorder's advice names it there.
install -m 644 "$rule" "$stage/usr/lib/udev/rules.d/"
plugin_dest="$stage$(dirname "$plugin")"
mkdir -p "$plugin_dest"
cp "$plugin" "$plugin_dest/"

# Every library the three programs load, at the path the loader looks for it.
ldd "$recorder" "$feeder" "$plugin" 2>/dev/null |
  awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $2 ~ /^\(0x/ { print $1 }' | sort -u |
  while read -r library; do
    mkdir -p "$stage$(dirname "$library")"
    # A link where the file system allows one: the stage is only read.
    cp -lL "$library" "$stage$library" 2>/dev/null || cp -L "$library" "$stage$library"
  done

cat >"$stage/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
tester:x:1000:1000:tester:/home/tester:/bin/sh
EOF
cat >"$stage/etc/group" <<'EOF'
root:x:0:
tester:x:1000:
EOF

if [ -f "$kernel_dir/vmlinux" ]; then
  ln -sfn "$(realpath "$kernel_dir/vmlinux")" "$out/kernel"
else
  ln -sfn "$(realpath "$kernel_dir/vmlinuz")" "$out/kernel"
fi
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$out/initramfs.cpio"
rm -rf "$stage"
echo "make-vm-image: $package $version, initramfs $(($(stat -c %s "$out/initramfs.cpio") / 1048576)) MB" >&2
