#!/usr/bin/env bash
# Peak memory of loading the stores, whole process: a store of N records and M links and one
# a tenth of that size, so that the growth shows whether memory is linear in the input.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zorbel-store-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

records=100000
links=1000000
layers=100

printf '%-10s %-10s %12s %16s %14s\n' records links "peak MiB" "bytes/record" "bytes/link"
declare -a cacheCost linkCost
for scale in 10 1; do
  n=$((records / scale))
  m=$((links / scale))
  "$build/bench/bench_generate" store "$work/$scale" "$n" "$layers" "$m"
  read -r _ gotRecords _ gotLinks _ start _ cache _ connectome < <("$build/bench/store_probe" "$work/$scale")
  perRecord=$(( (cache - start) / gotRecords ))
  perLink=$(( (connectome - cache) / gotLinks ))
  cacheCost[$scale]=$perRecord
  linkCost[$scale]=$perLink
  printf '%-10s %-10s %12s %16s %14s\n' "$gotRecords" "$gotLinks" \
    "$(awk -v b="$connectome" 'BEGIN { printf "%.1f", b / 1048576 }')" "$perRecord" "$perLink"
  rm -rf "${work:?}/$scale"
done
# Linear growth keeps the cost per item about the same at both sizes.
awk -v a="${cacheCost[10]}" -v b="${cacheCost[1]}" -v c="${linkCost[10]}" -v d="${linkCost[1]}" \
  'BEGIN { printf "cost per item, large over small: records %.2f, links %.2f\n", b / a, d / c }'
