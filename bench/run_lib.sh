# The functions of bench/run.sh, sourced by it: naming and running the
# commands of the rotation, the checks before timing, the timed rounds and
# the figures. They use run.sh's settings (work, image, manifest, tarball,
# reference, commands, variants, log_mode and the program paths).

# --- numbers -------------------------------------------------------------------
# EPOCHREALTIME (seconds.microseconds) as microseconds.
us_of() { echo $((10#${1/[.,]/})); }

# Median of the numbers on stdin (the mean of the middle two for an even count).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }
maximum() { sort -g | tail -n 1; }

fs_type() { df -PT "$1" | awk 'NR == 2 { print $2 }'; }

# --- the commands --------------------------------------------------------------
# A command of the rotation is a name: dorvamp, dorvamp-j1, tar, copy, mmap,
# create, floor, list, json; NAME.over is the same command run over an
# existing extraction, the very files it writes, and NAME.differ over one
# whose files all differ from them (the same names and lengths, other bytes).
kind_of() {
  case $1 in
    *.over) echo over ;;
    *.differ) echo differ ;;
    *) echo fresh ;;
  esac
}
label_of() {
  local base
  case ${1%.*} in
    dorvamp) base=dorvamp ;;
    dorvamp-j1) base="dorvamp --jobs=1" ;;
    tar) base="tar -xf" ;;
    copy) base="copy limit" ;;
    mmap) base=mmap-writer ;;
    create) base=create-only ;;
    floor) base="floor (true)" ;;
    list) base="dorvamp -l" ;;
    json) base="dorvamp --json" ;;
  esac
  case $1 in
    mmap.over | create.over) echo "$base --unlink, over" ;;
    mmap.differ | create.differ) echo "$base --unlink, over differing" ;;
    *.over) echo "$base, over" ;;
    *.differ) echo "$base, over differing" ;;
    *) echo "$base" ;;
  esac
}

# Sets argv to the command line of a command.
command_of() {
  case ${1%.*} in
    dorvamp) argv=("$dorvamp" "$image") ;;
    dorvamp-j1) argv=("$dorvamp" --jobs=1 "$image") ;;
    tar) argv=(tar -xf "$tarball") ;;  # GNU tar's default replaces an existing file
    copy) argv=("$copy_limit" "$image" "$manifest") ;;  # O_TRUNC replaces in place
    mmap) argv=("$mmap_writer" "$image" "$manifest") ;;
    create) argv=("$create_only" "$manifest") ;;
    floor) argv=(true) ;;
    list) argv=("$dorvamp" -l "$image") ;;
    json) argv=("$dorvamp" --json "$image") ;;
  esac
  # O_EXCL cannot replace: over existing files these two remove each name first.
  if [[ $1 == @(mmap|create).@(over|differ) ]]; then argv=("${argv[0]}" --unlink "${argv[@]:1}"); fi
}

# Makes the folder a command runs in: empty, or for NAME.over a copy of the
# reference files, for NAME.differ a copy of the differing ones. The folder
# that was there is removed first.
prepare() {
  rm -rf "$2"
  mkdir "$2"
  case $(kind_of "$1") in
    over) cp -R "$reference/." "$2" ;;
    differ) cp -R "$differ/." "$2" ;;
  esac
  return 0
}

# Runs a command in a folder made by prepare, standard output to a file;
# stops the benchmark unless it exits 0.
run_checked() {
  local status=0
  command_of "$1"
  (cd "$2" && exec "${argv[@]}") >"$3" || status=$?
  ((status == 0)) || { echo "run.sh: $(label_of "$1") exited with status $status on $image" >&2; exit 1; }
}

# Runs one command in a folder made for it and prints its wall time in
# microseconds. The folder is made and the file system synced before the
# clock starts, so no earlier run's writeback falls into this one.
time_one() {
  local dir=$work/run.$1 out=/dev/null
  prepare "$1" "$dir"
  sync -f "$work"
  [[ $log_mode == file ]] && out=$work/run.$1.log
  command_of "$1"
  local start end status=0
  start=$EPOCHREALTIME
  (cd "$dir" && exec "${argv[@]}") >"$out" || status=$?
  end=$EPOCHREALTIME
  ((status == 0)) || { echo "run.sh: $(label_of "$1") exited with status $status" >&2; exit 1; }
  echo $(($(us_of "$end") - $(us_of "$start")))
}

# --- the checks before timing --------------------------------------------------
names_of() { (cd "$1" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort); }

# What one command leaves, against the reference extraction: the same files
# (create-only: the same names, all empty; a listing: nothing), and for dorvamp
# the same log.
check_command() {
  local c=$1 dir=$work/check what
  what=$(label_of "$c")
  [[ $c == floor ]] && return 0
  prepare "$c" "$dir"
  run_checked "$c" "$dir" "$work/check.out"
  case ${c%.*} in
    create)
      [[ $(names_of "$dir") == "$(cat "$work/bench$disks.list")" && -z $(find "$dir" -type f -size +0c) ]] ||
        { echo "run.sh: $what did not leave the reference names, all empty, for $disks disks" >&2; exit 1; } ;;
    list | json)
      [[ -z $(find "$dir" -mindepth 1 -print -quit) ]] ||
        { echo "run.sh: $what wrote into its folder" >&2; exit 1; }
      [[ -s $work/check.out ]] || { echo "run.sh: $what printed nothing" >&2; exit 1; }
      if [[ $c == json ]] && command -v jq >/dev/null; then
        jq empty "$work/check.out" || { echo "run.sh: $what printed no valid JSON" >&2; exit 1; }
      fi
      listed+=("$what printed $(wc -l <"$work/check.out") lines, $(stat -c %s "$work/check.out") bytes") ;;
    *)
      diff -r "$reference" "$dir" >/dev/null ||
        { echo "run.sh: $what and the reference differ for $disks disks" >&2; exit 1; } ;;
  esac
  if [[ ${c%.*} == dorvamp* ]]; then
    cmp -s "$work/check.out" "$work/reference$disks.log" ||
      { echo "run.sh: $what printed another log than the reference" >&2; exit 1; }
  fi
  rm -rf "$dir"
}

# The reference extraction of this size, its tar, and every command checked
# against it. Sets files and lines.
check_size() {
  local status=0
  rm -rf "$reference"
  mkdir "$reference"
  (cd "$reference" && exec "$dorvamp" "$image") >"$work/reference$disks.log" || status=$?
  ((status == 0)) || { echo "run.sh: dorvamp exited with status $status on $image" >&2; exit 1; }
  files=$(find "$reference" -maxdepth 1 -type f | wc -l)
  lines=$(wc -l <"$work/reference$disks.log")
  ((files == 128 * disks && lines == 128 * disks)) ||
    { echo "run.sh: dorvamp wrote $files files and $lines log lines, not $((128 * disks))" >&2; exit 1; }
  names_of "$reference" >"$work/bench$disks.list"
  tar -cf "$tarball" -C "$reference" -T "$work/bench$disks.list"
  ((replace)) && make_differ
  listed=()
  local c
  for c in "${commands[@]}"; do check_command "$c"; done
}

# The folder of files that all differ from the reference: the same names and
# lengths with other bytes (the generator's --other-bytes), and each empty
# file one byte long, as no empty file can differ from another. No file of
# it may equal the reference's file of that name.
make_differ() {
  local status=0 same
  rm -rf "$differ"
  mkdir "$differ"
  "$generator" "$disks" "$work/other$disks.d88" "$work/other$disks.manifest" --other-bytes 2>/dev/null
  (cd "$differ" && exec "$dorvamp" -q "$work/other$disks.d88") || status=$?
  ((status == 0)) || { echo "run.sh: dorvamp exited with status $status on other$disks.d88" >&2; exit 1; }
  find "$differ" -maxdepth 1 -type f -empty -exec sh -c 'printf x >"$1"' sh {} \;
  [[ $(names_of "$differ") == "$(cat "$work/bench$disks.list")" ]] ||
    { echo "run.sh: the differing files do not have the reference's names" >&2; exit 1; }
  same=$(comm -12 <(cd "$reference" && sha256sum -- * | LC_ALL=C sort) <(cd "$differ" && sha256sum -- * | LC_ALL=C sort) | wc -l)
  ((same == 0)) || { echo "run.sh: $same differing files equal the reference's" >&2; exit 1; }
  rm -f "$work/other$disks.d88" "$work/other$disks.manifest"
}

# --- the timed rounds ----------------------------------------------------------
# Times n rounds (after one uncounted) into $work/rounds: one line a round,
# one column a command, in the order of commands.
time_rounds() {
  local n=$1 round k c line
  : >"$work/rounds"
  for ((round = 0; round <= n; round++)); do
    declare -A took=()
    for ((k = 0; k < ${#commands[@]}; k++)); do
      c=${commands[(round + k) % ${#commands[@]}]}
      took[$c]=$(time_one "$c")
    done
    ((round == 0)) && continue  # the warm-up round
    line=
    for c in "${commands[@]}"; do line+="${took[$c]} "; done
    echo "$line" >>"$work/rounds"
  done
}

column_of() {
  local k
  for ((k = 0; k < ${#commands[@]}; k++)); do [[ ${commands[k]} == "$1" ]] && { echo $((k + 1)); return; }; done
  echo "run.sh: no command $1 in the rotation" >&2
  exit 1
}

# A command's times, and the per-round ratios a / b, one a line.
times_of() { awk -v a="$(column_of "$1")" '{ print $a }' "$work/rounds"; }
ratios_of() { awk -v a="$(column_of "$1")" -v b="$(column_of "$2")" '{ printf "%.4f\n", $a / $b }' "$work/rounds"; }

us() { times_of "$1" | median; }
ms() { us "$1" | awk '{ printf "%.2f", $1 / 1000 }'; }
ratio_median() { ratios_of "$1" "$2" | median | awk '{ printf "%.3f", $1 }'; }
ratio_cell() {
  local r
  r=$(ratios_of "$1" "$2")
  printf '%.3f (%.2f-%.2f)' "$(median <<<"$r")" "$(minimum <<<"$r")" "$(maximum <<<"$r")"
}

# Whether a ratio is printed: a fresh run against fresh runs, a run over
# existing files against runs over existing files, and either against its own
# other mode and the floor. A listing writes nothing: it has lines of its own.
shown() {
  [[ $2 != list && $2 != json ]] && [[ $2 == floor || ${1%.*} == "${2%.*}" || $(kind_of "$1") == "$(kind_of "$2")" ]]
}

# Every command's median time, and for each dorvamp variant (a column) the
# median, min and max of the per-round ratios variant / command; then each
# listing's time against the floor and against the default extraction.
print_size_table() {
  local c v line
  echo "  median wall ms; then dorvamp / command, the median of the per-round ratios (min-max):"
  line=$(printf '  %-38s %9s' command ms)
  for v in "${variants[@]}"; do line+=$(printf '  %-22s' "$(label_of "$v")"); done
  echo "${line%"${line##*[! ]}"}"
  for c in "${commands[@]}"; do
    line=$(printf '  %-38s %9s' "$(label_of "$c")" "$(ms "$c")")
    for v in "${variants[@]}"; do
      if [[ $c == "$v" ]]; then
        line+=$(printf '  %-22s' -)
      elif shown "$v" "$c"; then
        line+=$(printf '  %-22s' "$(ratio_cell "$v" "$c")")
      else
        line+=$(printf '  %-22s' '')
      fi
    done
    echo "${line%"${line##*[! ]}"}"
  done
  for c in list json; do
    [[ " ${commands[*]} " == *" $c "* ]] || continue
    printf '  %s: %s ms, %s ms above the floor; / floor %s; / dorvamp (extracting) %s\n' "$(label_of "$c")" \
      "$(ms "$c")" "$(awk -v t="$(us "$c")" -v f="$(us floor)" 'BEGIN { printf "%.2f", (t - f) / 1000 }')" \
      "$(ratio_cell "$c" floor)" "$(ratio_cell "$c" dorvamp)"
  done
  for v in "${listed[@]}"; do echo "  $v"; done
}

# One row of the summary: disks, a variant, its median ms and the median of
# its per-round ratios to tar, the copy limit, mmap-writer and create-only
# (for a run over existing files, to their runs over the same files; - for a
# command that is not run so).
summary_row() {
  local v=$1 s= c cells=()
  [[ $v == *.* ]] && s=.${v##*.}
  for c in tar copy mmap create; do
    if [[ " ${commands[*]} " == *" $c$s "* ]]; then cells+=("$(ratio_median "$v" "$c$s")"); else cells+=(-); fi
  done
  printf '%6s  %-34s %9s %8s %8s %8s %8s' "$disks" "$(label_of "$v")" "$(ms "$v")" "${cells[@]}"
}

# One goal: the median of the per-round ratios variant / command against the
# most it may be.
goal_row() {
  local v=$1 c=$2 most=$3 median verdict
  median=$(ratio_median "$v" "$c")
  verdict=$(awk -v r="$median" -v g="$most" 'BEGIN { print (r <= g) ? "met" : "missed" }')
  printf '%6s  %-34s / %-34s %-20s <= %-5s %s' "$disks" "$(label_of "$v")" "$(label_of "$c")" \
    "$(ratio_cell "$v" "$c")" "$most" "$verdict"
}

# The goals of this size, for the variants the binary has: at 64 disks the
# default at most 0.65 times tar, 1.15 times create-only and 0.8 times
# mmap-writer, --jobs=1 at most 1.05 times mmap-writer; at 1 disk at most
# 1.1 times mmap-writer; at every size, over the very files at most 0.3
# times tar over them, over files that all differ at most 1.0 times tar.
collect_goals() {
  local j1=0 v
  [[ " ${variants[*]} " == *" dorvamp-j1 "* ]] && j1=1
  if ((disks == 64)); then
    goals+=("$(goal_row dorvamp tar 0.65)" "$(goal_row dorvamp create 1.15)" "$(goal_row dorvamp mmap 0.8)")
    ((j1)) && goals+=("$(goal_row dorvamp-j1 mmap 1.05)")
  elif ((disks == 1)); then
    goals+=("$(goal_row dorvamp mmap 1.1)")
    ((j1)) && goals+=("$(goal_row dorvamp-j1 mmap 1.1)")
  fi
  for v in "${variants[@]}"; do
    case $v in
      *.over) goals+=("$(goal_row "$v" tar.over 0.3)") ;;
      *.differ) goals+=("$(goal_row "$v" tar.differ 1.0)") ;;
    esac
  done
  return 0
}
