#!/usr/bin/env bash
# Records the processes the golden suite starts, so that spawn_floor can start
# the very same ones bare: every direct run of the tool and every shell
# pipeline, of every test, in the suite's order, with its arguments and the
# exit status it ended with. A new golden test is in the plan by itself.
#
#   bench/record_plan.sh SUITE PLAN_FILE
#   VELL_BINARY=<tool>   the tool to record (default <root>/target/debug/vell)
#
# How: one run of SUITE on one thread, with a recorder in place of the tool
# (VELL_BINARY) and another in place of bash (first on PATH). Each runs the
# real program as its child, then appends a record to PLAN_FILE:
#   HOME \0 STATUS \0 ARGC \0 ARG0 \0 ... ARGn \0
# ARG0 is "{}" for the tool or "bash"; any mention of the tool recorder in
# the arguments (the pipeline text) is written as "{}". A tool run inside a
# recorded pipeline is part of that step and is not recorded again.
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 SUITE PLAN_FILE" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
suite=$1
plan=$2
tool=${VELL_BINARY:-$root/target/debug/vell}
real_bash=$(type -P bash)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
: >"$plan"

# One body, two names: its role is the name it was started by.
{
    printf '#!%s\n' "$real_bash"
    cat <<'EOF'
set -u
if [[ ${0##*/} == bash ]]; then
    status=0
    GV_PLAN_IN_SHELL=1 "$GV_PLAN_BASH" "$@" || status=$?
    args=()
    for arg in "$@"; do args+=("${arg//"$GV_PLAN_RECORDER"/\{\}}"); done
    printf '%s\0' "$HOME" "$status" $(($# + 1)) bash "${args[@]}" >>"$GV_PLAN_FILE"
    exit "$status"
fi
[[ -n ${GV_PLAN_IN_SHELL-} ]] && exec "$GV_PLAN_TOOL" "$@"
status=0
"$GV_PLAN_TOOL" "$@" || status=$?
printf '%s\0' "$HOME" "$status" $(($# + 1)) '{}' "$@" >>"$GV_PLAN_FILE"
exit "$status"
EOF
} >"$dir/vell"
chmod +x "$dir/vell"
ln -s vell "$dir/bash"

export GV_PLAN_FILE=$plan GV_PLAN_TOOL=$tool GV_PLAN_BASH=$real_bash GV_PLAN_RECORDER=$dir/vell
if ! PATH=$dir:$PATH VELL_BINARY=$dir/vell "$suite" --test-threads 1 >"$dir/report"; then
    cat "$dir/report" >&2
    echo "$0: the suite fails with the recorders in place: no plan" >&2
    exit 2
fi
[[ -s $plan ]] || { echo "$0: the suite started no process: no plan" >&2; exit 2; }
