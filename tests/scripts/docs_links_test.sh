#!/usr/bin/env bash
# The documentation against the tree it describes:
#  - every relative link and picture in the Markdown pages leads to a file
#    that exists, and a `#anchor` to a heading of the page it names;
#  - every fenced block of shell (```sh, ```bash, ```shell, or no language)
#    parses with `bash -n`, and every path in it that starts in the tree
#    names something that exists;
#  - in README.md and docs/, every `code span` that is a path starting in
#    the tree does too (the other READMEs also name built programs by the
#    folder of their sources).
# Paths under build*/ and paths with a placeholder (<…>, *, $) are what a
# build or the reader makes, and are not looked for.
#
#   docs_links_test.sh <source tree>
set -euo pipefail
export LC_ALL=C
root="$(cd "$1" && pwd)"
cd "$root"
pages=(README.md docs/*.md inspect/README.md tools/hidsim/README.md packaging/linux/README.md)
strict_pages=(README.md docs/*.md)
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# prose PAGE: the page without its fenced blocks (whose text is code, not
# links), each line kept in its place so that line numbers still hold.
prose() {
  awk '/^[ \t]*```/ { fenced = !fenced; print ""; next } { print fenced ? "" : $0 }' "$1"
}

# anchors PAGE: the anchors of its headings, as GitHub makes them: lower
# case, punctuation dropped, spaces as hyphens, a repeated one numbered.
anchors() {
  prose "$1" | sed -n 's/^#\{1,6\}[ \t]\{1,\}//p' | sed 's/[ \t]*#*[ \t]*$//' \
    | tr 'A-Z' 'a-z' | sed "s/[][!\"#\$%&'()*+,./:;<=>?@\\\\^\`{|}~]//g; s/ /-/g" \
    | awk '{ n = seen[$0]++; print n ? $0 "-" n : $0 }'
}

# in_tree PATH DIR: true when PATH starts in the tree, read from the root or
# from DIR (a page's own folder), and is not something a build makes.
in_tree() {
  local first="${1%%/*}"
  case "$1" in
    build* | */build* | /* | '~'* | .* | *'<'* | *'*'* | *'$'* | *'['*) return 1 ;;
  esac
  [ -e "$first" ] || [ -e "$2/$first" ]
}

# check_path PAGE:LINE PATH DIR: a path that starts in the tree must exist.
check_path() {
  set -- "$1" "${2#./}" "$3"
  if in_tree "$2" "$3" && [ ! -e "$2" ] && [ ! -e "$3/$2" ]; then
    fail "$1: no such file or folder: $2"
  fi
}

for page in "${pages[@]}"; do
  dir="$(dirname "$page")"
  # Links and pictures: [text](target) and ![alt](target), one per line of
  # output as "LINE TARGET".
  while read -r line target; do
    case "$target" in
      *://* | mailto:*) continue ;;
    esac
    file="${target%%#*}"
    anchor=""
    [ "$file" = "$target" ] || anchor="${target#*#}"
    if [ -z "$file" ]; then
      file="$page"
    else
      file="$dir/$file"
    fi
    if [ ! -e "$file" ]; then
      fail "$page:$line: link to a missing file: $target"
    elif [ -n "$anchor" ] && [[ "$file" == *.md ]]; then
      known="$scratch/anchors.$(realpath --relative-to=. "$file" | tr / _)"
      [ -e "$known" ] || anchors "$file" >"$known"
      grep -qxF -- "$anchor" "$known" || fail "$page:$line: no heading for #$anchor in $file"
    fi
  done < <(prose "$page" | grep -no '\]([^) ]*)' | sed 's/^\([0-9]*\):](\(.*\))$/\1 \2/')

  # Fenced blocks of shell: each one through bash -n, and its paths.
  awk -v out="$scratch/block" '
    /^[ \t]*```/ {
      if (!fenced) {
        lang = $0; sub(/^[ \t]*```/, "", lang)
        fenced = 1; n++; start = NR
        shell = (lang == "" || lang == "sh" || lang == "bash" || lang == "shell")
        if (shell) printf "" > (out n "." start)
      } else {
        fenced = 0
        if (shell) close(out n "." start)
      }
      next
    }
    fenced && shell { print > (out n "." start) }
  ' "$page"
  for block in "$scratch"/block*; do
    [ -e "$block" ] || continue
    start="${block##*.}"
    if ! errors="$(bash -n "$block" 2>&1)"; then
      fail "$page:$start: a shell block that does not parse: ${errors//"$block: "/}"
    fi
    while read -r word; do
      [ -z "$word" ] || check_path "$page:$start" "$word" "$dir"
    done < <(sed 's/#.*//' "$block" | tr -s " \t=;|&()\"'" '\n')
    rm -f "$block"
  done
done

for page in "${strict_pages[@]}"; do
  dir="$(dirname "$page")"
  while IFS=: read -r line span; do
    span="${span#\`}"
    span="${span%\`}"
    [[ "$span" == */* ]] || continue
    [[ "$span" =~ ^[A-Za-z0-9_./+-]+$ ]] || continue
    check_path "$page:$line" "$span" "$dir"
  done < <(prose "$page" | grep -no '`[^`]*`')
done

if [ "$failures" -ne 0 ]; then
  echo "$failures broken in the documentation"
  exit 1
fi
echo "ok: the links, pictures, shell blocks and paths of ${#pages[@]} pages"
