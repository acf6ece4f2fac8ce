#!/usr/bin/env bash
# The .deb on a pristine Debian 12: packages the given build, installs the
# package with apt into a fresh debootstrap minbase tree (in a chroot), and
# runs the installed program there under Xvfb against a simulated device
# (tools/hidsim, preloaded). Checks the installed files, the access-rights
# message of an installed program, the four signal files in the home folder,
# and that removing the package takes its files away again. Then installs
# the inspector's package alone in the same tree and runs it on four files
# of a generated call (tools/cidgen, given as the third argument), and opens
# its manual page.
#
#   packaging/linux/test-deb-install.sh <build folder> <libhidsim.so> <cidgen>
#
# Needs root (debootstrap, chroot, mounts), debootstrap, and the Debian
# mirror named in /etc/apt/sources.list*; exits 77 (skipped) and says why
# when one is missing. The minbase tree and the downloaded packages are kept
# in <build folder>/debian12/, so a second run downloads nothing.
set -euo pipefail

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}
# A step that fails says which, rather than ending the test without a word.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with status $?" >&2' ERR
step() { echo "[$(date +%T)] $*"; }

if [ $# -ne 3 ]; then
  echo "usage: $0 <build folder> <libhidsim.so> <cidgen>" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/debian-minbase.sh"
build="$(cd "$1" && pwd)"
hidsim="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
[ -f "$hidsim" ] || { echo "no simulator at $2" >&2; exit 2; }
cidgen="$3"
[ -x "$cidgen" ] || { echo "no burst generator at $3" >&2; exit 2; }
suite=bookworm

[ "$(id -u)" -eq 0 ] || skip "the pristine-Debian install test needs root (debootstrap, chroot, mounts)"
command -v debootstrap >/dev/null 2>&1 \
  || skip "debootstrap is not installed (scripts/install-deps.sh installs it)"

# Mounts made here vanish with this process when it has a mount namespace of
# its own, even if it is killed.
if [ -z "${CALLERID_DEB_TEST_NS:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  CALLERID_DEB_TEST_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi

# The machine's own Debian mirror, as its apt sources name it.
mirror="$(debian_mirror "$suite")"
[ -n "$mirror" ] || skip "no Debian $suite mirror in /etc/apt/sources.list*"
# A machine without network access skips rather than fails (when it can
# tell: curl is not on every machine).
if command -v curl >/dev/null 2>&1; then
  curl -fsS --max-time 20 -o /dev/null "$mirror/dists/$suite/Release" 2>/dev/null \
    || skip "the Debian mirror $mirror is not reachable"
fi

cache="$build/debian12"
base="$cache/minbase"
archives="$cache/archives"
run="$cache/run"
tree="$run/root"
mkdir -p "$cache" "$archives/partial"

mounted=()
cleanup() {
  local status=$?
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true; done
  # Never into a mount that would not go: the tree holds this machine's /dev.
  rm -rf --one-file-system "$run"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
bind() {
  mkdir -p "$2"
  mount --bind "$1" "$2" && mounted+=("$2")
}

# --- A pristine Debian 12, made once --------------------------------------
if [ ! -d "$base" ]; then
  step "debootstrap --variant=minbase $suite from $mirror (once; kept in $base)"
  make_minbase "$suite" "$mirror" "$base" "$archives" "$cache/debootstrap.log"
fi

# --- This run's copy, thrown away at the end ------------------------------
rm -rf "$run"
mkdir -p "$run/upper" "$run/work" "$tree"
if mount -t overlay overlay -o "lowerdir=$base,upperdir=$run/upper,workdir=$run/work" "$tree" 2>/dev/null; then
  mounted+=("$tree")
else
  cp -a "$base/." "$tree/"
fi
mkdir -p "$tree/proc"
mount -t proc proc "$tree/proc" && mounted+=("$tree/proc")
bind /dev "$tree/dev"
bind "$archives" "$tree/var/cache/apt/archives"

step "packaging $build"
debs="$("$here/make-deb.sh" "$build" 2>"$run/make-deb.log")" || { cat "$run/make-deb.log" >&2; exit 1; }
while read -r deb; do
  echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
  cp "$deb" "$tree/tmp/"
done <<<"$debs"
mkdir -p "$tree/opt/hidsim/log"
cp "$hidsim" "$tree/opt/hidsim/libhidsim.so"

in_tree() {
  chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# The tree is thrown away after the run: dpkg need not sync every file.
unsafe_io=-oDpkg::Options::=--force-unsafe-io
step "apt-get install ./$(basename "$deb") (Depends only, as a user's apt would resolve them)"
in_tree sh -c 'cd /tmp && apt-get install -y -q --no-install-recommends $0 ./callerid-recorder_*.deb' "$unsafe_io" \
  >"$run/apt.log" 2>&1 || { tail -40 "$run/apt.log" >&2; exit 1; }
grep -E "^(Setting up|Unpacking) callerid-recorder" "$run/apt.log"
echo "$(grep -c "^Setting up" "$run/apt.log") packages set up"

missing=0
for f in /usr/bin/callerid-recorder \
  /usr/lib/udev/rules.d/70-callerid-recorder.rules \
  /usr/share/applications/com.ornivex.CallerIdRecorder.desktop \
  /usr/share/icons/hicolor/scalable/apps/com.ornivex.CallerIdRecorder.svg \
  /usr/share/metainfo/com.ornivex.CallerIdRecorder.metainfo.xml \
  /usr/share/man/man1/callerid-recorder.1.gz; do
  [ -f "$tree$f" ] || { echo "FAIL: the package did not install $f" >&2; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1

step "apt-get install xvfb xauth (the test's own X server)"
in_tree apt-get install -y -q --no-install-recommends "$unsafe_io" xvfb xauth >>"$run/apt.log" 2>&1 \
  || { tail -40 "$run/apt.log" >&2; exit 1; }

# A device that refuses its first open for lack of rights, then streams.
cat >"$tree/opt/hidsim/scenario" <<'SCENARIO'
device ravdok
path "sim/hidraw0"
identity supported
report-id 1
report-length 65
plug 0 -
rate 450
signal synthetic 5
open-fail 1
SCENARIO
cp "$here/test-deb-run.sh" "$tree/opt/hidsim/run.sh"

step "running the installed callerid-recorder in /root under Xvfb"
status=0
timeout 120 chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 sh /opt/hidsim/run.sh || status=$?
echo "---- the recorder's stderr"
cat "$tree/root/recorder.err" 2>/dev/null || true
echo "----"
[ "$status" -eq 0 ] || { echo "FAIL: the run in the chroot ended with status $status" >&2; exit 1; }

# The refused open names the installed rule and the commands for a rule
# that udev reads where it is.
grep -q "permission denied. The rule that allows it is installed as /usr/lib/udev/rules.d/70-callerid-recorder.rules" "$tree/root/recorder.err" \
  || { echo "FAIL: the access-rights message does not name the installed rule" >&2; exit 1; }
grep -q "udevadm trigger --subsystem-match=hidraw" "$tree/root/recorder.err" \
  || { echo "FAIL: the access-rights message lacks the trigger command" >&2; exit 1; }

sizes=()
for n in 0 1 2 3; do
  f="$tree/root/sinyal$n.dat"
  [ -s "$f" ] || { echo "FAIL: sinyal$n.dat is missing or empty in the home folder" >&2; exit 1; }
  sizes+=("$(stat -c %s "$f")")
done
echo "signal files in /root: ${sizes[*]} bytes"
for s in "${sizes[@]}"; do
  [ "$s" -eq "${sizes[0]}" ] && [ "$s" -le 436149 ] \
    || { echo "FAIL: the four files differ in length or are too long: ${sizes[*]}" >&2; exit 1; }
done

step "apt-get remove callerid-recorder"
in_tree apt-get remove -y -q callerid-recorder >"$run/remove.log" 2>&1 \
  || { tail -20 "$run/remove.log" >&2; exit 1; }
for f in /usr/bin/callerid-recorder /usr/lib/udev/rules.d/70-callerid-recorder.rules \
  /usr/share/applications/com.ornivex.CallerIdRecorder.desktop; do
  [ ! -e "$tree$f" ] || { echo "FAIL: $f is still there after the removal" >&2; exit 1; }
done
# What the user recorded is theirs and stays.
[ -s "$tree/root/sinyal0.dat" ] || { echo "FAIL: the removal took the signal files" >&2; exit 1; }

# --- The inspector's package, on a machine without the recorder ----------
step "apt-get install ./callerid-inspect_*.deb"
in_tree sh -c 'cd /tmp && apt-get install -y -q --no-install-recommends $0 ./callerid-inspect_*.deb' "$unsafe_io" \
  >"$run/apt-inspect.log" 2>&1 || { tail -40 "$run/apt-inspect.log" >&2; exit 1; }
grep -E "^(Setting up|Unpacking) callerid-inspect" "$run/apt-inspect.log"
echo "$(grep -c "^Setting up" "$run/apt-inspect.log") packages set up"
# A support desk gets neither the recorder nor its udev rule with it, nor a
# toolkit: the inspector draws its pictures as SVG.
depends="$(in_tree dpkg-query -W -f='${Depends}' callerid-inspect)"
echo "callerid-inspect depends on: $depends"
case "$depends" in
  *libqt*) echo "FAIL: the inspector's package depends on Qt" >&2; exit 1 ;;
esac
for f in /usr/bin/callerid-recorder /usr/lib/udev/rules.d/70-callerid-recorder.rules; do
  [ ! -e "$tree$f" ] || { echo "FAIL: installing the inspector brought $f" >&2; exit 1; }
done
for f in /usr/bin/callerid-inspect /usr/share/man/man1/callerid-inspect.1.gz \
  /usr/share/doc/callerid-inspect/copyright /usr/share/doc/callerid-inspect/changelog.Debian.gz; do
  [ -f "$tree$f" ] || { echo "FAIL: the inspector's package did not install $f" >&2; exit 1; }
done

if [ "${CALLERID_EXPECT_PAGE:-0}" = 1 ]; then
  page=/usr/share/callerid-inspect/callerid-inspect.html
  [ -s "$tree$page" ] || { echo "FAIL: the inspector's package did not install $page" >&2; exit 1; }
  echo "$page: $(stat -c %s "$tree$page") bytes"
fi

step "callerid-inspect on a generated call, as a support desk runs it"
mkdir -p "$tree/root/case"
"$cidgen" --standard bell202 --number 5551234567 --seed 7 --saved "$tree/root/case" \
  "$run/burst.dat" >/dev/null
status=0
timeout 120 chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 callerid-inspect /root/case >"$run/inspect.out" 2>"$run/inspect.err" || status=$?
head -5 "$run/inspect.out"
[ "$status" -eq 0 ] || { cat "$run/inspect.err" >&2; echo "FAIL: callerid-inspect exited with $status" >&2; exit 1; }
[ ! -s "$run/inspect.err" ] || { cat "$run/inspect.err" >&2; echo "FAIL: callerid-inspect wrote to the standard error" >&2; exit 1; }
head -1 "$run/inspect.out" | grep -q "valid" \
  || { echo "FAIL: the first line is not the verdict on a valid message" >&2; exit 1; }
grep -q "5551234567" "$run/inspect.out" || { echo "FAIL: the report lacks the number" >&2; exit 1; }
[ -s "$tree/root/case-inspect/report.html" ] || { echo "FAIL: no page beside the case" >&2; exit 1; }
in_tree callerid-inspect --help | grep -q "usage: callerid-inspect" \
  || { echo "FAIL: callerid-inspect --help" >&2; exit 1; }

step "man callerid-inspect"
in_tree apt-get install -y -q --no-install-recommends "$unsafe_io" man-db >>"$run/apt-inspect.log" 2>&1 \
  || { tail -40 "$run/apt-inspect.log" >&2; exit 1; }
in_tree man -P cat callerid-inspect >"$run/man.out" 2>&1 || { cat "$run/man.out" >&2; exit 1; }
grep -qE "callerid-inspect +- +tell what a telephone line carried" "$run/man.out" \
  || { head -20 "$run/man.out" >&2; echo "FAIL: the manual page did not open" >&2; exit 1; }
step "passed"
