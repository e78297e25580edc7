# Sourced by the bench scripts: configures and builds their programs.

# bench_build SOURCE_DIR BUILD_DIR TARGET... builds the targets in BUILD_DIR.
# A new folder gets the release preset's settings and the benchmark, without
# the tests (and so without GTest); a folder made before, from whatever source
# it was made from, gets the benchmark turned on.
bench_build() {
  local source_dir=$1 build_dir=$2
  shift 2
  if [[ ! -f $build_dir/CMakeCache.txt ]]; then
    cmake --preset release -S "$source_dir" -B "$build_dir" \
      -DDORVAMP_BUILD_BENCH=ON -DDORVAMP_BUILD_TESTS=OFF >/dev/null
  else
    cmake "$build_dir" -DDORVAMP_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$build_dir" -j 8 --target "$@" >/dev/null
}

# bench_options SCRIPT "$@" reads the options the timing scripts share into
# build_dir, build, work and runs, which the caller sets to their defaults
# first: --build-dir DIR, --no-build, --work DIR, --runs N. Anything else
# prints the usage lines of SCRIPT's opening comment and exits with 2.
bench_options() {
  local script=$1
  shift
  while (($#)); do
    case $1 in
      --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
      --no-build) build=0; shift ;;
      --work) work=$(realpath -m "$2"); shift 2 ;;
      --runs) runs=$2; shift 2 ;;
      *) sed -n '2,7p' "$script" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    esac
  done
}

# bench_start SCRIPT WORK_NAME "$@", for the timing scripts of the bench
# image: the shared options read (bench_options), work defaulted to
# BUILD_DIR/WORK_NAME, dorvamp and make_bench_image built unless --no-build,
# and dorvamp and generator set to their paths. The caller sets source_dir,
# build_dir, work, runs and build first.
bench_start() {
  local script=$1 work_name=$2
  shift 2
  bench_options "$script" "$@"
  [[ -n $work ]] || work=$build_dir/$work_name
  if ((build)); then bench_build "$source_dir" "$build_dir" dorvamp make_bench_image; fi
  dorvamp=$build_dir/tool/dorvamp
  generator=$build_dir/bench/make_bench_image
}
