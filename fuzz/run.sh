#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset, in build/fuzz) and runs one of
# them for a bounded time over a fresh copy of its committed seed corpus.
#
#   fuzz/run.sh reader|command|edit|mount SECONDS [libFuzzer flags...]
#
# Exits non-zero on any finding: a crash, a sanitizer report, a failed
# check, a leak, an input slower than 10 s or one that takes over 2 GB. The
# input is kept in build/fuzz/findings/TARGET/, where running the target on
# it alone reproduces the finding: build/fuzz/fuzz/TARGET_fuzz FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 2)) || [[ $1 != reader && $1 != command && $1 != edit && $1 != mount ]] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh reader|command|edit|mount SECONDS [libFuzzer flags...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2

# Two runs may start at once; they share one build tree.
mkdir -p build
(
  flock 9
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
) 9>build/fuzz.lock

root=$PWD/build/fuzz
corpus=$root/corpus/$target
findings=$root/findings/$target
rm -rf "$corpus"
mkdir -p "$corpus" "$findings"
cp fuzz/corpus/"$target"/* "$corpus"/

# -close_fd_mask=2 hides what the code under test prints on stderr (the
# command's warnings); libFuzzer's and the sanitizers' reports still show.
# The paths are absolute: the command target changes directory while it runs.
echo "fuzzing $target for $seconds s; findings go to $findings/"
exec "$root/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus"
