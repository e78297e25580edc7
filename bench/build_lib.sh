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
