#!/usr/bin/env bash
# Times reading and writing through --mount against the command's own
# extraction and -r, side by side; see bench/README.md. Run by hand (it
# mounts, so it needs /dev/fuse, fusermount3 and rsync):
#
#   bench/mount_writes.sh [--build-dir DIR] [--no-build] [--work DIR] [--runs N]
#                         [--baseline DORVAMP]
#
# In every round each command runs once, in an order that rotates; the
# mount of each is made and waited for before the clock starts:
#   extract   dorvamp -q -D -d OUT of the 64-disk bench image
#   ro        cat of every file of a read-only mount of it to /dev/null
#   rw        the same through a read-write mount of a copy of it
#   r         dorvamp -q -r of 100 files of 1-20 KB into a blank disk
#   cp        cp of the same files into a read-write mount of a blank disk
#   cp+u      the same with its unmount timed too (the image then holds them)
#   rsync     rsync -a of 100 changed files of disk 0 into disk00 of a
#             read-write mount of a copy of the bench image
#   rsync+u   the same with its unmount timed too
# Printed: each command's median wall time, and the medians of the
# per-round ratios ro/extract, rw/extract, cp/r and cp+u/r (min and max).
# With --baseline, every command runs with that binary too, in the same
# rounds (NAME.base), and its ratios are printed beside.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
build_dir=$source_dir/build/bench-release
work=
runs=9
build=1
baseline=
args=()
while (($#)); do
  if [[ $1 == --baseline ]]; then baseline=$(realpath "$2"); shift 2; else args+=("$1"); shift; fi
done
source "$here/build_lib.sh"
source "$here/run_lib.sh"
source "$here/mount_lib.sh"
bench_start "${BASH_SOURCE[0]}" bench-mount-writes "${args[@]}"
command -v rsync >/dev/null || { echo "mount_writes.sh: rsync is needed" >&2; exit 1; }

mnt=$work/mnt
mount_free mount_writes.sh
rm -rf "$work"
mkdir -p "$work/out" "$mnt" "$work/files" "$work/changed"
image=$work/bench64.d88
"$generator" 64 "$image" "$work/manifest" >/dev/null
chmod a-w "$image"
# 100 files of 1 KB to 20 KB, most of them small, as a disk's are: they fill
# about three quarters of a blank 2DD disk.
for ((k = 0; k < 100; k++)); do
  size=$((1024 + 19 * 1024 * k * k * k / 970299))
  head -c "$size" /dev/urandom >"$work/files/F$(printf %03d "$k").DAT"
done
# 100 files of disk 0, each with its bytes changed and its size kept.
"$dorvamp" -q -D --disk=0 -d "$work/disk0" "$image"
find "$work/disk0" -type f | sort | head -n 100 | while IFS= read -r f; do
  tr '\000-\377' '\001-\377\000' <"$f" >"$work/changed/$(basename "$f")"
done
# A time of their own, so that rsync never takes one for the disk's.
touch -d '2001-01-01 00:00:00' "$work/changed"/*
blank() { rm -f "$1" && "$dorvamp" -q -c --media=2DD "$1"; }

# The results checked once, untimed.
"$dorvamp" -q -D -d "$work/out" "$image"
mount_image "$image" -o ro
diff -r "$work/out" "$mnt" >/dev/null || { echo "mount_writes.sh: the mount differs from the extraction" >&2; exit 1; }
unmount
blank "$work/blank.d88"
mount_image "$work/blank.d88"
cp "$work/files"/* "$mnt"/
unmount
"$dorvamp" -q -D --disk=0 -d "$work/cp.out" "$work/blank.d88"
diff -r "$work/files" "$work/cp.out/disk00" >/dev/null || { echo "mount_writes.sh: cp did not save the files" >&2; exit 1; }
cp "$image" "$work/rs.d88" && chmod u+w "$work/rs.d88"
mount_image "$work/rs.d88"
rsync -a "$work/changed/" "$mnt/disk00/"
unmount
"$dorvamp" -q -D --disk=0 -d "$work/rs.out" "$work/rs.d88"
for f in "$work/changed"/*; do
  cmp -s "$f" "$work/rs.out/disk00/$(basename "$f")" || { echo "mount_writes.sh: rsync did not save $f" >&2; exit 1; }
done
files=$(find "$work/out" -type f | wc -l)
echo "image: $image, $(stat -c %s "$image") bytes, $files files, on $(fs_type "$work")"

commands=(extract ro rw r cp cp+u rsync rsync+u)
[[ -n $baseline ]] && commands+=(extract.base ro.base rw.base r.base cp.base cp+u.base rsync.base rsync+u.base)
binary_of() { if [[ $1 == *.base ]]; then D=$baseline; else D=$dorvamp; fi; }
before() {
  binary_of "$1"
  case ${1%.base} in
    extract) rm -rf "$work/out" ;;
    ro) mount_image "$image" -o ro ;;
    rw) cp "$image" "$work/rw.d88" && chmod u+w "$work/rw.d88" && mount_image "$work/rw.d88" ;;
    r) blank "$work/r.d88" ;;
    cp | cp+u) blank "$work/blank.d88" && mount_image "$work/blank.d88" ;;
    rsync | rsync+u) cp "$image" "$work/rs.d88" && chmod u+w "$work/rs.d88" && mount_image "$work/rs.d88" ;;
  esac
}
run() {
  binary_of "$1"
  case ${1%.base} in
    extract) "$D" -q -D -d "$work/out" "$image" ;;
    ro | rw) read_all ;;
    r) "$D" -q -r "$work/r.d88" "$work/files"/* ;;
    cp) cp "$work/files"/* "$mnt"/ ;;
    cp+u) cp "$work/files"/* "$mnt"/ && unmount ;;
    rsync) rsync -a "$work/changed/" "$mnt/disk00/" ;;
    rsync+u) rsync -a "$work/changed/" "$mnt/disk00/" && unmount ;;
  esac
}
mount_rounds

echo "$runs rounds, medians:"
for c in "${commands[@]}"; do printf '  %-8s %s\n' "$c" "$(med "$c")"; done
for s in "" ${baseline:+.base}; do
  [[ -n $s ]] && echo "  the baseline ($baseline), in the same rounds:"
  printf '  ro   / extract: %s\n' "$(ratio ro$s extract$s)"
  printf '  rw   / extract: %s\n' "$(ratio rw$s extract$s)"
  printf '  cp   / r:       %s\n' "$(ratio cp$s r$s)"
  printf '  cp+u / r:       %s\n' "$(ratio cp+u$s r$s)"
done
[[ -s $work/mount.log ]] && { echo "the mount's log (first lines):"; head -n 20 "$work/mount.log"; }
exit 0
