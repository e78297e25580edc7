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
bench_options "${BASH_SOURCE[0]}" "$@"
[[ -n $work ]] || work=$build_dir/bench-mount
if ((build)); then bench_build "$source_dir" "$build_dir" dorvamp make_bench_image; fi
dorvamp=$build_dir/tool/dorvamp
generator=$build_dir/bench/make_bench_image

mnt=$work/mnt
pid=
unmount() {
  if [[ -n $pid ]]; then
    fusermount3 -u "$mnt" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap unmount EXIT
mount_image() {
  "$dorvamp" --mount -f -o ro "$image" "$mnt" 2>>"$work/mount.log" &
  pid=$!
  until grep -q " $mnt fuse.dorvamp " /proc/self/mounts; do sleep 0.01; done
}
read_all() { find "$mnt" -type f -exec cat {} + >/dev/null; }

if grep -q " $mnt " /proc/self/mounts; then
  echo "mount.sh: $mnt is mounted; unmount it first (fusermount3 -u $mnt)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/out" "$mnt"
image=$work/bench64.d88
"$generator" 64 "$image" "$work/manifest" >/dev/null
"$dorvamp" -q -D -d "$work/out" "$image"
mount_image
diff -r "$work/out" "$mnt" >/dev/null || { echo "mount.sh: the mount differs from the extraction" >&2; exit 1; }
unmount
files=$(find "$work/out" -type f | wc -l)
echo "image: $image, $(stat -c %s "$image") bytes, $files files, on $(fs_type "$work")"

commands=(extract read whole)
run() {
  case $1 in
    extract) "$dorvamp" -q -D -d "$work/out" "$image" ;;
    read) read_all ;;
    whole) mount_image && read_all && unmount ;;
  esac
}
before() {
  case $1 in
    extract) rm -rf "$work/out" ;;
    read) mount_image ;;
  esac
}
after() { [[ $1 == read ]] && unmount || true; }
for c in "${commands[@]}"; do before "$c"; run "$c"; after "$c"; done  # the uncounted round
: >"$work/rounds"
for ((round = 0; round < runs; round++)); do
  declare -A took=()
  for ((k = 0; k < ${#commands[@]}; k++)); do
    c=${commands[(k + round) % ${#commands[@]}]}
    before "$c"
    start=$(us_of "$EPOCHREALTIME")
    run "$c"
    took[$c]=$(($(us_of "$EPOCHREALTIME") - start))
    after "$c"
  done
  echo "${took[extract]} ${took[read]} ${took[whole]}" >>"$work/rounds"
done

col() { case $1 in extract) echo 1 ;; read) echo 2 ;; whole) echo 3 ;; esac; }
med() { awk -v a="$(col "$1")" '{ print $a }' "$work/rounds" | median | awk '{ printf "%.1f ms", $1 / 1000 }'; }
ratio() {
  awk -v a="$(col "$1")" -v b="$(col "$2")" '{ printf "%.4f\n", $a / $b }' "$work/rounds" >"$work/ratios"
  printf '%.3f (%.3f-%.3f)' "$(median <"$work/ratios")" "$(minimum <"$work/ratios")" "$(maximum <"$work/ratios")"
}
echo "$runs rounds, medians:"
for c in "${commands[@]}"; do printf '  %-8s %s\n' "$c" "$(med "$c")"; done
printf '  read  / extract: %s\n' "$(ratio read extract)"
printf '  whole / extract: %s\n' "$(ratio whole extract)"
[[ -s $work/mount.log ]] && { echo "the mount's log:"; cat "$work/mount.log"; }
exit 0
