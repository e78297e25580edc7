# Sourced by bench/mount.sh and bench/mount_writes.sh: a mount of an image
# and its unmount, reading every file through it, and the timed rounds of a
# rotation with their figures. They use the caller's work, mnt, dorvamp,
# commands and runs, and its before and run (a command's untimed setup and
# its timed part); every mount is unmounted after each command and at exit.

pid=
unmount() {
  if [[ -n $pid ]]; then
    fusermount3 -u "$mnt" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap unmount EXIT

# mount_image IMAGE [OPTION...], with the binary $D (dorvamp unless set);
# returns once the kernel lists the mount.
mount_image() {
  local image=$1
  shift
  "${D:-$dorvamp}" --mount -f "$@" "$image" "$mnt" 2>>"$work/mount.log" &
  pid=$!
  until grep -q " $mnt fuse.dorvamp " /proc/self/mounts; do sleep 0.01; done
}
read_all() { find "$mnt" -type f -exec cat {} + >/dev/null; }

# mount_free SCRIPT stops the benchmark if something is mounted on mnt.
mount_free() {
  if grep -q " $mnt " /proc/self/mounts; then
    echo "$1: $mnt is mounted; unmount it first (fusermount3 -u $mnt)" >&2
    exit 1
  fi
}

# One uncounted round, then runs rounds into $work/rounds: one line a round,
# one column a command in the order of commands, each command's wall time in
# microseconds; the commands run in an order that rotates from round to round.
mount_rounds() {
  local c k round start line
  for c in "${commands[@]}"; do before "$c"; run "$c"; unmount; done
  : >"$work/rounds"
  for ((round = 0; round < runs; round++)); do
    declare -A took=()
    for ((k = 0; k < ${#commands[@]}; k++)); do
      c=${commands[(k + round) % ${#commands[@]}]}
      before "$c"
      start=$(us_of "$EPOCHREALTIME")
      run "$c"
      took[$c]=$(($(us_of "$EPOCHREALTIME") - start))
      unmount
    done
    line=
    for c in "${commands[@]}"; do line+="${took[$c]} "; done
    echo "$line" >>"$work/rounds"
  done
}

# A command's median time, and the median (min-max) of the per-round ratios
# of one command to another.
med() { times_of "$1" | median | awk '{ printf "%.1f ms", $1 / 1000 }'; }
ratio() {
  ratios_of "$1" "$2" >"$work/ratios"
  printf '%.3f (%.3f-%.3f)' "$(median <"$work/ratios")" "$(minimum <"$work/ratios")" "$(maximum <"$work/ratios")"
}
