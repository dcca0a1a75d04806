#!/usr/bin/env bash
# A new golden test is one block: copies the suite (tests/ and the CTest
# module) into a scratch folder, appends one test block from a fixture to
# its source, and builds it against the runner of this build tree. The new
# test must be listed at its true position, fail on its missing golden file
# (saying how to record it), fail and be explained with a broken tool, be
# recorded with GOLDEN_UPDATE=1, then pass, and be a CTest test of its own;
# nothing but the suite's source and the recorded file may differ from the
# original.
#   check.sh <source dir> <build dir> <reference vell> <c++ compiler> <build type> [sanitizers]
set -u
source_dir=$1 build_dir=$2 vell=$3 cxx=$4 build_type=$5 sanitize=${6:-}
scratch="$build_dir/one-block"
rm -rf "$scratch"
mkdir -p "$scratch/src"
src="$scratch/src"
cp -R "$source_dir/tests" "$source_dir/cmake" "$src/"
cp "$source_dir/selftest/one_block/CMakeLists.txt.in" "$src/CMakeLists.txt"
cat "$source_dir/selftest/fixtures/list_all_empty.block" >>"$src/tests/golden_vell.cpp"

failures=0
check() {  # check <description> <command...>
  if "${@:2}"; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    failures=$((failures + 1))
    return 1
  fi
}
# Runs the copy's golden_vell; stdout in $out, status in $status.
run() {
  status=0
  out=$(env -u TEST_THREADS -u TEST_TOTAL_SHARDS -u TEST_SHARD_INDEX -u GOLDEN_EXPLAIN \
        -u GOLDEN_UPDATE -u GOLDEN_TOOL_TIMEOUT -u GOLDEN_OUTPUT_LIMIT \
        -u GOLDEN_KEEP_HOME "$@" 2>&1) || status=$?
}
has() { grep -qF -- "$1" <<<"$out"; }

echo "== build the copy with one more block"
cmake -S "$src" -B "$scratch/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE="$build_type" -DGV_SANITIZE="$sanitize" \
  -DGV_RUNNER_TARGETS="$build_dir/golden_vell_runner.cmake" >"$scratch/configure.log" 2>&1 &&
  cmake --build "$scratch/build" >"$scratch/build.log" 2>&1
check "the copy builds" test $? -eq 0 || { tail -n 30 "$scratch/configure.log" "$scratch/build.log"; exit 1; }
exe="$scratch/build/golden_vell"
golden="$src/tests/golden/vell"

echo "== listed, at its place in the source"
run "$exe" --list
check "ten tests listed" has "10 tests, 0 benchmarks"
check "the new one among them, in name order" \
  grep -qz "golden_deliver_no_target: test.golden_list_all_empty: test.golden_list_empty: test" <<<"$out"
line=$(grep -n '^GOLDEN_TEST(golden_list_all_empty)' "$src/tests/golden_vell.cpp" | cut -d: -f1)
run env TEST_UNSTABLE_OVERRIDE=1 "$exe" -Z unstable-options --list --format json --exact golden_list_all_empty
check "its line and column are those of its name" \
  has "\"start_line\": $line, \"start_col\": 13, \"end_line\": $line, \"end_col\": 34"

echo "== its golden file is missing: it fails, and says how to record it"
run env VELL_BINARY="$vell" GOLDEN_EXPLAIN=1 "$exe" --exact golden_list_all_empty
check "status 101" test "$status" -eq 101
check "the file is named" has "Failed to read $golden/list_all_empty.exitcode: No such file or directory (os error 2)"
check "recording is explained" has "GOLDEN_UPDATE=1"

echo "== recorded from the tool, then passing"
run env VELL_BINARY="$vell" GOLDEN_UPDATE=1 "$exe" --exact golden_list_all_empty
check "the recording run passes" test "$status" -eq 0
check "the file holds the tool's code" test "$(cat "$golden/list_all_empty.exitcode")" = 0
run env VELL_BINARY="$vell" "$exe" --exact golden_list_all_empty
check "then it passes" test "$status" -eq 0

echo "== failed and explained with a broken tool"
printf '#!/bin/sh\necho broken >&2\nexit 7\n' >"$scratch/broken"
chmod +x "$scratch/broken"
run env VELL_BINARY="$scratch/broken" GOLDEN_EXPLAIN=1 "$exe" --exact golden_list_all_empty
check "status 101" test "$status" -eq 101
check "the mismatch is named" has "exit code mismatch for list_all_empty"
check "the failure is at its check" has "panicked at tests/golden_vell.cpp:$((line + 2)):20:"
check "the explanation shows the command" has "command: $scratch/broken list --all"
check "and the tool's stderr" has "  broken"

echo "== a CTest test of its own"
run env VELL_BINARY="$vell" ctest --test-dir "$scratch/build" -R '^golden_list_all_empty$'
check "ctest runs it and it passes" has "1/1 Test #"
check "100% passed" has "100% tests passed, 0 tests failed out of 1"
run ctest --test-dir "$scratch/build" -N
check "ten tests registered" has "Total Tests: 10"

echo "== nothing else touched"
changed=$(diff -rq "$source_dir/tests" "$src/tests" | sort)
expected=$(printf '%s\n' "Files $source_dir/tests/golden_vell.cpp and $src/tests/golden_vell.cpp differ" \
  "Only in $golden: list_all_empty.exitcode" | sort)
check "only the suite's source and the recorded file" test "$changed" = "$expected" ||
  echo "$changed"

[ "$failures" -eq 0 ] || { echo "one-block checks: $failures failed"; exit 1; }
echo "one-block checks: all passed"
