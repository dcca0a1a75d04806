#!/usr/bin/env bash
# By hand, against any build: each test's first tool run leaves a daemon of
# one hiding kind (selftest/standins/hiding_daemon.cpp), and every later tool
# run counts the daemons of earlier tests that still hold their lock, on one
# thread, so an earlier test has ended. Prints, per kind, how many outlived
# their test, then how many outlived the run.
#   hiding_repro.sh GOLDEN_VELL HIDING_DAEMON REAL_TOOL
set -u
suite=$1 daemon=$2 real=$3
for mode in perl setproctitle thread clone_parent unset_home elsewhere; do
    d=$(mktemp -d)
    cat >"$d/tool" <<SCRIPT
#!/bin/bash
me=\$(basename "\$HOME")
for f in "$d"/lock.*; do
    [ -e "\$f" ] && [ "\$f" != "$d/lock.\$me" ] || continue
    flock -n "\$f" true || echo "\$f" >>"$d/outlived"
done
[ -e "$d/lock.\$me" ] || "$daemon" $mode "$d/lock.\$me"
exec "$real" "\$@"
SCRIPT
    chmod +x "$d/tool"
    VELL_BINARY=$d/tool "$suite" --test-threads 1 >/dev/null 2>&1
    tests=$(ls "$d" | grep -c '^lock\.')
    outlived_test=$(sort -u "$d/outlived" 2>/dev/null | wc -l)
    outlived_run=0
    for f in "$d"/lock.*; do flock -n "$f" true || outlived_run=$((outlived_run + 1)); done
    echo "$mode: $outlived_test of $tests daemons outlived their test, $outlived_run outlived the run"
    rm -rf "$d"
done
