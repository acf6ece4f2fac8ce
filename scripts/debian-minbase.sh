# A pristine Debian tree made with debootstrap, for the scripts that try the
# project where nothing was installed by hand: the .deb's install test
# (packaging/linux/test-deb-install.sh) and tools/fresh-debian.sh. Sourced,
# not run; both need root.

# debian_mirror SUITE [ROOT]: the first URI of a "deb" source for SUITE
# among the apt sources under ROOT (the machine's by default), one-line
# (sources.list, *.list) or deb822 (*.sources); nothing when there is none.
# Never fails, so that a caller under `set -euo pipefail` can say why it
# cannot go on.
debian_mirror() {
  local suite="$1" apt="${2:-}/etc/apt" f
  {
    for f in "$apt/sources.list" "$apt"/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v s="$suite" '
        $1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                      if ($(i + 1) == s) print $i }' "$f"
    done
    for f in "$apt"/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v s="$suite" '
        function flush() { if (deb && uri != "" && has) print uri; deb = 0; uri = ""; has = 0 }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]*#/ { next }
        tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
        tolower($1) == "uris:" { uri = $2 }
        tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == s) has = 1 }
        END { flush() }' "$f"
    done
  } 2>/dev/null | sed -n '1{s,/*$,,;p}' || true
}

# make_minbase SUITE MIRROR DIR ARCHIVES LOG [PACKAGE...]: a minbase tree of
# SUITE in DIR, with the packages named added, apt's lists fetched and its
# cache emptied. Made beside DIR and moved into place only when complete, so
# an interrupted run leaves no half tree at DIR. ARCHIVES keeps the
# downloaded packages for the next run. On failure, the end of LOG goes to
# the standard error and the status is 1.
make_minbase() {
  local suite="$1" mirror="$2" dir="$3" archives="$4" log="$5"
  shift 5
  local include=()
  [ $# -eq 0 ] || include=("--include=$(IFS=,; echo "$*")")
  rm -rf "$dir" "$dir.new"
  mkdir -p "$dir.new" "$archives/partial"
  if ! debootstrap --variant=minbase "${include[@]}" --cache-dir="$archives" \
    "$suite" "$dir.new" "$mirror" >"$log" 2>&1 ||
    ! chroot "$dir.new" apt-get update -qq >>"$log" 2>&1; then
    tail -30 "$log" >&2
    return 1
  fi
  chroot "$dir.new" apt-get clean
  mv "$dir.new" "$dir"
}
