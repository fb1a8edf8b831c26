# Helpers of the shell benchmarks that build the tree and map of `make bench`. Sourced (the name
# does not end in .sh, so bench/run.sh does not run it); begin_bench sets what the others use.
# shellcheck shell=bash disable=SC2154,SC2034

# Takes the benchmark's name and its arguments (the build directory alone): sets build, zorbel,
# measure and generate from it, work (a scratch folder removed at exit) and dir (the tree).
begin_bench() {
  if [ $# -ne 2 ]; then
    echo "usage: bench/$1.sh BUILD_DIR" >&2
    exit 2
  fi
  build=$(cd "$2" && pwd)
  zorbel="$build/zorbel"
  measure="$build/bench/bench_measure"
  generate="$build/bench/bench_generate"
  work=$(mktemp -d "${TMPDIR:-/tmp}/zorbel-$1-bench-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  dir="$work/tree"
}

# The median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'; }
# "yes" when a <= b, else "no".
within() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "yes" : "no" }'; }
# KiB as MiB with one decimal.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# A session that saves, quietly, to bring the stores to what the program itself writes.
save_once() { (cd "$dir" && printf 'save\nq\nn\n' | "$zorbel" > /dev/null 2>&1); }

# Grows the tree to $1 files, a fifth as many hidden, with stores that know none of them.
fresh_tree() {
  local files=$1
  "$generate" tree "$dir" "$files" $((files / 5))
  rm -rf "${dir:?}/.zorbel"
  (cd "$dir" && "$zorbel" init > /dev/null)
  # The kernel writes the new files back for a while after; the runs must not pay for it.
  sync -f "$dir"
}

# Adds the map for $1 files (a layer per 333 files, 10 links per file) to the saved tree stores
# and saves it once through the program.
add_map() {
  local files=$1
  "$generate" map "$dir" $((files / 333)) $((files * 10))
  save_once
  sync -f "$dir"
}

# The milliseconds of `cp -r` of the data directory followed by `sync -f` of the copy.
time_copy() {
  local start end
  rm -rf "$work/copy"
  start=$(date +%s%N)
  cp -r "$dir/.zorbel" "$work/copy"
  sync -f "$work/copy"
  end=$(date +%s%N)
  rm -rf "$work/copy"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e6 }'
}
