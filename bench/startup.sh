#!/usr/bin/env bash
# Time from start to the first prompt of the interactive session (load, start-up refresh,
# first frame; then quit at once without saving), against `find DIR -type f` on the same
# generated tree, as a ratio. "untracked": the stores know none of the files yet, so the
# refresh adds and reports every one; "saved": the stores were saved once and hold the tree.
set -euo pipefail
build=$(cd "$1" && pwd)
zorbel="$build/zorbel"
work=$(mktemp -d "${TMPDIR:-/tmp}/zorbel-startup-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=3

# The best of a few runs, in milliseconds, of the command given as arguments (run in $dir).
best_ms() {
  local best=
  for _ in $(seq "$runs"); do
    local start end ms
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

session() { (cd "$dir" && printf 'q\nn\n' | "$zorbel"); }
baseline() { find "$dir" -type f; }

printf '%-8s %-10s %12s %10s %8s\n' files stores "zorbel ms" "find ms" ratio
for files in 10000 100000; do
  dir="$work/$files"
  "$build/bench/bench_generate" tree "$dir" "$files"
  find_ms=$(best_ms baseline)
  for stores in untracked saved; do
    if [ "$stores" = saved ]; then
      (cd "$dir" && printf 'save\nq\nn\n' | "$zorbel" > /dev/null 2>&1)
    fi
    zorbel_ms=$(best_ms session)
    printf '%-8s %-10s %12s %10s %8s\n' "$files" "$stores" "$zorbel_ms" "$find_ms" \
      "$(awk -v a="$zorbel_ms" -v b="$find_ms" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')"
  done
  rm -rf "${dir:?}"
done
echo "goal: 100000 files within 4 times find"
