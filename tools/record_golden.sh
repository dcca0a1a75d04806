#!/usr/bin/env bash
# Records the golden files from a tool: runs each case in a fresh home,
# as the suite does, and writes tests/golden/vell/<case>.exitcode and
# list_empty.stdout. Usage: tools/record_golden.sh [path-to-vell]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/target/debug/vell}
out=$root/tests/golden/vell
mkdir -p "$out"

# Runs the tool in a new home; prints nothing, leaves the status in $status.
run_case() {
  local name=$1 input=$2; shift 2
  local home; home=$(mktemp -d)
  mkdir -p "$home/.mivra"
  printf '{"env":{"VELL":"%s","LIVE":"%s live"},"hooks":{}}' "$tool" "$tool" >"$home/.mivra/settings.json"
  if [ "$name" = deliver ]; then
    HOME=$home USERPROFILE=$home KIV_HOME=$home/.kiv VELL=$tool LIVE="$tool live" \
      "$tool" setup recvr </dev/null >/dev/null 2>&1 || true
  fi
  set +e
  printf '%s' "$input" | HOME=$home USERPROFILE=$home KIV_HOME=$home/.kiv VELL=$tool \
    LIVE="$tool live" "$tool" "$@" >"$home/.stdout" 2>/dev/null
  status=$?
  set -e
  [ "$name" = list_empty ] && cp "$home/.stdout" "$out/list_empty.stdout"
  rm -rf "$home"
  echo "$status" >"$out/$name.exitcode"
  echo "$name: $status"
}

run_case cleanup_session_empty '' cleanup-session
run_case deliver $'hello world\n' deliver recvr senderid
run_case deliver_no_target $'msg\n' deliver nosuchid fromid
run_case list_empty '' list
run_case session_resume_empty '' session-resume
run_case setup '' setup testid
run_case stop_all '' stop --all
run_case stop_nonexistent '' stop nosuchid
run_case unknown_cmd '' foobar
