#!/usr/bin/env bash
# Interrupts golden_vell N times for each thread count (2, 4 and 9) with
# SIGINT, SIGTERM, SIGHUP and SIGQUIT in turn, each at a random moment of
# the run: homes being made, tools starting and ending, tests finishing, the
# report being written. The tool leaves a process holding its output and
# detaches a daemon (setsid); a JUnit file is being written. Counts what was
# left behind: homes in the temporary folder, tool processes and daemons
# still running, temporary files beside the JUnit file. All must stay 0; the
# exit status must be 128 + the signal (or 0, for a run that ended first),
# and the old JUnit file must stay whole unless a run finished.
#   BUILD=build bench/interrupt_soak.sh [N]
set -u
cd "$(dirname "$0")/.."
build=${BUILD:-build}
n=${1:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool="$work/tool"
cat > "$tool" <<SH
#!/bin/bash
echo x > "\$PID_DIR/\$\$"
(exec sleep 30) & echo x > "\$PID_DIR/\$!"
setsid bash -c 'sleep 30 & echo x > "\$PID_DIR/\$!"' </dev/null >/dev/null 2>&1
sleep 0.\$((RANDOM % 3))
exec "$PWD/target/debug/vell" "\$@"
SH
chmod +x "$tool"
signals=(INT TERM HUP QUIT)
# How many of the noted processes still run (a zombie does not); with
# "end", they are ended too.
running() {
  local left=0
  for p in $(ls "$work/pids"); do
    state=$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null)
    if [ -n "$state" ] && [ "$state" != Z ]; then
      left=$((left + 1))
      [ "${1:-}" = end ] && kill -9 "$p" 2>/dev/null
    fi
  done
  echo "$left"
}
for threads in 2 4 9; do
  homes_left=0 tools_left=0 temps_left=0 wrong_status=0 broken_report=0 finished=0
  for ((i = 0; i < n; i++)); do
    sig=${signals[i % 4]}
    mkdir -p "$work/tmp" "$work/pids" "$work/out"
    echo old > "$work/out/report.xml"
    TMPDIR="$work/tmp" PID_DIR="$work/pids" VELL_BINARY="$tool" GOLDEN_LEAK_TIMEOUT_MS=50 \
      XML_OUTPUT_FILE="$work/out/report.xml" \
      setsid env --default-signal=INT,TERM,HUP,QUIT "$build/golden_vell" --test-threads "$threads" \
        >/dev/null 2>&1 &
    pid=$!
    # (Started with default signal handling: a background job of a script
    # would otherwise inherit SIGINT ignored.) A moment anywhere in the run.
    sleep "0.$(printf %03d $((RANDOM % 700)))"
    kill -s "$sig" "$pid" 2>/dev/null
    { wait "$pid"; } 2>/dev/null  # (no report of a death by signal)
    status=$?
    expected=$((128 + $(kill -l "$sig")))
    if [ "$status" -eq 0 ]; then
      finished=$((finished + 1))
      head -c 5 "$work/out/report.xml" | grep -q '<?xml' || broken_report=$((broken_report + 1))
    else
      [ "$status" -eq "$expected" ] || wrong_status=$((wrong_status + 1))
      [ "$(cat "$work/out/report.xml")" = old ] || broken_report=$((broken_report + 1))
    fi
    homes_left=$((homes_left + $(ls -A "$work/tmp" | wc -l)))
    temps_left=$((temps_left + $(ls -A "$work/out" | grep -vc '^report\.xml$')))
    # A killed process may take a moment to be reaped.
    left=$(running)
    [ "$left" -gt 0 ] && sleep 0.5 && left=$(running end)
    tools_left=$((tools_left + left))
    rm -rf "$work/tmp" "$work/pids" "$work/out"
  done
  echo "threads: $threads  interrupted runs: $((n - finished)) (+$finished finished first)" \
       " homes left: $homes_left  tools left: $tools_left  temporary files left: $temps_left" \
       " wrong status: $wrong_status  broken report: $broken_report"
done
