#!/usr/bin/env bash
# Mounts every damaged variant of make_salvage_images, read-only and
# read-write, and compares the files of each mount with an extraction of the
# variant; see bench/salvage/README.md. Needs /dev/fuse and fusermount3.
#
#   bench/salvage/mount.sh DORVAMP [--build-dir DIR] [--work DIR] [--jobs N]
#
# A mount matches when it holds the same files as the extraction's folder,
# each the extracted bytes: a file the extraction cut short reads those
# bytes, then fails with EIO. Prints the count of each outcome; the variants
# that do not match keep their folders under WORK.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/variants_lib.sh"
salvage_options "${BASH_SOURCE[0]}" 2,11 salvage-mount "$@"

# Whether the mount's file reads as the extracted one: its first bytes
# those of the extraction, and no more bytes than them when it ends early.
same_file() {
  local extracted=$1 mounted=$2 size
  size=$(stat -c %s "$extracted")
  head -c "$size" "$mounted" 2>/dev/null | cmp -s - "$extracted" || return 1
  [[ $(stat -c %s "$mounted") -ge $size ]]
}

# One variant, mounted one way: prints ID, the way, and its outcome:
# same, differs, or not mounted (with the mount's status and the number of
# files extracted, 0 when the extraction refused the file too).
mount_one() {
  local id=$1 way=$2 dir=$work/$1
  local options=() pid waited=0 a outcome=same
  [[ $way == ro ]] && options=(-o ro)
  mkdir -p "$dir/mnt.$way"
  cp "$dir/image.d88" "$dir/$way.d88"
  "$binary" --mount -f "${options[@]}" "$dir/$way.d88" "$dir/mnt.$way" 2>"$dir/log.$way" &
  pid=$!
  until grep -q " $dir/mnt.$way fuse.dorvamp " /proc/self/mounts; do
    if ! kill -0 "$pid" 2>/dev/null || ((waited++ > 1000)); then
      local status=0
      wait "$pid" || status=$?
      echo "$id $way not-mounted status=$status extracted=$(find "$dir/out" -type f | wc -l)"
      return
    fi
    sleep 0.01
  done
  # One disk is shown at the top of the mount, and extracted into disk00.
  a=$dir/out
  if [[ ! -d $dir/mnt.$way/disk00 && -d $dir/out/disk00 ]]; then a=$(echo "$dir"/out/disk*); fi
  (cd "$a" && find . -type f | sort) >"$dir/files.out"
  (cd "$dir/mnt.$way" && find . -type f | sort) >"$dir/files.$way"
  if ! cmp -s "$dir/files.out" "$dir/files.$way"; then
    outcome=differs
  else
    while IFS= read -r file; do
      same_file "$a/$file" "$dir/mnt.$way/$file" || outcome=differs
    done <"$dir/files.out"
  fi
  fusermount3 -u "$dir/mnt.$way"
  wait "$pid" || true
  echo "$id $way $outcome"
}

run_one() {
  local id=$1 dir=$work/$1
  mkdir -p "$dir/out"
  "$generator" "$id" "$dir/image.d88"
  timeout 20 "$binary" -q -D -d "$dir/out" "$dir/image.d88" >/dev/null 2>&1 || true
  local ro rw
  ro=$(mount_one "$id" ro)
  rw=$(mount_one "$id" rw)
  printf '%s\n%s\n' "$ro" "$rw"
  [[ $ro == *" same" && $rw == *" same" ]] && rm -rf "$dir" || true
}
export -f run_one mount_one same_file
export work generator binary

"$generator" --list 2>/dev/null | cut -f1 | xargs -n 1 -P "$jobs" bash -c 'run_one "$1"' _ | sort -n >"$work/results.txt"

echo "binary: $binary ($("$binary" --version 2>&1 | head -1))"
echo "variants: $(wc -l <"$work/results.txt") mounts; results in $work/results.txt"
awk '{ print $2, $3 }' "$work/results.txt" | sort | uniq -c
