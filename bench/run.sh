#!/usr/bin/env bash
# Times dorvamp against GNU tar and against the copy limit on the benchmark
# images; see bench/README.md. Run by hand from anywhere:
#
#   bench/run.sh [--build-dir DIR] [--no-build] [--work DIR] [--runs N]
#                [--disks "1 8 64"] [--log null|file] [--keep]
#
# For each image size it makes the image and its manifest, extracts it once
# with dorvamp (the reference: its files, its log and its exit status are
# checked), checks that copy_limit writes the very same files, tars the
# reference files (tar -cf, uncompressed), checks that tar -xf gives them back,
# and then times the three side by side: in every round each command runs
# once, in an order that rotates from round to round, each into a fresh empty
# folder on the file system of the work folder. One uncounted round comes
# first, which also brings the image and the tar into the page cache.
# Printed: the median wall time of each command, the median of the per-round
# ratios dorvamp/tar and dorvamp/copy-limit (with their min and max), and a
# scaling table of time against bytes written. A fourth command in the
# rotation, `true`, measures the loop's own cost (fork, exec, clock).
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

usage() {
  sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case $1 in
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --no-build) build=0; shift ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --disks) disk_counts=$2; shift 2 ;;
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
if ((build)); then
  if [[ ! -f $build_dir/CMakeCache.txt ]]; then
    # The release preset's settings in a folder of the benchmark's own; the
    # benchmark needs no tests (and so no GTest).
    cmake --preset release -S "$source_dir" -B "$build_dir" \
      -DDORVAMP_BUILD_BENCH=ON -DDORVAMP_BUILD_TESTS=OFF >/dev/null
  else
    # A build folder made before, from whatever source it was made from.
    cmake "$build_dir" -DDORVAMP_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$build_dir" --target dorvamp make_bench_image copy_limit >/dev/null
fi
dorvamp=$build_dir/tool/dorvamp
generator=$build_dir/bench/make_bench_image
copy_limit=$build_dir/bench/copy_limit
for program in "$dorvamp" "$generator" "$copy_limit"; do
  [[ -x $program ]] || { echo "run.sh: $program is missing: build with -DDORVAMP_BUILD_BENCH=ON" >&2; exit 1; }
done
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

mkdir -p "$work"
work=$(cd "$work" && pwd)
trap '((keep)) || rm -rf "$work"/run.*' EXIT

# --- helpers -----------------------------------------------------------------
# EPOCHREALTIME (seconds.microseconds) as microseconds.
us_of() { echo $((10#${1/[.,]/})); }

# Median of the numbers on stdin (the mean of the middle two for an even count).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }
maximum() { sort -g | tail -n 1; }

# Runs one command in a fresh empty folder and prints its wall time in
# microseconds. The previous folder is removed and the file system synced
# before the clock starts, so no earlier run's writeback falls into this one.
time_one() {
  local name=$1 dir=$work/run.$1
  shift
  rm -rf "$dir"
  mkdir "$dir"
  sync -f "$work"
  local out=/dev/null
  [[ $log_mode == file ]] && out=$work/run.$name.log
  local start end status=0
  start=$EPOCHREALTIME
  (cd "$dir" && exec "$@") >"$out" || status=$?
  end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "run.sh: $name exited with status $status" >&2
    exit 1
  fi
  echo $(($(us_of "$end") - $(us_of "$start")))
}

# --- one image size ----------------------------------------------------------
declare -a table
: >"$work/scaling.points"
echo "machine: $(nproc) cores, $(uname -sr), work folder on $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
echo "build: $build_dir (${build_type:-unknown build type}); stdout of every command to $([[ $log_mode == null ]] && echo /dev/null || echo 'a file beside the run folders')"

for disks in $disk_counts; do
  image=$work/bench$disks.d88
  manifest=$work/bench$disks.manifest
  tarball=$work/bench$disks.tar
  reference=$work/reference$disks
  made=$("$generator" "$disks" "$image" "$manifest" 2>&1)

  # The reference extraction, and the checks that the three agree.
  rm -rf "$reference" "$work/check"
  mkdir "$reference" "$work/check"
  status=0
  (cd "$reference" && exec "$dorvamp" "$image") >"$work/reference$disks.log" || status=$?
  ((status == 0)) || { echo "run.sh: dorvamp exited with status $status on $image" >&2; exit 1; }
  files=$(find "$reference" -maxdepth 1 -type f | wc -l)
  lines=$(wc -l <"$work/reference$disks.log")
  ((files == 128 * disks && lines == 128 * disks)) ||
    { echo "run.sh: dorvamp wrote $files files and $lines log lines, not $((128 * disks))" >&2; exit 1; }
  (cd "$work/check" && exec "$copy_limit" "$image" "$manifest")
  diff -r "$reference" "$work/check" >/dev/null ||
    { echo "run.sh: dorvamp and copy_limit wrote different files for $disks disks" >&2; exit 1; }
  (cd "$reference" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort) >"$work/bench$disks.list"
  tar -cf "$tarball" -C "$reference" -T "$work/bench$disks.list"
  rm -rf "$work/check" && mkdir "$work/check"
  (cd "$work/check" && exec tar -xf "$tarball")
  diff -r "$reference" "$work/check" >/dev/null ||
    { echo "run.sh: tar -xf did not give back the reference files" >&2; exit 1; }
  rm -rf "$work/check"
  bytes=$(find "$reference" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  log_sum=$(sha256sum <"$work/reference$disks.log" | cut -c1-16)

  # Small images finish in milliseconds: they get more rounds. "floor" is
  # the loop's own cost, a fresh folder and a process that does nothing,
  # timed the same way.
  n=$runs
  ((disks < 64)) && n=$((runs * 3))
  commands=(dorvamp tar copy floor)
  for c in "${commands[@]}"; do : >"$work/times.$c"; done
  : >"$work/ratio.tar"; : >"$work/ratio.copy"
  for ((round = 0; round <= n; round++)); do
    declare -A took=()
    for ((k = 0; k < ${#commands[@]}; k++)); do
      c=${commands[(round + k) % ${#commands[@]}]}
      case $c in
        dorvamp) took[$c]=$(time_one dorvamp "$dorvamp" "$image") ;;
        tar) took[$c]=$(time_one tar tar -xf "$tarball") ;;
        copy) took[$c]=$(time_one copy "$copy_limit" "$image" "$manifest") ;;
        floor) took[$c]=$(time_one floor true) ;;
      esac
    done
    ((round == 0)) && continue  # the warm-up round
    for c in "${commands[@]}"; do echo "${took[$c]}" >>"$work/times.$c"; done
    awk -v a="${took[dorvamp]}" -v b="${took[tar]}" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/ratio.tar"
    awk -v a="${took[dorvamp]}" -v b="${took[copy]}" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/ratio.copy"
  done

  us() { median <"$work/times.$1"; }
  ms() { us "$1" | awk '{ printf "%.2f", $1 / 1000 }'; }
  rt() { printf '%.3f (min %.3f, max %.3f)' "$(median <"$work/ratio.$1")" "$(minimum <"$work/ratio.$1")" \
    "$(maximum <"$work/ratio.$1")"; }
  echo
  echo "$disks disks: $files files, $bytes bytes written, image $(stat -c %s "$image") bytes, tar $(stat -c %s "$tarball") bytes; $n rounds"
  echo "  ${made#make_bench_image: }"
  echo "  median wall ms: dorvamp $(ms dorvamp), tar -xf $(ms tar), copy limit $(ms copy); loop floor $(ms floor)"
  echo "  median ratio dorvamp/tar:        $(rt tar)"
  echo "  median ratio dorvamp/copy-limit: $(rt copy)"
  echo "  log: $lines lines, sha256 $log_sum..."
  echo "$disks $bytes $(us dorvamp) $(us tar) $(us copy) $(us floor)" >>"$work/scaling.points"
  table+=("$(printf '%6s %7s %11s %9s %9s %9s %7s %9s %8s %8s' "$disks" "$files" "$bytes" "$(ms dorvamp)" "$(ms tar)" \
    "$(ms copy)" "$(ms floor)" \
    "$(awk -v t="$(us dorvamp)" -v f="$(us floor)" -v b="$bytes" 'BEGIN { printf "%.2f", (t - f) * 1000 / b }')" \
    "$(median <"$work/ratio.tar" | awk '{ printf "%.3f", $1 }')" "$(median <"$work/ratio.copy" | awk '{ printf "%.3f", $1 }')")")
done

echo
echo "scaling: median wall ms; ns/byte is dorvamp's median less the loop floor, over the bytes written"
printf '%6s %7s %11s %9s %9s %9s %7s %9s %8s %8s\n' disks files bytes dorvamp tar copy floor ns/byte d/tar d/copy
printf '%s\n' "${table[@]}"

# Linear growth: from one size to the next, each command's time (less the
# loop floor) grows by the same factor as the bytes written.
if (($(wc -l <"$work/scaling.points") >= 2)); then
  echo
  echo "growth from one size to the next (time less the loop floor):"
  awk 'NR > 1 {
         printf "  %d -> %d disks: bytes x%.2f; dorvamp x%.2f, tar x%.2f, copy limit x%.2f\n", d, $1, $2 / b,
           ($3 - $6) / (t - f), ($4 - $6) / (r - f), ($5 - $6) / (c - f)
       }
       { d = $1; b = $2; t = $3; r = $4; c = $5; f = $6 }' "$work/scaling.points"
fi
