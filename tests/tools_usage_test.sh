#!/usr/bin/env bash
# Every script in tools/ answers --help and -h with its usage on standard output and
# status 0, and refuses an argument it does not know with its usage on standard error and
# status 2, before doing anything: each runs from a copy of tools/ whose PATH has commands
# that only note they ran, and the copy must stay as it was.
# usage: tools_usage_test.sh SOURCE_DIR
set -uo pipefail
source=$(cd "$1" && pwd) || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# What the scripts run first: building, testing, fetching, archiving.
mkdir "$scratch/bin"
for command in cmake ctest ninja git npm shellcheck clang++ tar gzip sha256sum llvm-objdump; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\nexit 1\n' "$command" "$scratch" >"$scratch/bin/$command"
  chmod +x "$scratch/bin/$command"
done

passed=0
failed=0
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

# expect SCRIPT STATUS STREAM ARGS...: the status, and the usage alone on STREAM.
expect() {
  local script=$1 want_status=$2 stream=$3 status=0 other=err
  shift 3
  [[ $stream == err ]] && other=out
  rm -rf "$scratch/repo" "$scratch/ran"
  mkdir "$scratch/repo"
  cp -R "$source/tools" "$scratch/repo/tools"
  (cd "$scratch/repo" && find . | sort) >"$scratch/before"
  (cd "$scratch/repo" && PATH="$scratch/bin:$PATH" "tools/$script" "$@") >"$scratch/out" 2>"$scratch/err" ||
    status=$?
  if [[ $status != "$want_status" ]]; then
    fail "tools/$script $*: status $status, want $want_status: $(cat "$scratch/out" "$scratch/err")"
  elif [[ -e $scratch/ran ]]; then
    fail "tools/$script $*: ran $(cat "$scratch/ran")"
  elif ! (cd "$scratch/repo" && find . | sort) | cmp -s - "$scratch/before"; then
    fail "tools/$script $*: changed files"
  elif [[ $(head -n 1 "$scratch/$stream") != "usage: tools/$script"* || -s $scratch/$other ]]; then
    fail "tools/$script $*: no usage on standard $stream alone: $(cat "$scratch/out" "$scratch/err")"
  else
    passed=$((passed + 1))
  fi
}

# Every executable file in tools/, so that a new script is never missed.
scripts=0
for path in "$source"/tools/*; do
  [[ -f $path && -x $path ]] || continue
  scripts=$((scripts + 1))
  script=$(basename "$path")
  expect "$script" 0 out --help
  expect "$script" 0 out -h
  expect "$script" 2 err --no-such-option
  expect "$script" 2 err --no-such-option --help
done
((scripts > 0)) || fail "no scripts in $source/tools"

# Words a script with positional arguments must not take for one it knows.
expect check 2 err everything
expect check 2 err quick extra
expect fuzz 2 err 10s
expect fuzz 2 err 10 20
expect fetch-zig 2 err one two
expect release 2 err quick
expect tour 2 err now
expect check-macos-binaries 2 err 13.3
expect check-glibc-floor 2 err 2.28
expect make-wheel 2 err manylinux_2_28_x86_64 library

echo "$passed passed, $failed failed"
((failed == 0))
