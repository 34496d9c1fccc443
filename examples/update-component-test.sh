#!/bin/bash
# Runs update-component.sh against devrunner, one scenario per case, and checks its
# exit status and what it asked the runner for. One runner serves every case: SIGHUP
# switches the scenario and the journal is emptied in between. The runner reloads before
# it serves the next client, so a case starts as soon as `kill -HUP` returns.
#
#   update-component-test.sh TESSARINE DEVRUNNER
set -u

if [ $# -ne 2 ]; then
  echo "usage: update-component-test.sh TESSARINE DEVRUNNER" >&2
  exit 2
fi
tessarine=$1
devrunner=$2
here=$(cd "$(dirname "$0")" && pwd) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/update-component-test.XXXXXX") || exit 1
socket=$work/runner.sock
scenario=$work/scenario.json
journal=$work/journal.jsonl
runner=

cleanup() {
  if [ -n "$runner" ]; then kill "$runner" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

use_scenario() {
  cp "$here/scenarios/$1.json" "$scenario" || exit 1
  kill -HUP "$runner" || exit 1
  : >"$journal"
}

# The methods of the journal's lines, in order, on one line.
journal_methods() {
  sed -n 's/^{"time":"[^"]*","method":"\([^"]*\)".*/\1/p' "$journal" | tr '\n' ' '
}

# check NAME STATUS METHODS [ERROR]: runs the script and compares its exit status, the
# methods it called and, where given, a part of its standard error.
check() {
  RUNNER_SOCKET=$socket TESSARINE=$tessarine UPDATE_PAUSE=0 \
    "$here/update-component.sh" api-server >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"
  methods=$(journal_methods)
  [ "$methods" = "$3" ] || fail "$1: called \"$methods\", expected \"$3\""
  if [ $# -ge 4 ] && ! grep -qF "$4" "$work/err"; then
    fail "$1: no \"$4\" in: $(cat "$work/err")"
  fi
  if ! grep -q '"params":{"component_id":"api-server"}' "$journal"; then
    fail "$1: the component was not asked for by name"
  fi
}

cp "$here/scenarios/success.json" "$scenario" || exit 1
# Returns once the runner listens, printing its process id.
if ! runner=$("$devrunner" --socket "$socket" --scenario "$scenario" --journal "$journal" \
  --detach 2>"$work/runner.err"); then
  cat "$work/runner.err" >&2
  exit 1
fi

use_scenario success
check success 0 "startUpdate getUpdateStatus getUpdateStatus "
grep -qF '"state":"completed"' "$work/out" || fail "success: no final status on standard output"

use_scenario retry
check "retryable refusal" 0 "startUpdate startUpdate getUpdateStatus "

use_scenario retry
UPDATE_ATTEMPTS=1 check "retryable refusal, one attempt" 3 "startUpdate " "gave up"

use_scenario refused
check "refusal" 1 "startUpdate " "up_to_date: api-server is already at version 2.5.0"

use_scenario stall
UPDATE_TIMEOUT=300ms check "stalled runner" 1 "startUpdate " "i/o timeout"

# The runner stops, even with the stalled request still waiting, and takes its socket away.
kill "$runner"
runner=
tries=0
while [ -e "$socket" ] && [ "$tries" -lt 100 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
[ ! -e "$socket" ] || fail "devrunner still listens after SIGTERM"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "all passed"
