#!/usr/bin/env bash
# The whole-process goals at the size of a real map, each as a ratio measured in this one run
# and printed beside its goal:
#   - start-up to the first prompt and quit at once without saving (load, start-up refresh,
#     first frame), against `find DIR -type f` on the same tree: with a saved map, with stores
#     that hold only the tree, and at the first start (nothing tracked yet);
#   - start-up with the saved map in a pseudo-terminal of 50 x 160 ("pty" rows), timed to the
#     prompt's appearing, the output read and dropped as a terminal would;
#   - the growth of that ratio over tenfold steps of files and links;
#   - the peak resident memory of the saved-map start-up (the child's, from wait4);
#   - one frame of 10 000 rows, in process (the Google Benchmark case);
#   - the save of the saved map (a session that saves, less one that does not) against
#     `cp -r` of the same data directory followed by `sync -f`.
# The tree: 100 files to a folder three levels deep, a hidden ".git" of a fifth as many files
# beside them. The map: one abstract layer per 333 files (300 at 100 000 files) with 10 links
# per file in all, between the tree's own files. Every figure is the median of $BENCH_RUNS runs,
# each zorbel run next to a find run, so that load on the machine touches both alike, and each
# right after an untimed zorbel run; "idle ms" is one more run after a pause (see time_session).
#
# BENCH_RUNS (default 5) and BENCH_LARGE_FILES (default 1000000, the last growth step; 0 skips
# it) change the size of the run.
set -euo pipefail
# shellcheck source=bench/common.bash
source "$(dirname "$0")/common.bash"
begin_bench startup "$@"
runs=${BENCH_RUNS:-5}
large=${BENCH_LARGE_FILES:-1000000}

printf 'q\nn\n' > "$work/quit.txt"
printf 'save\nq\nn\n' > "$work/save.txt"

# Times one zorbel session: with the input file $1, or in a pseudo-terminal when $1 is "pty".
measure_zorbel() {
  if [ "$1" = pty ]; then
    "$measure" --pty "$dir" "$zorbel"
  else
    "$measure" "$dir" "$1" "$zorbel"
  fi
}

# Runs find and the zorbel session with the input file $1, $runs times each, alternately; each
# timed zorbel run comes right after an untimed one. This machine, like many virtual machines,
# hands memory that has stayed free for about two seconds back to its host (free page
# reporting), and a process given such memory pays about 1.5 ms a MiB to fault it in again,
# where memory freed moments before costs a twentieth of that. Without the run in front,
# whether a run paid would depend on how long the runs before it took: at a million files
# nearly always, at 100 000 nearly never. One more run after a pause of three seconds shows
# what a start after an idle spell costs. Sets zorbel_ms, find_ms (medians), idle_ms and
# peak_kib (the largest peak of the timed runs).
time_session() {
  local input=$1 z=() f=() line ms kib
  peak_kib=0
  for _ in $(seq "$runs"); do
    line=$("$measure" "$dir" /dev/null find "$dir" -type f)
    f+=("${line% *}")
    measure_zorbel "$input" > /dev/null
    line=$(measure_zorbel "$input")
    ms=${line% *}
    kib=${line#* }
    z+=("$ms")
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
  done
  zorbel_ms=$(median "${z[@]}")
  find_ms=$(median "${f[@]}")
  sleep 3
  line=$(measure_zorbel "$input")
  idle_ms=${line% *}
}

declare -A figure goal met
# Records one row of the table: key, figure, goal text, and whether the figure meets it.
row() {
  figure[$1]=$2
  goal[$1]=$3
  met[$1]=$4
}

printf '%-9s %-10s %11s %9s %7s %9s %9s\n' files stores "zorbel ms" "find ms" ratio "peak MiB" \
  "idle ms"
print_run() {
  printf '%-9s %-10s %11s %9s %7s %9s %9s\n' "$1" "$2" "$zorbel_ms" "$find_ms" \
    "$(ratio "$zorbel_ms" "$find_ms")" "$(mib "$peak_kib")" \
    "$idle_ms"
}

# Growth, first step: 10 000 files and their map.
fresh_tree 10000
save_once
add_map 10000
time_session "$work/quit.txt"
print_run 10000 map
small_ratio=$(ratio "$zorbel_ms" "$find_ms")
time_session pty
print_run 10000 "map (pty)"

# The table's own tree: 100 000 files, grown from the first step's.
fresh_tree 100000
time_session "$work/quit.txt"
print_run 100000 untracked
row first "$(ratio "$zorbel_ms" "$find_ms")" 2 "$(within "$(ratio "$zorbel_ms" "$find_ms")" 2)"
save_once
time_session "$work/quit.txt"
print_run 100000 tree
row tree "$(ratio "$zorbel_ms" "$find_ms")" 1.5 "$(within "$(ratio "$zorbel_ms" "$find_ms")" 1.5)"
add_map 100000
time_session "$work/quit.txt"
print_run 100000 map
map_ratio=$(ratio "$zorbel_ms" "$find_ms")
map_ms=$zorbel_ms
row map "$map_ratio" 2 "$(within "$map_ratio" 2)"
peak_mib=$(mib "$peak_kib")
row memory "$peak_mib" 160 "$(within "$peak_mib" 160)"
growth=$(ratio "$map_ratio" "$small_ratio")
row growth1 "$growth" 1.5 "$(within "$growth" 1.5)"
time_session pty
print_run 100000 "map (pty)"
pty_ratio=$(ratio "$zorbel_ms" "$find_ms")
row pty "$pty_ratio" 2 "$(within "$pty_ratio" 2)"

# The save of that map against copying its bytes and syncing them.
time_session "$work/save.txt"
print_run 100000 "map+save"
save_ms=$(awk -v a="$zorbel_ms" -v b="$map_ms" 'BEGIN { printf "%.1f", (a > b) ? a - b : 0 }')
copies=()
for _ in $(seq "$runs"); do copies+=("$(time_copy)"); done
copy_ms=$(median "${copies[@]}")
echo "save ${save_ms} ms, cp -r and sync -f of $(du -sh "$dir/.zorbel" | cut -f1) ${copy_ms} ms"
save_ratio=$(ratio "$save_ms" "$copy_ms")
row save "$save_ratio" 2 "$(within "$save_ratio" 2)"

# One frame of 10 000 rows, the median of the in-process benchmark's repetitions (CPU time).
# Measured before the last growth step: making and removing its tree of a million files keeps
# the kernel busy for a while after, which a benchmark of a few milliseconds would measure too.
frames=()
while read -r ms; do frames+=("$ms"); done < <("$build/bench/zorbel_bench" \
  --benchmark_filter='BM_RenderView/10000$' --benchmark_repetitions="$runs" \
  --benchmark_format=csv 2> /dev/null | awk -F, '$1 == "\"BM_RenderView/10000\"" { print $4 }')
frame_ms=n/a
met_frame=no
if [ ${#frames[@]} -gt 0 ]; then
  frame_ms=$(awk -v m="$(median "${frames[@]}")" 'BEGIN { printf "%.2f", m }')
  met_frame=$(within "$frame_ms" 5)
fi
row frame "$frame_ms" 5 "$met_frame"

# Growth, last step.
if [ "$large" -gt 0 ]; then
  fresh_tree "$large"
  save_once
  add_map "$large"
  time_session "$work/quit.txt"
  print_run "$large" map
  growth=$(ratio "$(ratio "$zorbel_ms" "$find_ms")" "$map_ratio")
  row growth2 "$growth" 1.5 "$(within "$growth" 1.5)"
fi
rm -rf "${dir:?}"

echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf '%-58s %10s %8s %4s\n' goal figure limit met
label() {
  case $1 in
    map) echo "start-up with the saved map (100000 files), x find" ;;
    pty) echo "start-up in a terminal, saved map (100000 files), x find" ;;
    tree) echo "start-up with stores holding only the tree, x find" ;;
    first) echo "first start, nothing tracked, x find" ;;
    growth1) echo "growth of the saved-map ratio, 10000 -> 100000 files" ;;
    growth2) echo "growth of the saved-map ratio, 100000 -> $large files" ;;
    memory) echo "peak memory of the saved-map start-up, MiB" ;;
    frame) echo "one frame of 10000 rows, ms" ;;
    save) echo "save of the saved map, x (cp -r + sync -f)" ;;
  esac
}
failed=0
for key in map pty tree first growth1 growth2 memory frame save; do
  [ -n "${figure[$key]+set}" ] || continue
  printf '%-58s %10s %8s %4s\n' "$(label "$key")" "${figure[$key]}" "<= ${goal[$key]}" "${met[$key]}"
  [ "${met[$key]}" = yes ] || failed=$((failed + 1))
done
echo "goals not met: $failed"
