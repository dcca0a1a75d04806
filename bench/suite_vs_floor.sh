#!/usr/bin/env bash
# Wall time of the golden suite against the floor of the work it must do:
# spawn_floor starts the same tool processes (same arguments, shell
# pipelines, environment, a fresh home each; recorded from the suite by
# bench/record_plan.sh) on as many workers as the suite has threads, and
# nothing else. Runs are interleaved round by round, the
# order rotating, so a noisy moment on the machine falls on every variant.
#
#   bench/suite_vs_floor.sh [ROUNDS]        (default 50)
#   BUILD=<build dir>  (default build): holds golden_vell and bench/spawn_floor
#   FLOOR=<path>       another spawn_floor (e.g. one built in another directory)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
rounds=${1:-50}
suite=$build/golden_vell
floor=${FLOOR:-$build/bench/spawn_floor}

for exe in "$suite" "$floor"; do
    [[ -x $exe ]] || { echo "missing $exe: build with 'make bench'" >&2; exit 2; }
done

# Every build directory writes the reference tool to the same path, so a
# sanitizer build can leave an instrumented tool there: that measures the
# sanitizer, not the suite. Refuse it, and check the tool stays the same.
tool=$root/target/debug/vell
[[ -x $tool ]] || { echo "missing $tool: build with 'make bench'" >&2; exit 2; }
if grep -qaE '__(asan|tsan|msan|ubsan)_' "$tool"; then
    echo "$tool is a sanitizer build; rebuild it plainly (e.g. make build after removing it)" >&2
    exit 2
fi
tool_sum=$(cksum <"$tool")

# The suite's default thread count: TEST_THREADS, else the online processors
# (getconf, as the runner asks the system; nproc would follow OMP_NUM_THREADS).
workers=${TEST_THREADS:-$(getconf _NPROCESSORS_ONLN)}

# The last two are no target, they explain a gap: the floor's work in the
# suite's shape, a new thread per test started and joined by the main thread.
names=("suite, default threads ($workers)" "suite, --test-threads 1"
       "floor, $workers workers" "floor, 1 worker"
       "floor thread/test, $workers at once" "floor thread/test, 1 at once")
count=${#names[@]}
run_variant() {
    case $1 in
        0) "$suite" ;;
        1) "$suite" --test-threads 1 ;;
        2) "$floor" --plan "$plan" --workers "$workers" ;;
        3) "$floor" --plan "$plan" --workers 1 ;;
        4) "$floor" --plan "$plan" --thread-per-test --workers "$workers" ;;
        5) "$floor" --plan "$plan" --thread-per-test --workers 1 ;;
    esac
}

samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT

# Both sides must do the real work before their times mean anything.
"$suite" >/dev/null || { echo "golden_vell fails: no figures" >&2; exit 2; }
plan=$samples/plan
VELL_BINARY=$tool "$root/bench/record_plan.sh" "$suite" "$plan"
"$floor" --plan "$plan" --verify >/dev/null ||
    { echo "spawn_floor sees other exit codes than the suite's tools had" >&2; exit 2; }

# CPU time (user + system, in µs) of all the children waited for so far,
# from the shell's own `times` (no subshell: a subshell's children are not
# ours). Sets cpu_us.
cpu_us=0
children_cpu() {
    local u s
    times >"$samples/times"
    { read -r _; read -r u s; } <"$samples/times"
    cpu_us=$(( $(to_us "$u") + $(to_us "$s") ))
}
# 1m2.345s -> 62345000
to_us() {
    local m=${1%%m*} sec=${1#*m}
    sec=${sec%s}
    local whole=${sec%%[.,]*} frac=${sec#*[.,]}
    frac=${frac}000000
    echo $(( (10#$m * 60 + 10#$whole) * 1000000 + 10#${frac:0:6} ))
}

# Warm-up round, not recorded.
for ((v = 0; v < count; v++)); do run_variant "$v" >/dev/null 2>&1 || true; done

children_cpu
for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < count; k++)); do
        v=$(( (r + k) % count ))
        cpu0=$cpu_us
        t0=$EPOCHREALTIME
        if ! run_variant "$v" >/dev/null 2>&1; then
            echo "run failed: ${names[v]}" >&2
            exit 2
        fi
        t1=$EPOCHREALTIME
        children_cpu
        echo "$r $(( ${t1//[.,]/} - ${t0//[.,]/} ))" >>"$samples/$v"
        echo "$r $(( cpu_us - cpu0 ))" >>"$samples/cpu$v"
    done
done

# median, quartiles, min, max of a column of microseconds, printed in ms.
summary() {
    cut -d' ' -f2 "$1" | sort -n | awk '
        { v[NR] = $1 }
        function q(p,  i) { i = 1 + p * (NR - 1); return v[int(i)] + (i - int(i)) * (v[int(i) + 1] - v[int(i)]) }
        END { printf "%8.2f %8.2f %8.2f %8.2f %8.2f\n", q(0.5)/1000, q(0.25)/1000, q(0.75)/1000, v[1]/1000, v[NR]/1000 }'
}

# The median of the per-round ratios a/b: each pair ran in the same round.
paired_ratio() {
    join <(sort -k1,1 "$1") <(sort -k1,1 "$2") | awk '{ print $2 / $3 }' | sort -g | awk '
        { v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'
}

median_of() { summary "$1" | awk '{ print $1 }'; }

if [[ $(cksum <"$tool") != "$tool_sum" ]]; then
    echo "$tool changed during the measurement (another build wrote it): no figures" >&2
    exit 2
fi

echo "golden suite vs spawn floor: $rounds interleaved rounds, wall time in ms"
echo "machine: $(getconf _NPROCESSORS_ONLN) logical processors, load average $(cut -d' ' -f1-3 /proc/loadavg); tool: $tool"
printf '%-34s %8s %8s %8s %8s %8s\n' variant median p25 p75 min max
for ((v = 0; v < count; v++)); do
    printf '%-34s %s\n' "${names[v]}" "$(summary "$samples/$v")"
done
echo "CPU time (user + system, the program and its children), ms"
for ((v = 0; v < count; v++)); do
    printf '%-34s %s\n' "${names[v]}" "$(summary "$samples/cpu$v")"
done
ratio_line() {
    local ratio cpu
    ratio=$(awk -v a="$(median_of "$samples/$1")" -v b="$(median_of "$samples/$2")" 'BEGIN { printf "%.3f", a / b }')
    cpu=$(awk -v a="$(median_of "$samples/cpu$1")" -v b="$(median_of "$samples/cpu$2")" 'BEGIN { printf "%.3f", a / b }')
    printf '  %-32s wall %sx (medians), %sx (median per-round ratio); CPU %sx\n' \
        "${names[$1]}:" "$ratio" "$(paired_ratio "$samples/$1" "$samples/$2")" "$cpu"
}
echo "ratios, suite / floor at the same parallelism:"
ratio_line 0 2
ratio_line 1 3
echo "ratios, suite / thread-per-test floor (the part of the gap that is not the thread shape):"
ratio_line 0 4
ratio_line 1 5
echo "target: the suite's wall time within 1.15x of the floor's"
