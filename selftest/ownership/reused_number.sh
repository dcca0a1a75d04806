#!/usr/bin/env bash
# A process group number golden_vell once knew, given to a stranger: a run's
# first tool leaves a process holding its output, which ends by the test's
# end; then, outside golden_vell, an unrelated `setsid sleep` is made to take
# that very number (ns_last_pid, in a private pid namespace) before the run
# ends. golden_vell must leave the stranger alone.
#   reused_number.sh GOLDEN_VELL TOOL SCRATCH      (run as pid 1 of a new pid namespace)
# Prints "stranger alive" or "stranger killed", or "skipped: <why>".
set -u
suite=$1 tool=$2 d=$3
rm -rf "$d" && mkdir -p "$d/tmp"
cat >"$d/tool" <<SCRIPT
#!/bin/bash
if mkdir "$d/first" 2>/dev/null; then
    echo \$\$ >"$d/pgid"
    ( exec sleep 0.5 ) &
    exec "$tool" "\$@"
fi
if mkdir "$d/second" 2>/dev/null; then
    while [ ! -e "$d/go" ]; do :; done
fi
exec "$tool" "\$@"
SCRIPT
chmod +x "$d/tool"
VELL_BINARY=$d/tool TMPDIR=$d/tmp GOLDEN_LEAK_TIMEOUT_MS=100 \
    "$suite" --test-threads 1 >"$d/out" 2>&1 &
run=$!
while [ ! -e "$d/second" ]; do sleep 0.01; done
pgid=$(cat "$d/pgid")
for _ in $(seq 200); do [ -e "/proc/$pgid" ] || break; sleep 0.01; done
[ -e "/proc/$pgid" ] && { echo "skipped: the group's process still runs"; touch "$d/go"; wait; exit 0; }
echo $((pgid - 1)) >/proc/sys/kernel/ns_last_pid 2>/dev/null || { echo "skipped: ns_last_pid refused"; touch "$d/go"; wait; exit 0; }
setsid sleep 60 &
stranger=$!
touch "$d/go"
wait "$run"
if [ "$stranger" != "$pgid" ]; then
    echo "skipped: the stranger got $stranger, not $pgid"
elif [ "$(cut -d' ' -f3 "/proc/$stranger/stat" 2>/dev/null)" = S ]; then
    echo "stranger alive"
else
    echo "stranger killed"
fi
kill "$stranger" 2>/dev/null
wait 2>/dev/null
exit 0
