#!/usr/bin/env bash
# Every run of golden_vell.exe ends once its report is out: runs at two
# threads in which every test fails (each golden exit code changed, in the
# scratch root's own copy of the golden files), each bounded by `timeout`.
# A run still there when its bound is up did not end by itself; one is a
# failure. Each run must also have exited 101 with the whole summary written.
#
# Usage: run_ends.sh WINE WINDOWS_BUILD SCRATCH [RUNS]
# Run from the project root, with WINEPREFIX set up. The Windows build holds
# selftest/golden_vell_scratch.exe, whose project root is WINDOWS_BUILD/scratch-root.
set -uo pipefail
wine=$1 winbuild=$2 scratch=$3 runs=${4:-100}

root=$winbuild/scratch-root
rm -rf "$root"
mkdir -p "$root/tests/golden/vell"
cp tests/golden/vell/* "$root/tests/golden/vell/"
for f in "$root"/tests/golden/vell/*.exitcode; do echo 77 >"$f"; done
trap 'rm -rf "$root"' EXIT

exe=$winbuild/selftest/golden_vell_scratch.exe
tool="Z:$(pwd)/target/debug/vell.exe"
tool=${tool//\//\\}

hung=0 wrong=0
for i in $(seq "$runs"); do
  status=0
  VELL_BINARY=$tool timeout -k 5 30 "$wine" "$exe" --test-threads 2 \
    >"$scratch/ends.out" 2>"$scratch/ends.err" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    hung=$((hung + 1))
    echo "run $i did not end; it had written:"
    tail -n 2 "$scratch/ends.out"
    continue
  fi
  total=$(sed -n 's/^running \([0-9]*\) tests$/\1/p' "$scratch/ends.out")
  if [ "$status" -ne 101 ] || [ -z "$total" ] ||
    ! grep -q "^test result: FAILED\. 0 passed; $total failed; " "$scratch/ends.out"; then
    wrong=$((wrong + 1))
    echo "run $i: status $status, expected 101 and every test failed:"
    tail -n 3 "$scratch/ends.out" "$scratch/ends.err"
  fi
done
echo "runs that did not end: $hung of $runs; runs with another end: $wrong"
[ "$hung" -eq 0 ] && [ "$wrong" -eq 0 ]
