#!/usr/bin/env bash
# Start-up of golden_vell against a static C program that does nothing:
# a listing, and a run that selects no test, timed round by round with the
# floor (bench/paired: medians, and the ratio to the floor of each run).
#
#   bench/startup.sh [ROUNDS]          (default 300)
#   BUILD=<build dir>  (default build): holds golden_vell and bench/{paired,do_nothing}
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
rounds=${1:-300}
suite=$build/golden_vell
paired=$build/bench/paired
nothing=$build/bench/do_nothing
for exe in "$suite" "$paired" "$nothing"; do
    [[ -x $exe ]] || { echo "missing $exe: build with 'make bench'" >&2; exit 2; }
done

echo "golden_vell start-up against a static C program that does nothing"
echo "golden_vell: $(file -b "$suite" | cut -d, -f1-2,4)"
"$paired" --rounds "$rounds" --warmup 20 \
    -n "golden_vell --list" "$suite" --list \
    -n "golden_vell --skip golden (no test)" "$suite" --skip golden \
    -n "static C program, does nothing" "$nothing"
echo "target: golden_vell --list within 1.5x of the static C program"
