#!/usr/bin/env bash
# Prints what one run of dorvamp keeps resident on each image: the peaks of
# its anonymous memory (RssAnon, the program's own), of its file pages
# (RssFile: the mapped image, the binary and its libraries) and of the whole
# (VmHWM); see bench/README.md, "Resident memory". Run by hand from anywhere:
#
#   bench/rss.sh [--build-dir DIR] [--no-build] [--work DIR] [IMAGE...]
#
# With no IMAGE it makes, once, a 2 GiB image of which the run reads every
# page (make_large_image) in WORK and measures that. Each run unpacks into a
# fresh folder in WORK, standard output to /dev/null.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
build_dir=$source_dir/build/bench-release
work=
build=1
images=()

usage() {
  sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case $1 in
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --no-build) build=0; shift ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    -h|--help) usage ;;
    -*) echo "rss.sh: unknown argument: $1" >&2; usage ;;
    *) images+=("$(realpath "$1")"); shift ;;
  esac
done
[[ -n $work ]] || work=$build_dir/rss-data

source "$here/build_lib.sh"
if ((build)); then bench_build "$source_dir" "$build_dir" dorvamp make_large_image; fi
dorvamp=$build_dir/tool/dorvamp
[[ -x $dorvamp ]] || { echo "rss.sh: $dorvamp is missing" >&2; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work/run"' EXIT

if ((${#images[@]} == 0)); then
  images=("$work/large.d88")
  if [[ ! -f ${images[0]} ]]; then
    "$build_dir/bench/make_large_image" "${images[0]}"
  fi
fi

# Reads the peaks from /proc/PID/status until the process ends. VmHWM is
# the kernel's own peak; RssAnon and RssFile are sampled every 5 ms.
watch() {
  local pid=$1 key value rest anon=0 file=0 hwm=0 samples=0 state=R
  # A process that has ended stays a zombie (state Z) until it is waited for.
  while [[ $state != Z && -r /proc/$pid/status ]]; do
    while read -r key value rest; do
      case $key in
        State:) state=$value ;;
        RssAnon:) ((value > anon)) && anon=$value ;;
        RssFile:) ((value > file)) && file=$value ;;
        VmHWM:) ((value > hwm)) && hwm=$value ;;
      esac
    done </proc/"$pid"/status 2>/dev/null || true
    samples=$((samples + 1))
    sleep 0.005
  done
  echo "$anon $file $hwm $samples"
}

echo "dorvamp: $dorvamp"
printf '%-40s %12s %6s %8s %13s %13s %11s %8s\n' image bytes exit wall_s peak_RssAnon peak_RssFile VmHWM samples
for image in "${images[@]}"; do
  rm -rf "$work/run"
  mkdir "$work/run"
  start=$EPOCHREALTIME
  (cd "$work/run" && exec "$dorvamp" "$image" >/dev/null 2>&1) &
  pid=$!
  read -r anon file hwm samples < <(watch "$pid")
  status=0
  wait "$pid" || status=$?
  end=$EPOCHREALTIME
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  printf '%-40s %12s %6s %8s %10s kB %10s kB %8s kB %8s\n' "$(basename "$image")" "$(stat -c %s "$image")" \
    "$status" "$wall" "$anon" "$file" "$hwm" "$samples"
done
