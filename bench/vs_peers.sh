#!/usr/bin/env bash
# The suite beside its peers and the spawn floor of ../shared/peers (see its
# README), timed round by round with bench/paired: the GoogleTest peer doing
# the nine cases serially, and spawn_limit (the same eleven commands, no
# checks) with one worker and with as many as the suite has test threads.
# All run the peers' static C stand-in of the tool; the suite is
# golden_vell_peers, built against a scratch root (build/bench/peers-root)
# that this script fills with that stand-in and its golden files.
#
#   bench/vs_peers.sh [ROUNDS]         (default 40)
#   BUILD=<build dir> (default build); PEERS=<peers dir> (default ../shared/peers)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
rounds=${1:-40}
peers=${PEERS:-$root/../shared/peers}
suite=$build/bench/golden_vell_peers
paired=$build/bench/paired
for exe in "$suite" "$paired"; do
    [[ -x $exe ]] || { echo "missing $exe: build with 'make bench'" >&2; exit 2; }
done
[[ -d $peers ]] || { echo "no peers at $peers (set PEERS)" >&2; exit 2; }

# The peers are built in a copy (their directory stays as it was laid).
work=$build/bench/peers
rm -rf "$work/src"
mkdir -p "$work/src" "$work/gtest-build"
cp -rp "$peers"/. "$work/src"/
chmod -R u+w "$work/src"
make -s -C "$work/src/stand-in" >/dev/null
make -s -C "$work/src/limit" >/dev/null
cmake -S "$work/src/gtest" -B "$work/gtest-build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/gtest-build" >/dev/null

export PEER_TOOL=$work/src/stand-in/vell PEER_GOLDEN=$work/src/stand-in/golden
unset VELL_BINARY TEST_THREADS
suite_root=$build/bench/peers-root
mkdir -p "$suite_root/target/debug" "$suite_root/tests/golden/vell"
install -m 755 "$PEER_TOOL" "$suite_root/target/debug/vell"
cp "$PEER_GOLDEN"/* "$suite_root/tests/golden/vell/"

gtest=$work/gtest-build/golden_gtest
limit=$work/src/limit/spawn_limit
P=$(getconf _NPROCESSORS_ONLN)
"$suite" >/dev/null || { echo "golden_vell_peers fails against the stand-in: no figures" >&2; exit 2; }
"$gtest" >/dev/null || { echo "the GoogleTest peer fails: no figures" >&2; exit 2; }

echo "the suite beside the GoogleTest peer and the spawn floor (tool: the peers' stand-in)"
"$paired" --rounds "$rounds" --warmup 3 \
    -n "suite --test-threads 1" -r "gtest (serial)" -r "spawn_limit 1" "$suite" --test-threads 1 \
    -n "gtest (serial)" -r "spawn_limit 1" "$gtest" \
    -n "suite (default: $P threads)" -r "spawn_limit $P" "$suite" \
    -n "spawn_limit $P" "$limit" "$P" \
    -n "spawn_limit 1" "$limit" 1
echo "targets: serial suite <= 1.00x gtest and <= 1.03x spawn_limit 1; default <= 1.05x spawn_limit $P"
