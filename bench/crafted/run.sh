#!/usr/bin/env bash
# Times the command's indexed sector lookups against the plain literal walk
# on crafted worst cases and on well-formed images; see bench/README.md,
# "Crafted images". Run by hand from anywhere:
#
#   bench/crafted/run.sh [--build-dir DIR] [--no-build] [--work DIR]
#                        [--cases "fit-end sound-4 ..."] [--cap SECONDS]
#                        [--cap-factor F] [--rounds N] [--literal-rounds L]
#
# Builds make_crafted_image, crafted_run and crafted_bench in a release build
# of their own (build/bench-crafted), makes every case's image (the list:
# make_crafted_image --list) in WORK/images, and runs crafted_bench on them,
# which extracts each image into a fresh folder WORK/work/run for every run.
# A full run takes about 7 minutes, most of it the 64-disk images.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=$source_dir/build/bench-crafted
work=
cases=
build=1
bench_args=()

usage() {
  sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case $1 in
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --no-build) build=0; shift ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --cap|--cap-factor|--rounds|--literal-rounds) bench_args+=("$1" "$2"); shift 2 ;;
    -h|--help) usage ;;
    *) echo "run.sh: unknown argument: $1" >&2; usage ;;
  esac
done
[[ -n $work ]] || work=$build_dir/crafted-data

source "$source_dir/bench/build_lib.sh"
if ((build)); then bench_build "$source_dir" "$build_dir" make_crafted_image crafted_run crafted_bench; fi
bin=$build_dir/bench/crafted
for program in make_crafted_image crafted_run crafted_bench; do
  [[ -x $bin/$program ]] || { echo "run.sh: $bin/$program is not built" >&2; exit 1; }
done
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)

[[ -n $cases ]] || cases=$("$bin/make_crafted_image" --list | awk '{ print $1 }')
mkdir -p "$work/images"
images=()
for name in $cases; do
  "$bin/make_crafted_image" "$name" "$work/images/$name.d88" 2>/dev/null
  images+=("$work/images/$name.d88")
done

echo "machine: $(nproc) cores, $(uname -sr), work folder on $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
commit=$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [[ -n $(git -C "$source_dir" status --porcelain -- reader tool 2>/dev/null) ]]; then
  commit+=" with uncommitted changes in reader/ or tool/"
fi
echo "build: $build_dir (${build_type:-unknown build type}), commit $commit"
echo "cases:"
"$bin/make_crafted_image" --list | while read -r name what; do
  if [[ " $(echo $cases) " == *" $name "* ]]; then printf '  %-18s %s\n' "$name" "$what"; fi
done
echo
exec "$bin/crafted_bench" --runner "$bin/crafted_run" --work "$work/work" "${bench_args[@]}" "${images[@]}"
