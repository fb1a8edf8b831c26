#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds each. New inputs go to
# the build folder's own corpus; the seeds in fuzz/corpus are only read. Inputs that break a
# target are kept in the build folder as crash-* files; add them to the seeds once mended.
set -euo pipefail

build="${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
seeds="$here/corpus"

failed=()
for fuzzer in "$build"/fuzz/*_fuzzer; do
  target="$(basename "$fuzzer" _fuzzer)"
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  dict=()
  if [ -f "$here/$target.dict" ]; then dict=(-dict="$here/$target.dict"); fi
  echo "== fuzzing $target for ${seconds}s"
  # -close_fd_mask=3 keeps the target's own output (and that of any program it starts) off
  # the terminal; libFuzzer's reports still come through.
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=30 -close_fd_mask=3 "${dict[@]}" \
      -artifact_prefix="$artifacts/" "$corpus" "$seeds/$target"; then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: inputs that break ${failed[*]} are in $build/fuzz-artifacts/" >&2
  exit 1
fi
echo "fuzz: no target found a fault"
