#!/usr/bin/env bash
# The refresh as a whole process, on generated trees of 10 000 and 100 000 files with a hidden
# ".git" of 20 000 files beside them, against `find DIR -type f` on the same tree: the ratio of
# wall times (best of a few runs), system calls per listed entry (strace -c -f) and peak
# resident memory per file above that of an empty working directory.
#
# The process is the real program started in the tree and quit at once without saving
# (`printf 'q\nn\n' | zorbel`): its start-up loads the stores, runs one refresh and draws the
# first frame. "first": the stores know none of the files yet, so the refresh records and
# reports every one; "steady": the stores were saved once and hold the tree.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: bench/refresh.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
zorbel="$build/zorbel"
work=$(mktemp -d "${TMPDIR:-/tmp}/zorbel-refresh-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=3
hidden=20000

# A session in $dir, quit at once without saving; any arguments are a command prefix (a
# counter or a timer) put before the program.
session() { (cd "$dir" && "$@" "$zorbel" < "$work/quit.txt"); }
# The baseline over the same tree, with the same optional prefix.
baseline() { "$@" find "$dir" -type f; }

# The best of a few runs, in milliseconds, of the function named first.
best_ms() {
  local best=
  for _ in $(seq "$runs"); do
    local start end ms
    start=$(date +%s%N)
    "$1" > /dev/null 2>&1 || true
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# The number of system calls of the function named first, children included.
syscalls() {
  local out="$work/strace.txt"
  rm -f "$out"
  "$1" strace -c -f -o "$out" > /dev/null 2>&1 || true
  awk '$NF == "total" { print $4 }' "$out" 2> /dev/null || echo 0
}

# The peak resident memory of the function named first, in KiB.
peak_kib() {
  local out="$work/time.txt"
  rm -f "$out"
  "$1" /usr/bin/time -f '%M' -o "$out" > /dev/null 2>&1 || true
  tail -n 1 "$out" 2> /dev/null || echo 0
}

printf 'q\nn\n' > "$work/quit.txt"
have_strace=yes
command -v strace > /dev/null || have_strace=no

# The peak of a session in a working directory that holds nothing but its data directory.
dir="$work/empty"
"$build/bench/bench_generate" tree "$dir" 0
empty_kib=$(peak_kib session)
rm -rf "${dir:?}"

printf '%-8s %-8s %10s %9s %7s %14s %13s %12s\n' files stores "zorbel ms" "find ms" ratio \
  "calls/entry" "find calls/e" "peak B/file"
for files in 10000 100000; do
  dir="$work/$files"
  "$build/bench/bench_generate" tree "$dir" "$files" "$hidden"
  # Every entry the refresh lists: the files and folders outside hidden folders.
  entries=$(find "$dir" -mindepth 1 -name '.*' -prune -o -print | wc -l)
  find_ms=$(best_ms baseline)
  find_calls=-
  [ "$have_strace" = yes ] && find_calls=$(syscalls baseline)
  for stores in first steady; do
    if [ "$stores" = steady ]; then
      (cd "$dir" && printf 'save\nq\nn\n' | "$zorbel" > /dev/null 2>&1)
    fi
    zorbel_ms=$(best_ms session)
    calls=-
    [ "$have_strace" = yes ] && calls=$(syscalls session)
    kib=$(peak_kib session)
    printf '%-8s %-8s %10s %9s %7s %14s %13s %12s\n' "$files" "$stores" "$zorbel_ms" "$find_ms" \
      "$(awk -v a="$zorbel_ms" -v b="$find_ms" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')" \
      "$(awk -v c="$calls" -v e="$entries" 'BEGIN { if (c == "-") print "-"; else printf "%.2f", c / e }')" \
      "$(awk -v c="$find_calls" -v e="$entries" 'BEGIN { if (c == "-") print "-"; else printf "%.2f", c / e }')" \
      "$(awk -v k="$kib" -v z="$empty_kib" -v f="$files" 'BEGIN { printf "%.0f", (k - z) * 1024 / f }')"
  done
  rm -rf "${dir:?}"
done
echo "goal: 100000 files within 3 times find, under 1024 bytes of peak memory per file"
