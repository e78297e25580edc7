#!/usr/bin/env bash
# Runs a dorvamp binary with -l over every regular file under a folder (by
# default /usr) and counts the files it takes for a D88 image; see
# bench/salvage/README.md. Run from anywhere:
#
#   bench/salvage/others.sh DORVAMP [--root DIR] [--jobs N] [--timeout S] [--max-mb M]
#
# A file counts as refused when standard error says "not a D88 image", as
# not opened when the status is 1 without those words (it counts neither
# way), and as accepted otherwise; a run cut by the timeout (default 10 s)
# is counted apart. Empty files (which hold no disk and are listed as none,
# status 0, as the man page says) and files over M MB (default 64) are left
# out and counted. The accepted and timed-out files are listed.
set -euo pipefail

usage() { sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[[ $# -ge 1 && -x $1 && ! -d $1 ]] || usage
binary=$(realpath "$1")
shift
root=/usr jobs=4 limit=10 max_mb=64
while (($#)); do
  case $1 in
    --root) root=$2 ;;
    --jobs) jobs=$2 ;;
    --timeout) limit=$2 ;;
    --max-mb) max_mb=$2 ;;
    *) usage ;;
  esac
  shift 2
done
scratch=$(mktemp -d /tmp/salvage-others.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# One batch of files: a line "CLASS<TAB>PATH" for each.
classify() {
  local file rc err
  for file; do
    rc=0
    timeout "$limit" "$binary" -l "$file" > /dev/null 2> "$scratch/err.$$" || rc=$?
    err=
    read -r -N 300 err < "$scratch/err.$$" || true
    if [[ $err == *"not a D88 image"* ]]; then echo "refused"
    elif ((rc == 124)); then printf 'timeout\t%s\n' "$file"
    elif ((rc == 1)); then echo "unopened"
    else printf 'accepted\t%s\t%s\n' "$file" "${err//[$'\t\n']/ }"
    fi
  done
  rm -f "$scratch/err.$$"
}
export -f classify
export binary limit scratch

cd "$scratch"
skipped=$(find "$root" -xdev -type f -size +"$max_mb"M | wc -l)
empty=$(find "$root" -xdev -type f -empty | wc -l)
find "$root" -xdev -type f ! -empty -size -"$((max_mb + 1))"M -print0 |
  xargs -0 -n 200 -P "$jobs" bash -c 'classify "$@"' _ > "$scratch/results"

echo "binary: $binary ($("$binary" --version 2>&1 | head -1))"
echo "regular files under $root read: $(wc -l < "$scratch/results"); left out: $empty empty, $skipped over $max_mb MB"
for class in refused unopened timeout accepted; do
  printf '%-9s %7d\n' "$class" "$(grep -c "^$class" "$scratch/results" || true)"
done
grep -E '^(accepted|timeout)' "$scratch/results" | sort || true
