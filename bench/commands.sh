#!/usr/bin/env bash
# The commands a user types on a real map, each timed in one session in a pseudo-terminal of
# 50 x 160 (bench_measure --pty --commands: from sending the line to the next prompt, the
# output read and dropped as a terminal would), on the tree and map of `make bench` at 10 000
# files (30 layers, 100 000 links) and at 100 000 files (300 layers, 1 000 000 links), with the
# session's peak resident size (the child's, from wait4). Every figure is the median of
# $BENCH_RUNS sessions (default 3); each session starts from the same saved stores and tree,
# moments after the one before. An untimed session goes first, so that the first timed one does
# not follow the map's generation instead (see the README on what memory left idle costs).
#
# Goals, on the larger map:
#   - every command within 50 ms, but three whose work is the whole tree: `expand base` (a frame
#     of every file and folder) within 200 ms, `refresh` within 1.5 x `find DIR -type f` on the
#     same tree and `save` within 2 x `cp -r` of the data directory followed by `sync -f`, each
#     baseline measured next to every session;
#   - the session's peak resident size within 160 MiB;
#   - growth (ms at 100 000 over ms at 10 000) at most 1.5 for every command whose work does
#     not grow with the map: all but those three and `collapse base`, which takes the frame of
#     `expand base` out of the view again (held to the 50 ms). `explore` is held to it: the file it
#     explores is picked in four of the map's layers at both sizes, so it shows about as many
#     neighbours. A time under 2 ms counts as 2 ms in the growth: below that the ratio measures
#     the noise of the terminal and the scheduler, not the work.
# A goal not met is a "no" in the table; the benchmark fails only when it cannot measure, that
# is when a command writes a failure or does not come back to the prompt.
set -euo pipefail
# shellcheck source=bench/common.bash
source "$(dirname "$0")/common.bash"
begin_bench commands "$@"
runs=${BENCH_RUNS:-3}

FLOOR_MS=2
# The layer dissolved (about 3 300 links at both sizes) and the one expanded last.
layer=topic-4
second=topic-2
# The commands in the order typed. A: a file of $layer; B: one of $layer not linked to A
# (renamed later); C: a neighbour of A there; D: another member of $layer, for the path; E: a
# file in four layers, none of them $layer, explored after A was isolated. `in` goes first so
# that the edits happen in $layer; `layer` brings it back after `out`.
templates=(
  "in $layer"
  "link A B"
  "unlink A B"
  "select A"
  "grow"
  "focus"
  "path A D"
  "out"
  "layer $layer"
  "toggle color"
  "draw"
  "stats"
  "chain idea-1 idea-2 idea-3"
  "star A B C"
  "rename B B2"
  "isolate"
  "explore E"
  "dissolve $layer"
  "expand base"
  "collapse base"
  "new idea"
  "expand $second"
  "refresh"
  "save"
)
# The three whose work is the whole tree, with their own limits.
declare -A own_limit=(["expand base"]=200 [refresh]=find [save]=copy)
# Held to 50 ms but not to the growth: `collapse base` takes every row of the frame that
# `expand base` made out of the view, so what it changes grows with the map as that frame does.
declare -A changes_whole_view=(["collapse base"]=1)

# Picks the names of the templates from the saved map of $1 files and writes the session's lines
# to $work/commands.txt. Sets folder, original and renamed (the file that `rename` moves).
pick_names() {
  local files=$1 layers="$dir/.zorbel/connectome" members line a b c d e
  members=$(awk -F, '$1 ~ /^note-/ { print $1 }' "$layers/$layer" | LC_ALL=C sort)
  # The middle one, an ordinary member: the first one of the window anchors the nested layers.
  a=$(awk -v n="$(wc -l <<< "$members")" 'NR == int((n + 1) / 2)' <<< "$members")
  line=$(awk -F, -v a="$a" '$1 == a { print; exit }' "$layers/$layer")
  b=$(awk -v line=",$line," -v a="$a" '$0 != a && !index(line, "," $0 ",") { print; exit }' \
    <<< "$members")
  c=$(tr , '\n' <<< "${line#*,}" | grep '^note-' | LC_ALL=C sort | sed -n 1p)
  d=$(awk -v a="$a" '$0 != a' <<< "$members" | tail -n 1)
  e=$(awk -F, -v skip="$layers/$layer" 'FILENAME == skip { out[$1] = 1 }
    $1 ~ /^note-/ { n[$1]++ }
    END { for (k in n) if (n[k] == 4 && !(k in out)) print k }' "$layers"/topic-* |
    LC_ALL=C sort | sed -n 1p)
  if [ -z "$a" ] || [ -z "$b" ] || [ -z "$c" ] || [ -z "$d" ] || [ -z "$e" ]; then
    echo "bench: no names to type found in the map" >&2
    exit 1
  fi
  local path
  path=$(grep -a -m1 -F "/$b," "$dir/.zorbel/node-cache" | cut -d, -f1)
  folder="$dir/$(dirname "$path")"
  original="$dir/$path"
  renamed="$folder/${b%.md}-renamed.md"
  local template
  for template in "${templates[@]}"; do
    awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v e="$e" -v b2="${renamed##*/}" '{
      for (i = 1; i <= NF; i++) {
        if ($i == "A") $i = a; else if ($i == "B") $i = b; else if ($i == "C") $i = c
        else if ($i == "D") $i = d; else if ($i == "E") $i = e; else if ($i == "B2") $i = b2
      }
      print }' <<< "$template"
  done > "$work/commands.txt"
  echo "names at $files files: A=$a B=$b C=$c D=$d E=$e"
}

# Puts the stores and the renamed file back as they were saved, the folder's times too.
restore() {
  rm -rf "${dir:?}/.zorbel"
  cp -a "$work/pristine" "$dir/.zorbel"
  if [ -e "$renamed" ]; then
    mv "$renamed" "$original"
    touch -r "$work/folder-stamp" "$folder"
  fi
  sync -f "$dir"
}

declare -A ms find_ms copy_ms peak_kib
# Times the session $runs times on the tree and map of $1 files, after an untimed one, with find
# and the copy of the data directory after each. Fills ms[$1,N] (the median of the Nth
# command), find_ms[$1], copy_ms[$1] and peak_kib[$1] (the largest peak of the sessions).
time_sessions() {
  local files=$1 run finds=() copies=() out last line i
  pick_names "$files"
  rm -rf "$work/pristine"
  cp -a "$dir/.zorbel" "$work/pristine"
  touch -r "$folder" "$work/folder-stamp"
  peak_kib[$files]=0
  for run in $(seq 0 "$runs"); do
    restore
    out="$work/run-$files-$run.txt"
    [ "$run" -gt 0 ] || out="$work/untimed.txt"
    if ! "$measure" --pty --commands "$work/commands.txt" "$dir" "$zorbel" > "$out"; then
      echo "bench: the session at $files files did not run every command" >&2
      exit 1
    fi
    [ "$run" -gt 0 ] || continue
    last=$(tail -n 1 "$out")
    [ "${last#* }" -gt "${peak_kib[$files]}" ] && peak_kib[$files]=${last#* }
    copies+=("$(time_copy)")
    line=$("$measure" "$dir" /dev/null find "$dir" -type f)
    finds+=("${line% *}")
  done
  restore
  for i in "${!templates[@]}"; do
    # shellcheck disable=SC2046
    ms[$files,$i]=$(median $(awk -F'\t' -v n=$((i + 1)) 'FNR == n { print $1 }' \
      "$work"/run-"$files"-*.txt))
  done
  find_ms[$files]=$(median "${finds[@]}")
  copy_ms[$files]=$(median "${copies[@]}")
}

small=10000
large=100000
fresh_tree $small
save_once
add_map $small
time_sessions $small
fresh_tree $large
save_once
add_map $large
time_sessions $large
rm -rf "${dir:?}"

echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
# The growth of a time a to a time b, each taken as at least $FLOOR_MS.
growth() {
  awk -v a="$1" -v b="$2" -v f=$FLOOR_MS \
    'BEGIN { printf "%.2f", (b > f ? b : f) / (a > f ? a : f) }'
}
printf '%-28s %10s %10s %7s %12s %4s\n' command "ms $small" "ms $large" growth limit met
failed=0
slowest=
slowest_ms=0
largest=
largest_growth=0
for i in "${!templates[@]}"; do
  command=${templates[$i]}
  a=${ms[$small,$i]}
  b=${ms[$large,$i]}
  grew=$(growth "$a" "$b")
  case ${own_limit[$command]:-} in
    '') limit=50 text="50 ms" ;;
    find) limit=$(awk -v f="${find_ms[$large]}" 'BEGIN { print 1.5 * f }') text="1.5 x find" ;;
    copy) limit=$(awk -v c="${copy_ms[$large]}" 'BEGIN { print 2 * c }') text="2 x copy" ;;
    *) limit=${own_limit[$command]} text="$limit ms" ;;
  esac
  ok=$(within "$b" "$limit")
  case $command in
    "expand base") expand_ms=$b ;;
    refresh) refresh_ratio=$(ratio "$b" "${find_ms[$large]}") ;;
    save) save_ratio=$(ratio "$b" "${copy_ms[$large]}") ;;
  esac
  if [ -z "${own_limit[$command]:-}" ]; then
    if awk -v a="$b" -v b="$slowest_ms" 'BEGIN { exit !(a > b) }'; then
      slowest=$command slowest_ms=$b
    fi
  fi
  if [ -z "${own_limit[$command]:-}" ] && [ -z "${changes_whole_view[$command]:-}" ]; then
    text="$text, x1.5"
    [ "$(within "$grew" 1.5)" = yes ] || ok=no
    if awk -v a="$grew" -v b="$largest_growth" 'BEGIN { exit !(a > b) }'; then
      largest=$command largest_growth=$grew
    fi
  fi
  printf '%-28s %10s %10s %7s %12s %4s\n' "$command" "$a" "$b" "$grew" "$text" "$ok"
done
echo "growth: ms at $large over ms at $small, a time under $FLOOR_MS ms taken as $FLOOR_MS;" \
  "x1.5: held to 1.5; find: find -type f, copy: cp -r and sync -f of the data directory"
echo "at $small and $large files: find ${find_ms[$small]} and ${find_ms[$large]} ms, copy" \
  "${copy_ms[$small]} and ${copy_ms[$large]} ms, peak resident size $(mib "${peak_kib[$small]}")" \
  "and $(mib "${peak_kib[$large]}") MiB"

peak_mib=$(mib "${peak_kib[$large]}")

echo
printf '%-66s %8s %8s %4s\n' goal figure limit met
goal() {
  printf '%-66s %8s %8s %4s\n' "$1" "$2" "<= $3" "$(within "$2" "$3")"
  [ "$(within "$2" "$3")" = yes ] || failed=$((failed + 1))
}
goal "slowest command held to 50 ms at $large files ($slowest), ms" "$slowest_ms" 50
goal "expand base at $large files (a frame of every file and folder), ms" "$expand_ms" 200
goal "refresh at $large files, x find -type f" "$refresh_ratio" 1.5
goal "save at $large files, x (cp -r + sync -f)" "$save_ratio" 2
goal "peak resident size of the session at $large files, MiB" "$peak_mib" 160
goal "largest growth, $small -> $large files ($largest)" "$largest_growth" 1.5
echo "goals not met: $failed"
