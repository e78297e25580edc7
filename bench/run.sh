#!/usr/bin/env bash
# Times dorvamp against GNU tar, the copy limit and two floors on the
# benchmark images; see bench/README.md. Run by hand from anywhere:
#
#   bench/run.sh [--build-dir DIR] [--no-build] [--work DIR] [--runs N] [--quick]
#                [--disks "1 8 64"] [--fresh] [--log null|file] [--keep]
#
# For each image size it makes the image and its manifest, extracts it once
# with dorvamp (the reference: its files, its log and its exit status are
# checked), checks that copy_limit and mmap_writer write the very same files
# and create_only the same names, tars the reference files (tar -cf,
# uncompressed) and checks that tar -xf gives them back. Then it times them
# side by side: in every round each command runs once, in an order that
# rotates from round to round, each in a folder of its own on the file system
# of the work folder, empty for a fresh extraction. One uncounted round comes
# first, which also brings the image and the tar into the page cache. A
# command `true`, the floor, measures the loop's own cost (fork, exec, clock).
#
# Variants of dorvamp join the rotation only when `dorvamp --help` names
# their option: `--jobs=1` (the one-thread path beside the default), and
# `-l` / `--json` (listing, nothing written). Every command that writes also
# runs over an existing extraction: its folder already holds a copy of the
# reference files, made before the clock starts; dorvamp, tar and mmap-writer
# also over a copy of files that all differ from them (the same names and
# lengths, other bytes). `--fresh` leaves those runs out.
#
# Printed per size: every command's median wall time and, for each dorvamp
# variant, the median of the per-round ratios dorvamp / command (with min and
# max), and the listings against the floor; then a summary of every variant
# against tar, the copy limit and the two floors at every size, the goals
# against the floors, and a scaling table of time against bytes written.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
build_dir=$source_dir/build/bench-release
work=
runs=15
disk_counts="1 8 64"
log_mode=null
build=1
keep=0
replace=1

usage() {
  sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case $1 in
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --no-build) build=0; shift ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --quick) runs=5; shift ;;
    --disks) disk_counts=$2; shift 2 ;;
    --fresh) replace=0; shift ;;
    --replace) replace=1; shift ;;  # the default; kept for older command lines
    --log) log_mode=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage ;;
    *) echo "run.sh: unknown argument: $1" >&2; usage ;;
  esac
done
[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 1)) || { echo "run.sh: --runs wants a positive count" >&2; exit 2; }
[[ $log_mode == null || $log_mode == file ]] || { echo "run.sh: --log is null or file" >&2; exit 2; }
[[ -n $work ]] || work=$build_dir/bench-data

# --- build -------------------------------------------------------------------
floors=(copy_limit mmap_writer create_only)
source "$here/build_lib.sh"
if ((build)); then bench_build "$source_dir" "$build_dir" dorvamp make_bench_image "${floors[@]}"; fi
dorvamp=$build_dir/tool/dorvamp
generator=$build_dir/bench/make_bench_image
copy_limit=$build_dir/bench/copy_limit
mmap_writer=$build_dir/bench/mmap_writer
create_only=$build_dir/bench/create_only
for program in "$dorvamp" "$generator" "$copy_limit" "$mmap_writer" "$create_only"; do
  [[ -x $program ]] || { echo "run.sh: $program is missing: build with -DDORVAMP_BUILD_BENCH=ON" >&2; exit 1; }
done
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

mkdir -p "$work"
work=$(cd "$work" && pwd)
trap '((keep)) || rm -rf "$work"/run.* "$work"/check' EXIT

source "$here/run_lib.sh"

# --- what this dorvamp can do --------------------------------------------------
# Asked in an empty folder, so that a dorvamp that takes --help for an image
# name finds nothing to open.
rm -rf "$work/check" && mkdir "$work/check"
help=$(cd "$work/check" && "$dorvamp" --help 2>&1) || true
has() { grep -q -e "$1" <<<"$help"; }
variants=(dorvamp)
extra=()
notes=()
if has '--jobs'; then variants+=(dorvamp-j1); else notes+=("--jobs: not in dorvamp --help, the one-thread run is left out"); fi
if has '--list'; then extra+=(list); else notes+=("-l/--list: not in dorvamp --help, the listing is left out"); fi
if has '--json'; then extra+=(json); else notes+=("--json: not in dorvamp --help, the JSON listing is left out"); fi

commands=("${variants[@]}" tar copy mmap create floor "${extra[@]}")
if ((replace)); then
  # Over the very files every writing command runs; over differing files
  # dorvamp, tar and mmap-writer --unlink (the others replace as they do over
  # the very files).
  fresh_variants=("${variants[@]}")
  for c in "${fresh_variants[@]}"; do variants+=("$c.over"); commands+=("$c.over"); done
  commands+=(tar.over copy.over mmap.over create.over)
  for c in "${fresh_variants[@]}"; do variants+=("$c.differ"); commands+=("$c.differ"); done
  commands+=(tar.differ mmap.differ)
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo "machine: $(nproc) cores usable of $(getconf _NPROCESSORS_ONLN) online${cpu:+ ($cpu)}, $(uname -sr), work folder $work on $(fs_type "$work")"
[[ $(fs_type "$work") == tmpfs ]] && echo "  note: tmpfs keeps everything in memory; the figures are not those of a disk file system"
echo "build: $build_dir (${build_type:-unknown build type}); stdout of every command to $([[ $log_mode == null ]] && echo /dev/null || echo 'a file beside the run folders')"
built_from=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [[ -n $built_from ]] && commit=$(git -C "$built_from" rev-parse --short HEAD 2>/dev/null); then
  git -C "$built_from" diff --quiet HEAD -- reader tool 2>/dev/null || commit+=", with changes to reader/ or tool/"
  echo "source: $built_from at $commit"
fi
for note in "${notes[@]}"; do echo "  skipped: $note"; done
((replace)) && echo "  over existing files (the very files, and files that all differ): the O_EXCL floors run with --unlink"

# --- one image size ----------------------------------------------------------
declare -a table summary goals
: >"$work/scaling.points"

for disks in $disk_counts; do
  image=$work/bench$disks.d88
  manifest=$work/bench$disks.manifest
  tarball=$work/bench$disks.tar
  reference=$work/reference$disks
  differ=$work/differ$disks
  made=$("$generator" "$disks" "$image" "$manifest" 2>&1)
  check_size
  bytes=$(find "$reference" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  log_sum=$(sha256sum <"$work/reference$disks.log" | cut -c1-16)

  # Small images finish in milliseconds: they get more rounds.
  n=$runs
  ((disks < 64)) && n=$((runs * 3))
  time_rounds "$n"

  echo
  echo "$disks disks: $files files, $bytes bytes written, image $(stat -c %s "$image") bytes, tar $(stat -c %s "$tarball") bytes; $n rounds"
  echo "  ${made#make_bench_image: }"
  print_size_table
  echo "  log: $lines lines, sha256 $log_sum..."
  for v in "${variants[@]}"; do summary+=("$(summary_row "$v")"); done
  collect_goals
  echo "$disks $bytes $(us dorvamp) $(us tar) $(us copy) $(us mmap) $(us create) $(us floor)" >>"$work/scaling.points"
  table+=("$(printf '%6s %7s %11s %9s %9s %9s %9s %9s %7s %8s' "$disks" "$files" "$bytes" \
    "$(ms dorvamp)" "$(ms tar)" "$(ms copy)" "$(ms mmap)" "$(ms create)" "$(ms floor)" \
    "$(awk -v t="$(us dorvamp)" -v f="$(us floor)" -v b="$bytes" 'BEGIN { printf "%.2f", (t - f) * 1000 / b }')")")
done

echo
echo "summary: dorvamp / command, the median of the per-round ratios; ms is the variant's median wall time"
echo "(a run over existing files against the same command over existing files)"
printf '%6s  %-34s %9s %8s %8s %8s %8s\n' disks variant ms /tar /copy /mmap /create
printf '%s\n' "${summary[@]}"

if ((${#goals[@]})); then
  echo
  echo "goals: dorvamp / floor, the median of the per-round ratios (min-max), against the most it may be"
  printf '%s\n' "${goals[@]}"
fi

echo
echo "scaling: median wall ms; ns/byte is dorvamp's median less the loop floor, over the bytes written"
printf '%6s %7s %11s %9s %9s %9s %9s %9s %7s %8s\n' disks files bytes dorvamp tar copy mmap create floor ns/byte
printf '%s\n' "${table[@]}"

# Linear growth: from one size to the next, each command's time (less the
# loop floor) grows by the same factor as the bytes written.
if (($(wc -l <"$work/scaling.points") >= 2)); then
  echo
  echo "growth from one size to the next (time less the loop floor):"
  awk 'NR > 1 {
         printf "  %d -> %d disks: bytes x%.2f; dorvamp x%.2f, tar x%.2f, copy limit x%.2f, mmap-writer x%.2f, create-only x%.2f\n",
           d, $1, $2 / b, ($3 - $8) / (t - f), ($4 - $8) / (r - f), ($5 - $8) / (c - f), ($6 - $8) / (m - f),
           ($7 - $8) / (o - f)
       }
       { d = $1; b = $2; t = $3; r = $4; c = $5; m = $6; o = $7; f = $8 }' "$work/scaling.points"
fi
