#!/usr/bin/env bash
# Times reading every file of the 64-disk bench image through --mount
# against an extraction of it, side by side; see bench/README.md. Run by
# hand (it mounts, so it needs /dev/fuse and fusermount3):
#
#   bench/mount.sh [--build-dir DIR] [--no-build] [--work DIR] [--runs N]
#
# In every round each command runs once, in an order that rotates:
#   extract   dorvamp -q -D -d OUT IMAGE, into a folder emptied beforehand
#   read      cat of every file of a fresh mount of IMAGE to /dev/null (the
#             mount made and waited for before the clock starts)
#   whole     the same with the mount and its unmount timed too
# Printed: each command's median wall time and the median of the per-round
# ratios of read and whole to extract (with min and max).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
build_dir=$source_dir/build/bench-release
work=
runs=11
build=1
source "$here/build_lib.sh"
source "$here/run_lib.sh"
source "$here/mount_lib.sh"
bench_start "${BASH_SOURCE[0]}" bench-mount "$@"
mnt=$work/mnt

mount_free mount.sh
rm -rf "$work"
mkdir -p "$work/out" "$mnt"
image=$work/bench64.d88
"$generator" 64 "$image" "$work/manifest" >/dev/null
"$dorvamp" -q -D -d "$work/out" "$image"
mount_image "$image" -o ro
diff -r "$work/out" "$mnt" >/dev/null || { echo "mount.sh: the mount differs from the extraction" >&2; exit 1; }
unmount
files=$(find "$work/out" -type f | wc -l)
echo "image: $image, $(stat -c %s "$image") bytes, $files files, on $(fs_type "$work")"

commands=(extract read whole)
run() {
  case $1 in
    extract) "$dorvamp" -q -D -d "$work/out" "$image" ;;
    read) read_all ;;
    whole) mount_image "$image" -o ro && read_all && unmount ;;
  esac
}
before() {
  case $1 in
    extract) rm -rf "$work/out" ;;
    read) mount_image "$image" -o ro ;;
  esac
}
mount_rounds

echo "$runs rounds, medians:"
for c in "${commands[@]}"; do printf '  %-8s %s\n' "$c" "$(med "$c")"; done
printf '  read  / extract: %s\n' "$(ratio read extract)"
printf '  whole / extract: %s\n' "$(ratio whole extract)"
[[ -s $work/mount.log ]] && { echo "the mount's log:"; cat "$work/mount.log"; }
exit 0
