#!/usr/bin/env bash
# Runs every benchmark of a release build: the Google Benchmark cases of zorbel_bench (one
# console table), then every other bench/*.sh, each given the build directory as $1 and
# printing its own figures. Fails when any of them fails.
#
# Tools for the shell benchmarks, in BUILD_DIR/bench:
#   bench_generate tree DIR FILES [HIDDEN_FILES]     a working directory, initialised
#   bench_generate store DIR RECORDS LAYERS LINKS    a data directory with generated stores
#   bench_generate map DIR LAYERS LINKS              a map added to the saved stores of DIR
#   store_probe DIR                                  peak memory of loading DIR's stores
#   bench_measure [--pty [--commands FILE]] DIR ...  a session's time (or each typed line's) and
#                                                    peak memory; see measure.cpp
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: bench/run.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

status=0
echo "== zorbel_bench"
"$build/bench/zorbel_bench" --benchmark_counters_tabular=true || status=1
for script in "$here"/*.sh; do
  name=$(basename "$script")
  [ "$name" = run.sh ] && continue
  echo
  echo "== ${name%.sh}"
  if ! bash "$script" "$build"; then
    echo "bench: $name failed" >&2
    status=1
  fi
done
exit $status
