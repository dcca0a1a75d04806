#!/usr/bin/env bash
# The suite at scale against its floor: a scratch copy of the suite with N
# generated one-block golden tests (each runs the tool once in a home of its
# own), built against this build tree's runner, then timed at 1, 4 and 15
# threads beside spawn_floor starting the very same processes, a new thread
# per test (the thread-per-test floor). Rounds are interleaved.
#
#   bench/scale.sh N [ROUNDS]       (ROUNDS default 5)
#   BUILD=<build dir> (default build): holds golden_vell_runner.cmake and
#                     bench/spawn_floor (make bench)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
n=${1:?usage: bench/scale.sh N [ROUNDS]}
rounds=${2:-5}
floor=${FLOOR:-$build/bench/spawn_floor}
tool=$root/target/debug/vell
for f in "$floor" "$tool" "$build/golden_vell_runner.cmake"; do
    [[ -e $f ]] || { echo "missing $f: build with 'make bench'" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
src=$scratch/src
mkdir -p "$src/target/debug"
cp -R "$root/tests" "$root/cmake" "$src/"
cp "$root/selftest/one_block/CMakeLists.txt.in" "$src/CMakeLists.txt"
cp "$tool" "$src/target/debug/vell"
for ((i = 0; i < n; i++)); do
    printf '
GOLDEN_TEST(golden_scale_%05d) {
    Home home = make_home();
    ToolCommand command = tool_command(home.path());
    command.args.push_back("list");
    ToolOutput out = started(run(std::move(command)), "failed to run vell.sh list");
    check_exit_code(out, "list_empty");
    return 0;
}
' "$i" >>"$src/tests/golden_vell.cpp"
done
cmake -S "$src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DGV_RUNNER_TARGETS="$build/golden_vell_runner.cmake" >"$scratch/configure.log" 2>&1
cmake --build "$scratch/build" --target golden_vell >"$scratch/build.log" 2>&1 ||
    { tail -n 30 "$scratch/build.log" >&2; exit 2; }
suite=$scratch/build/golden_vell
"$suite" >/dev/null || { echo "the copy fails: no figures" >&2; exit 2; }
plan=$scratch/plan
"$root/bench/record_plan.sh" "$suite" "$plan"

threads=(1 4 15)
samples=$scratch/samples
mkdir -p "$samples"
for ((r = 0; r < rounds; r++)); do
    for t in "${threads[@]}"; do
        for side in suite floor; do
            t0=$EPOCHREALTIME
            if [[ $side == suite ]]; then
                "$suite" --test-threads "$t" >/dev/null 2>&1 || { echo "suite run failed" >&2; exit 2; }
            else
                "$floor" --plan "$plan" --thread-per-test --workers "$t" >/dev/null 2>&1 ||
                    { echo "floor run failed" >&2; exit 2; }
            fi
            t1=$EPOCHREALTIME
            echo $(( ${t1//[.,]/} - ${t0//[.,]/} )) >>"$samples/$side$t"
        done
    done
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'; }
echo "suite of $((n + $("$root/build/golden_vell" --list 2>/dev/null | grep -c ': test$' || true))) tests vs thread-per-test floor, $rounds rounds, median wall ms"
echo "machine: $(getconf _NPROCESSORS_ONLN) logical processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %10s %10s %8s\n' threads suite floor ratio
for t in "${threads[@]}"; do
    s=$(median "$samples/suite$t")
    f=$(median "$samples/floor$t")
    printf '%-8s %10s %10s %8s\n' "$t" "$s" "$f" "$(awk -v a="$s" -v b="$f" 'BEGIN { printf "%.3fx", a / b }')"
done
echo "target: within 1.15x of the floor"
