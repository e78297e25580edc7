#!/usr/bin/env bash
# Runs a dorvamp binary over every damaged variant of make_salvage_images and
# counts what it loses; see bench/salvage/README.md. Run from anywhere:
#
#   bench/salvage/measure.sh DORVAMP [--build-dir DIR] [--work DIR] [--jobs N]
#
# DIR is the build folder that holds bench/salvage/make_salvage_images
# (default build/bench). Each variant is written to WORK (default a fresh
# folder under /tmp), listed with -l, extracted with -D -d into a scratch
# folder, compared with the true bytes of its intact files, and removed.
# Every variant's outcome is kept in WORK/results.tsv.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/variants_lib.sh"
salvage_options "${BASH_SOURCE[0]}" 2,11 salvage "$@"
"$generator" --list > "$work/variants.tsv" 2> "$work/count"
"$generator" --files "$work/true"

# One variant: prints ID, family, noticeable, the two runs' status and whether
# their stderr was empty, the intact files, and those not listed and not
# extracted whole.
run_one() {
  local id=$1 family=$2 noticeable=$3 files=$4
  local dir=$work/run/$id
  mkdir -p "$dir/out"
  "$generator" "$id" "$dir/image.d88"
  local lrc=0 xrc=0
  timeout 20 "$binary" -l "$dir/image.d88" > "$dir/list.out" 2> "$dir/list.err" || lrc=$?
  timeout 20 "$binary" -q -D -d "$dir/out" "$dir/image.d88" > /dev/null 2> "$dir/extract.err" || xrc=$?
  local intact=0 unlisted=0 unextracted=0 file name size found
  for file in $files; do
    intact=$((intact + 1))
    name=${file#*/}
    size=$(stat -c %s "$work/true/$file")
    awk -v n="$name" -v s="$size" '$2 == n && $5 == s { f = 1 } END { exit !f }' "$dir/list.out" ||
      unlisted=$((unlisted + 1))
    found=0
    while IFS= read -r -d '' copy; do
      cmp -s "$copy" "$work/true/$file" && found=1
    done < <(find "$dir/out" -type f -name "$name" -print0)
    ((found)) || unextracted=$((unextracted + 1))
  done
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$family" "$noticeable" \
    "$lrc" "$([[ -s $dir/list.err ]] && echo warned || echo silent)" \
    "$xrc" "$([[ -s $dir/extract.err ]] && echo warned || echo silent)" "$intact" "$unlisted" "$unextracted"
  rm -rf "$dir"
}
export -f run_one
export work generator binary

cut -f1-3,5 "$work/variants.tsv" | tr '\t' '\n' |
  xargs -d '\n' -n 4 -P "$jobs" bash -c 'run_one "$@"' _ | sort -n > "$work/results.tsv"

echo "binary: $binary ($("$binary" --version 2>&1 | head -1))"
echo "variants: $(cat "$work/count"); results in $work/results.tsv"
awk -F '\t' '
  { fam[$2]; n[$2]++; intact[$2] += $8; unl[$2] += $9; unx[$2] += $10
    if ($3 == "y" && $4 == 0 && $5 == "silent") sl[$2]++
    if ($3 == "y" && $4 == 0 && $5 == "silent" && $9 > 0) lost[$2]++
    if ($3 == "y" && $6 == 0 && $7 == "silent") sx[$2]++
    if ($3 == "n") { quiet++; if ($4 != 0 || $5 != "silent" || $6 != 0 || $7 != "silent") alarm++ } }
  END {
    printf "%-8s %8s %8s %10s %13s %10s %12s %15s\n", "family", "variants", "intact", "not listed", "not extracted", "silent -l", "silent, lost", "silent extract"
    split("table size header cut", order, " ")
    for (i = 1; i <= 4; i++) { f = order[i]; if (!(f in n)) continue
      printf "%-8s %8d %8d %10d %13d %10d %12d %15d\n", f, n[f], intact[f], unl[f], unx[f], sl[f], lost[f], sx[f]
      t1 += n[f]; t2 += intact[f]; t3 += unl[f]; t4 += unx[f]; t5 += sl[f]; t6 += lost[f]; t7 += sx[f] }
    printf "%-8s %8d %8d %10d %13d %10d %12d %15d\n", "all", t1, t2, t3, t4, t5, t6, t7
    printf "variants no reader could notice: %d; of them with a warning or status other than 0: %d\n", quiet, alarm
  }' "$work/results.tsv"
