#!/usr/bin/env bash
# Times one edit of the 64-disk bench image against cp of that image on the
# same file system, side by side; see bench/README.md. Run by hand:
#
#   bench/edit.sh [--build-dir DIR] [--no-build] [--work DIR] [--runs N]
#
# The image is made by make_bench_image; one file of its last disk is
# extracted and deleted first (every disk's directory is full), so that each
# timed edit adds that file back. In every round each command runs once, in
# an order that rotates from round to round:
#   cp        cp IMAGE COPY (over the copy of the round before)
#   cp+sync   the same, then sync COPY (fsync of the copy, as an edit flushes)
#   add -o    dorvamp -r --disk=63 --force -o OUT IMAGE FILE (over OUT)
#   replace   dorvamp -r --disk=63 IMAGE2 FILE2: a file replaced by its own
#             bytes, in place, so the image is renamed over and stays the same
#   floor     true
# Printed: each command's median wall time, the median of the per-round
# ratios of each edit to cp and to cp+sync (with min and max), and the
# largest resident set of an edit beside the image's size.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
build_dir=$source_dir/build/bench-release
work=
runs=15
build=1
source "$here/build_lib.sh"
source "$here/run_lib.sh"
bench_start "${BASH_SOURCE[0]}" bench-edit "$@"

rm -rf "$work"
mkdir -p "$work/files"
image=$work/bench64.d88
"$generator" 64 "$image" "$work/manifest" >/dev/null
name=$("$dorvamp" -l --disk=63 "$image" | awk 'NR > 2 && $3 != "00" && $3 != "01" && $5 > 1000 { print $2; exit }')
(cd "$work/files" && "$dorvamp" -q --disk=63 "$image" "$name")
"$dorvamp" -q --delete --disk=63 "$image" "$name"
cp "$image" "$work/replace.d88"
"$dorvamp" -q -r --disk=63 "$work/replace.d88" "$work/files/$name"
"$dorvamp" -q -r --disk=63 -o "$work/out.d88" "$image" "$work/files/$name"
cmp -s "$work/out.d88" "$work/replace.d88" || { echo "edit.sh: the two edits differ" >&2; exit 1; }
size=$(stat -c %s "$image")
echo "image: $image, $size bytes, on $(fs_type "$work"); the file: $name, $(stat -c %s "$work/files/$name") bytes"

commands=(cp cp+sync add replace floor)
run() {
  case $1 in
    cp) cp "$image" "$work/copy.d88" ;;
    cp+sync) cp "$image" "$work/copy2.d88" && sync "$work/copy2.d88" ;;
    add) "$dorvamp" -q -r --disk=63 --force -o "$work/out.d88" "$image" "$work/files/$name" ;;
    replace) "$dorvamp" -q -r --disk=63 "$work/replace.d88" "$work/files/$name" ;;
    floor) true ;;
  esac
}
for c in "${commands[@]}"; do run "$c"; done  # the uncounted round
: >"$work/rounds"
for ((round = 0; round < runs; round++)); do
  declare -A took=()
  for ((k = 0; k < ${#commands[@]}; k++)); do
    c=${commands[(k + round) % ${#commands[@]}]}
    start=$(us_of "$EPOCHREALTIME")
    run "$c"
    took[$c]=$(($(us_of "$EPOCHREALTIME") - start))
  done
  echo "${took[cp]} ${took[cp+sync]} ${took[add]} ${took[replace]} ${took[floor]}" >>"$work/rounds"
done
cmp -s "$work/replace.d88" "$work/out.d88" || { echo "edit.sh: an edit changed what it should not" >&2; exit 1; }

col() { case $1 in cp) echo 1 ;; cp+sync) echo 2 ;; add) echo 3 ;; replace) echo 4 ;; floor) echo 5 ;; esac; }
med() { awk -v a="$(col "$1")" '{ print $a }' "$work/rounds" | median | awk '{ printf "%.2f ms", $1 / 1000 }'; }
ratio() {
  awk -v a="$(col "$1")" -v b="$(col "$2")" '{ printf "%.4f\n", $a / $b }' "$work/rounds" >"$work/ratios"
  printf '%.3f (%.3f-%.3f)' "$(median <"$work/ratios")" "$(minimum <"$work/ratios")" "$(maximum <"$work/ratios")"
}
echo "$runs rounds, medians:"
for c in "${commands[@]}"; do printf '  %-8s %s\n' "$c" "$(med "$c")"; done
printf '  add -o  / cp: %s   / cp+sync: %s\n' "$(ratio add cp)" "$(ratio add cp+sync)"
printf '  replace / cp: %s   / cp+sync: %s\n' "$(ratio replace cp)" "$(ratio replace cp+sync)"
if [[ -x /usr/bin/time ]]; then
  rss=$(/usr/bin/time -f %M "$dorvamp" -q -r --disk=63 "$work/replace.d88" "$work/files/$name" 2>&1 >/dev/null)
  echo "  largest resident set of an edit: $rss KiB (the image: $((size / 1024)) KiB)"
fi
