#!/usr/bin/env bash
# The Debian packages the project's commands need, kept in this one place:
# `make test`, `make fuzz` and CI all ask here.
#
#   tools/install-deps.sh [--check] GROUP...
#
# Groups: test (build and run every self-test), fuzz (the libFuzzer targets).
# Packages already installed are left alone. The missing ones are installed
# with apt-get when this runs as root; otherwise, or with --check, they are
# named with the command that installs them, and the exit status is 1.
# Without dpkg (not a Debian system) nothing can be told, and nothing is said.
set -euo pipefail

build=(cmake ninja-build g++ make)
test=("${build[@]}" libgtest-dev jq libxml2-utils ncurses-bin bash python3-junitparser git)
fuzz=("${build[@]}" clang-16 libclang-rt-16-dev)

check_only=false
if [ "${1-}" = --check ]; then
  check_only=true
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: tools/install-deps.sh [--check] test|fuzz..." >&2
  exit 2
fi

wanted=()
uses=()
for group in "$@"; do
  case "$group" in
    test) wanted+=("${test[@]}"); uses+=("the self-tests (make test)") ;;
    fuzz) wanted+=("${fuzz[@]}"); uses+=("the fuzz targets (make fuzz)") ;;
    *) echo "tools/install-deps.sh: unknown group '$group' (test, fuzz)" >&2; exit 2 ;;
  esac
done

command -v dpkg-query >/dev/null 2>&1 || exit 0

# One query for all of them; a package dpkg never heard of prints nothing.
installed=" $(dpkg-query -W -f='${Package}=${db:Status-Status} ' "${wanted[@]}" 2>/dev/null || true)"
missing=()
for p in "${wanted[@]}"; do
  case "$installed" in
    *" $p=installed "*) ;;
    *) case " ${missing[*]-} " in *" $p "*) ;; *) missing+=("$p") ;; esac ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if ! $check_only && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  "${install[@]}"
  exit 0
fi

{
  uses_text="${uses[0]}"
  [ ${#uses[@]} -gt 1 ] && uses_text="${uses[*]:0:${#uses[@]}-1} and ${uses[-1]}"
  echo "error: $uses_text need these Debian packages, not installed here: ${missing[*]}"
  echo "install them as root with:"
  echo "  apt-get update && ${install[*]}"
} >&2
exit 1
