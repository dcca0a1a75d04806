#!/usr/bin/env bash
# An independent check of the golden cases, written in bash without
# any of the suite's code: runs a tool the way the cases do and compares it
# with the golden files. Given the suite too, it names the tests the suite
# lists that it has no case for, so that a new one is not left unchecked
# unseen. Usage: tools/check_golden.sh [path-to-vell [path-to-golden_vell]]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/target/debug/vell}
suite=${2:-}
golden=$root/tests/golden/vell
passed=0 failed=0

fail() { echo "FAIL $case: $*"; failed=$((failed + 1)); ok=0; }

# Runs the tool in the current home; sets status, out (file) and err (file).
run_tool() {
  local input=$1; shift
  printf '%s' "$input" | HOME=$home USERPROFILE=$home KIV_HOME=$home/.kiv VELL=$tool \
    LIVE="$tool live" "$tool" "$@" >"$scratch/out" 2>"$scratch/err"
  status=$?
}

check_case() {
  case=$1 input=$2; shift 2
  local markers=() args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  markers=("$@")
  home=$(mktemp -d) scratch=$(mktemp -d) ok=1
  mkdir -p "$home/.mivra"
  printf '{"env":{"VELL":"%s","LIVE":"%s live"},"hooks":{}}' "$tool" "$tool" >"$home/.mivra/settings.json"
  [ "$case" = deliver ] && run_tool '' setup recvr
  run_tool "$input" "${args[@]}"
  expected=$(tr -d ' \t\r\n' <"$golden/$case.exitcode")
  [ "$status" -eq "$((expected & 255))" ] || fail "exit code $status, expected $expected"
  if [ $ok = 1 ] && [ -f "$golden/$case.stdout" ]; then
    cmp -s "$scratch/out" "$golden/$case.stdout" || fail "standard output differs"
  fi
  for m in "${markers[@]}"; do
    [ $ok = 1 ] && { grep -qF -- "$m" "$scratch/err" || fail "stderr lacks '$m'"; }
  done
  if [ $ok = 1 ] && [ "$case" = setup ] && [ ! -e "$home/.kiv/vellery/testid/ready" ]; then
    fail "no ready file"
  fi
  [ "$case" = deliver ] && run_tool '' stop recvr
  [ $ok = 1 ] && passed=$((passed + 1))
  rm -rf "$home" "$scratch"
}

check_case cleanup_session_empty '' cleanup-session
check_case deliver $'hello world\n' deliver recvr senderid -- SENT:recvr
check_case deliver_no_target $'msg\n' deliver nosuchid fromid -- NO_PERCH:nosuchid
check_case list_empty '' list -- 'No online listeners. Pass --all to include offline.'
check_case session_resume_empty '' session-resume
check_case setup '' setup testid -- READY:testid
check_case stop_all '' stop --all
check_case stop_nonexistent '' stop nosuchid -- STOPPED:nosuchid
check_case unknown_cmd '' foobar -- foobar Usage:
echo "$passed passed, $failed failed"
if [ -n "$suite" ]; then
  for name in $("$suite" --list | sed -n 's/^golden_\(.*\): test$/\1/p'); do
    grep -q "^check_case $name " "$0" || echo "not checked here: golden_$name (no case for it in $0)"
  done
fi
[ "$failed" -eq 0 ]
