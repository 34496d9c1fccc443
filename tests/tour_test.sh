#!/usr/bin/env bash
# tools/tour explains itself on --help, and refuses arguments it does not take, without
# building anything.
# usage: tour_test.sh SOURCE_DIR
set -uo pipefail
tour=$1/tools/tour
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A cmake that only says it was run: the tour builds with cmake first.
mkdir "$scratch/bin"
printf '#!/bin/sh\necho ran >>"%s/cmake-ran"\nexit 1\n' "$scratch" >"$scratch/bin/cmake"
chmod +x "$scratch/bin/cmake"

passed=0
failed=0
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

# expect STATUS STREAM ARGS...: the tour's exit status, and the usage on STREAM alone.
expect() {
  local want_status=$1 stream=$2 status=0
  shift 2
  rm -f "$scratch/cmake-ran"
  PATH="$scratch/bin:$PATH" "$tour" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  local other=err
  [[ $stream == err ]] && other=out
  if [[ $status != "$want_status" ]]; then
    fail "tour $*: status $status, want $want_status"
  elif [[ -e $scratch/cmake-ran ]]; then
    fail "tour $*: ran cmake"
  elif [[ $(head -n 1 "$scratch/$stream") != "usage: tools/tour" || -s $scratch/$other ]]; then
    fail "tour $*: no usage on standard $stream alone: $(cat "$scratch/out" "$scratch/err")"
  else
    passed=$((passed + 1))
  fi
}

expect 0 out --help
expect 0 out -h
expect 2 err --bogus
expect 2 err now

echo "$passed passed, $failed failed"
((failed == 0))
