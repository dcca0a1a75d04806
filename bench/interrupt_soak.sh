#!/usr/bin/env bash
# Interrupts golden_vell N times while every test is inside a sleeping tool,
# with SIGINT, SIGTERM and SIGHUP in turn, and counts what was left behind:
# homes in the temporary folder and tool processes still alive. Both must
# stay 0; the exit status must be 128 + the signal.
#   BUILD=build bench/interrupt_soak.sh [N]
set -u
cd "$(dirname "$0")/.."
build=${BUILD:-build}
n=${1:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool="$work/tool"
cat > "$tool" <<'SH'
#!/bin/sh
echo $$ > "$PID_DIR/$$"
exec sleep 30
SH
chmod +x "$tool"
signals=(INT TERM HUP)
homes_left=0 tools_left=0 wrong_status=0
for ((i = 0; i < n; i++)); do
  sig=${signals[i % 3]}
  mkdir -p "$work/tmp" "$work/pids"
  TMPDIR="$work/tmp" PID_DIR="$work/pids" VELL_BINARY="$tool" \
    setsid env --default-signal=INT,TERM,HUP "$build/golden_vell" --test-threads 9 \
      >/dev/null 2>&1 &
  pid=$!
  # (Started with default signal handling: a background job of a script
  # would otherwise inherit SIGINT ignored.) Wait until all nine tools run (or a bound passes), then interrupt.
  for ((w = 0; w < 500; w++)); do
    [ "$(ls "$work/pids" | wc -l)" -ge 9 ] && break
    sleep 0.01
  done
  kill -s "$sig" "$pid"
  wait "$pid"
  status=$?
  expected=$((128 + $(kill -l "$sig")))
  [ "$status" -eq "$expected" ] || wrong_status=$((wrong_status + 1))
  sleep 0.05
  homes_left=$((homes_left + $(ls "$work/tmp" | wc -l)))
  # A killed grandchild (the tool under a bash pipeline) may stay a zombie
  # until init reaps it: dead, not left running.
  for p in $(ls "$work/pids"); do
    state=$(ps -o stat= -p "$p" 2>/dev/null)
    if [ -n "$state" ] && [ "${state:0:1}" != Z ]; then
      tools_left=$((tools_left + 1))
      kill -9 "$p"
    fi
  done
  rm -rf "$work/tmp" "$work/pids"
done
echo "interrupted runs: $n  homes left: $homes_left  tools left: $tools_left  wrong status: $wrong_status"
