#!/usr/bin/env bash
# One test whose tool prints 64 MiB on standard output: golden_list_empty
# judged against bench/big_output_tool, whose output fails the stdout check
# with the largest message that check makes (five bytes of byte list per
# byte of output, about 320 MiB). Pretty, JUnit and JSON reports, each written
# into a pipe that is drained, against the floor: the tool alone writing
# into a drained pipe. Wall time, and peak RSS over the bytes that must be
# held: the tool's output plus the report the run writes. A second floor
# shows what the work itself costs: bench/byte_list_floor holding the tool's
# output and writing its byte list, nothing else, into the same pipe.
#
#   bench/big_output.sh [ROUNDS]       (default 5)
#   BUILD=<build dir>  (default build); BIG_OUTPUT_BYTES (default 64 MiB)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
rounds=${1:-5}
bytes=${BIG_OUTPUT_BYTES:-$((64 << 20))}
suite=$build/golden_vell
paired=$build/bench/paired
tool=$build/bench/big_output_tool
least=$build/bench/byte_list_floor
for exe in "$suite" "$paired" "$tool" "$least"; do
    [[ -x $exe ]] || { echo "missing $exe: build with 'make bench'" >&2; exit 2; }
done

echo "one test, a tool printing $bytes bytes on stdout (golden_list_empty fails its stdout check)"
floors=(-r "tool alone into a drained pipe" -r "tool | byte_list_floor")
run=(-e "VELL_BINARY=$tool" -e "BIG_OUTPUT_BYTES=$bytes" -x 101 -m "$bytes" "${floors[@]}")
"$paired" --rounds "$rounds" --warmup 1 \
    -n "suite, pretty" "${run[@]}" "$suite" --exact golden_list_empty \
    -n "suite, junit" "${run[@]}" -e TEST_UNSTABLE_OVERRIDE=1 \
        "$suite" --exact golden_list_empty -Z unstable-options --format junit \
    -n "suite, json" "${run[@]}" -e TEST_UNSTABLE_OVERRIDE=1 \
        "$suite" --exact golden_list_empty -Z unstable-options --format json \
    -n "tool | byte_list_floor" -e "BIG_OUTPUT_BYTES=$bytes" -r "tool alone into a drained pipe" \
        -m "$bytes" bash -c '"$0" | "$1"' "$tool" "$least" \
    -n "tool alone into a drained pipe" -e "BIG_OUTPUT_BYTES=$bytes" "$tool"
echo "targets: wall within 10x of the tool alone; peak RSS within 1.5x of the bytes held"
