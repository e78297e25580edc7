# The options of the scripts that run a binary over the damaged variants
# (measure.sh, mount.sh): DORVAMP [--build-dir DIR] [--work DIR] [--jobs N].
# salvage_options SCRIPT LINES ARGS... sets binary, generator, work (made,
# a fresh folder under /tmp by default, named after PREFIX) and jobs; a bad
# call prints lines LINES of SCRIPT's opening comment and exits 2.
salvage_options() {
  local script=$1 lines=$2 prefix=$3 build_dir
  shift 3
  build_dir=$(dirname "$script")/../../build/bench
  work= jobs=4 binary=
  usage() {
    sed -n "${lines}p" "$script" | sed 's/^# \{0,1\}//' >&2
    exit 2
  }
  while (($#)); do
    case $1 in
      --build-dir) build_dir=$2; shift 2 ;;
      --work) work=$2; shift 2 ;;
      --jobs) jobs=$2; shift 2 ;;
      -h|--help) usage ;;
      -*) echo "$(basename "$script"): unknown option: $1" >&2; usage ;;
      *) [[ -z $binary ]] || usage; binary=$(realpath "$1"); shift ;;
    esac
  done
  [[ -n $binary && -x $binary ]] || usage
  generator=$(realpath "$build_dir/bench/salvage/make_salvage_images")
  [[ -x $generator ]] || { echo "$(basename "$script"): no $generator; build the bench first" >&2; exit 2; }
  work=$(realpath -m "${work:-$(mktemp -d "/tmp/$prefix.XXXXXX")}")
  mkdir -p "$work"
}
