#!/usr/bin/env bash
# Re-records tests/golden/vell from a tool (default: target/debug/vell) by running the
# suite in update mode; build it first (make build). Usage: tools/record_golden.sh [path-to-vell]
exec env ${1:+"VELL_BINARY=$1"} GOLDEN_UPDATE=1 "$(dirname "$0")/../build/golden_vell" --test-threads 1
