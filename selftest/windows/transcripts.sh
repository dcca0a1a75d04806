#!/usr/bin/env bash
# Whole transcripts of golden_vell.exe under Wine: stdout, stderr, exit
# status (and the log file where one is written), compared byte for byte
# with the files in expected/ and with the Linux build running the same
# arguments. Only thread ids and times are masked. A run whose report
# follows from the whole table (the listing, a run of every test) has no
# expected file: it is compared with the Linux build alone, so that a new
# golden test changes no file here. In an expected file, @FILTERED:k@ is
# the count a run that selected k tests reports as filtered out.
#
# Usage: transcripts.sh WINE WINDOWS_BUILD LINUX_BUILD SCRATCH
# Run from the project root, with WINEPREFIX set up and no bash on the
# Windows search path (the two shell-form tests must fail to start).
set -uo pipefail
wine=$1 winbuild=$2 linbuild=$3 scratch=$4
here=$(dirname "$0")
expected_dir=$here/expected

# The program name as Windows hands it over: the full DOS path of the file.
winexe="Z:$(cd "$winbuild" && pwd)\\golden_vell.exe"
winexe=${winexe//\//\\}
linexe=$linbuild/golden_vell
# On Linux a search path with no bash, as on Windows.
no_bash=PATH=/nonexistent
winlog="Z:${scratch//\//\\}\\win.log"
# A log file in a folder that does not exist.
winmissing="Z:${scratch//\//\\}\\missing\\x.log"

# The suite's size, from the Linux build's own listing.
total=$("$linexe" --list | grep -c ': test$')

failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

# transcript <file> <status> <stdout file> <stderr file> [<log file>]
transcript() {
  {
    printf 'status: %s\n--- stdout\n' "$2"
    cat "$3"
    printf -- '--- stderr\n'
    cat "$4"
    if [ -n "${5:-}" ]; then
      printf -- '--- logfile\n'
      cat "$5"
    fi
  } >"$1"
}

# The stand-in as the tool, in a folder whose name needs quoting.
mkdir -p "$scratch/tool dir"
cp "$winbuild/selftest/standin_vell.exe" "$scratch/tool dir/vell.exe"
standin="Z:${scratch//\//\\}\\tool dir\\vell.exe"
root="Z:$(pwd)"
root=${root//\//\\}

# Thread ids and times vary from run to run; so do the homes, the
# stand-in's folder, the project root and the search path of the prefix;
# positions in the suite's source move with every edit of it.
mask() {
  TOOL_WIN=$standin TOOL_SLASH=${standin//\\//} ROOT=$root perl -pe '
    s/(thread \x27[^\x27]*\x27) \(\d+\)/$1 (TID)/g;
    s/(golden_vell\.cpp):\d+:\d+:/$1:<pos>:/g;
    s/"start_line": \d+, "start_col": \d+, "end_line": \d+, "end_col": \d+/<span>/g;
    s/finished in \d+\.\d\ds/finished in T/g;
    s/"exec_time": [0-9.]+/"exec_time": T/g;
    s/ time="[0-9.]+"/ time="T"/g;
    s/\Q$ENV{TOOL_WIN}\E/\@TOOL\@/g;
    s/\Q$ENV{TOOL_SLASH}\E/\@TOOL\@/g;
    s/\Q$ENV{ROOT}\E(?=\\tests\/golden)/\@ROOT\@/g;
    s/[A-Z]:\\[^ \x27\n]*\\golden_vell\.[0-9a-f]+\.[0-9a-f]+\.[0-9a-f]+/\@HOME\@/g;
    s/PATH=[^\n]*/PATH=\@PATH\@/g;
  ' "$1" >"$1.masked"
}

# What a Linux transcript turns into on Windows: the program name, the
# separator in source paths (doubled inside JSON strings) and the text of
# os error 2.
linux_to_windows() {
  FROM=$linexe TO=$winexe perl -pe '
    s/^Usage: \Q$ENV{FROM}\E /Usage: $ENV{TO} /;
    if (/^\{ /) { s{tests/golden_vell\.cpp}{tests\\\\golden_vell.cpp}g }
    else { s{tests/golden_vell\.cpp}{tests\\golden_vell.cpp}g }
    s/(os error 2 \[not found\]: )No such file or directory/$1File not found./g;
  ' "$1" >"$1.windows"
}

# case <name> <same-as-linux: yes|no> <env...> -- <args...>
# Arguments may hold @LOG@, replaced by the log file path of each side, and
# @MISSING@, a path in a folder that does not exist.
case_() {
  local name=$1 compare=$2
  shift 2
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local winargs=() linargs=() uses_log=no
  for a in "$@"; do
    [ "$a" = @LOG@ ] && uses_log=yes
    local w=${a//@MISSING@/"$winmissing"} l=${a//@MISSING@/"$scratch/missing/x.log"}
    winargs+=("${w//@LOG@/"$winlog"}")
    linargs+=("${l//@LOG@/"$scratch/lin.log"}")
  done
  rm -f "$scratch/win.log" "$scratch/lin.log"

  local status=0
  env "${envs[@]}" "$wine" "$winbuild/golden_vell.exe" "${winargs[@]}" \
    >"$scratch/w.out" 2>"$scratch/w.err" || status=$?
  local logs=()
  [ "$uses_log" = yes ] && logs=("$scratch/win.log")
  transcript "$scratch/$name.win" "$status" "$scratch/w.out" "$scratch/w.err" "${logs[@]}"

  # Reports and logs are the same bytes as on Linux: no line ending added.
  if grep -q $'\r' "$scratch/$name.win"; then
    fail "$name: carriage return in the Windows output"
  fi

  mask "$scratch/$name.win"
  if [ -f "$expected_dir/$name" ]; then
    FROM=@PROGRAM@ TO=$winexe TOTAL=$total perl -pe '
      s/\Q$ENV{FROM}\E/$ENV{TO}/g;
      s/\@FILTERED:(\d+)\@/$ENV{TOTAL} - $1/ge;
    ' "$expected_dir/$name" >"$scratch/$name.expected"
    if cmp -s "$scratch/$name.expected" "$scratch/$name.win.masked"; then
      echo "ok: $name (Windows, as expected)"
    else
      fail "$name (Windows, as expected)"
      diff -u "$scratch/$name.expected" "$scratch/$name.win.masked" | head -n 40
    fi
  elif [ "$compare" != yes ]; then
    fail "$name: no expected file and no Linux run to compare with"
  fi

  [ "$compare" = yes ] || return 0
  status=0
  env "${envs[@]}" "$no_bash" "$linexe" "${linargs[@]}" \
    >"$scratch/l.out" 2>"$scratch/l.err" || status=$?
  logs=()
  [ "$uses_log" = yes ] && logs=("$scratch/lin.log")
  transcript "$scratch/$name.lin" "$status" "$scratch/l.out" "$scratch/l.err" "${logs[@]}"
  mask "$scratch/$name.lin"
  linux_to_windows "$scratch/$name.lin.masked"
  if cmp -s "$scratch/$name.lin.masked.windows" "$scratch/$name.win.masked"; then
    echo "ok: $name (Windows agrees with Linux)"
  else
    fail "$name (Windows agrees with Linux)"
    diff -u "$scratch/$name.lin.masked.windows" "$scratch/$name.win.masked" | head -n 40
  fi
}

nightly=TEST_UNSTABLE_OVERRIDE=1

case_ help yes -- --help
case_ refuse_unknown_option yes -- --bogus
case_ refuse_zero_threads yes -- --test-threads 0
case_ refuse_json_without_unstable yes -- --format json
case_ refuse_color_value yes -- --color maybe
# These four follow from the whole table: no expected file, Linux alone.
case_ list yes -- --list
case_ list_json yes "$nightly" -- -Z unstable-options --format json --list
case_ serial_direct_form yes -- --test-threads 1 --skip deliver
case_ serial_shell_form_fails yes -- --test-threads 1
case_ json_run yes "$nightly" -- \
  -Z unstable-options --format json --test-threads 1 golden_setup golden_deliver_no_target
case_ junit_run yes "$nightly" -- \
  -Z unstable-options --format junit --test-threads 1 golden_setup golden_deliver_no_target
if xmllint --noout "$scratch/w.out"; then
  echo "ok: junit_run (Windows document well formed)"
else
  fail "junit_run (Windows document well formed)"
fi
case_ logfile yes -- --logfile @LOG@ --test-threads 1 golden_setup golden_deliver
# A missing folder is "path not found" (3) on Windows, not error 2 as on Linux.
case_ logfile_cannot_create no -- --logfile @MISSING@ golden_setup

# A crash is an unhandled exception's status: never recorded (nothing is
# written to the project's golden files), and named when explained, with
# the command line the tool received.
crash=(VELL_BINARY="$standin" STANDIN_KILL=SEGV)
case_ update_refuses_a_crash no "${crash[@]}" GOLDEN_UPDATE=1 -- golden_stop_all
case_ explain_names_the_exception no "${crash[@]}" GOLDEN_EXPLAIN=1 -- golden_stop_all
# Without bash: the start failure explained, with the shell form's line.
case_ explain_a_start_failure no VELL_BINARY="$standin" GOLDEN_EXPLAIN=1 -- golden_deliver_no_target
case_ explain_a_missing_tool no 'VELL_BINARY=Z:\no such dir\vell' GOLDEN_EXPLAIN=1 -- golden_setup

if [ "$failures" -ne 0 ]; then
  echo "transcripts: $failures failed"
  exit 1
fi
