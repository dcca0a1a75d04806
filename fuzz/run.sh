#!/usr/bin/env bash
# Runs fuzz targets for a bounded time each, starting from their seeds.
# usage: fuzz/run.sh BUILD_DIR SECONDS NAME...   (NAME: options, terminfo, ...)
# What a run finds is kept in BUILD_DIR/fuzz/corpus/NAME for the next run and
# its output in BUILD_DIR/fuzz/NAME.log; a crashing input is written to
# BUILD_DIR/fuzz/artifacts/NAME/ and ends the script with a failure.
set -euo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
for name in "$@"; do
  target=$build/fuzz/fuzz_$name
  corpus=$build/fuzz/corpus/$name
  artifacts=$build/fuzz/artifacts/$name/
  log=$build/fuzz/$name.log
  mkdir -p "$corpus" "$artifacts"
  flags=(-max_total_time="$seconds" -timeout=10 -artifact_prefix="$artifacts")
  if [ -f "$here/$name/dictionary" ]; then flags+=(-dict="$here/$name/dictionary"); fi
  echo "== fuzz_$name: ${seconds}s"
  if "$target" "${flags[@]}" "$corpus" "$here/$name/seeds" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE|^Done ' "$log"
  else
    status=$?
    tail -n 60 "$log"
    echo "fuzz_$name failed with status $status: output in $log, input in $artifacts" >&2
    exit 1
  fi
done
