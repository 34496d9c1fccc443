#!/usr/bin/env bash
# Runs the README's shell blocks as a reader pastes them after `tools/tour`: each in a
# fresh shell, from a directory laid out like the repository root, where build-tour/ is
# the build under test and examples/ the source tree's. A reader expects every line to
# work, so every line must succeed (errexit and pipefail). The function that "Scripting"
# shows is run against a table of runner answers.
# usage: readme_test.sh BUILD_DIR SOURCE_DIR [ROUNDS]   (ROUNDS pastes of each, default 1)
set -uo pipefail
build=$(cd "$1" && pwd) || exit 1
source=$(cd "$2" && pwd) || exit 1
rounds=${3:-1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/root"
ln -s "$build" "$scratch/root/build-tour"
ln -s "$source/examples" "$scratch/root/examples"

passed=0
failed=0

# The ```sh blocks under the heading "## TITLE", in order.
blocks_under() {
  awk -v heading="## $1" '/^## / {section = $0}
    section == heading && /^```$/ {inside = 0}
    inside {print}
    section == heading && /^```sh$/ {inside = 1}' "$source/README.md"
}

for section in "Try it by hand" "Testing scripts"; do
  blocks_under "$section" >"$scratch/block.sh"
  if [[ ! -s $scratch/block.sh ]]; then
    failed=$((failed + 1))
    echo "FAIL: README.md has no shell block under \"## $section\""
    continue
  fi
  for ((round = 1; round <= rounds; round++)); do
    if (cd "$scratch/root" && bash -e -o pipefail "$scratch/block.sh") >"$scratch/log" 2>&1; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAIL: \"$section\", paste $round:"
      sed 's/^/  /' "$scratch/log"
    fi
  done
done

# The "Scripting" section's function, as a script would source it, against one runner
# whose scenario each case switches.
blocks_under "Scripting" >"$scratch/scripting.sh"
printf '{}\n' >"$scratch/s.json"
if ! runner=$("$build/tools/devrunner/devrunner" --socket "$scratch/runner.sock" --scenario "$scratch/s.json" \
  --detach 2>"$scratch/runner.log"); then
  cat "$scratch/runner.log"
  exit 1
fi
trap 'kill "$runner"; rm -rf "$scratch"' EXIT

# case NAME SOCKET STEP STATUS OUTPUT: start_update against the runner answering
# startUpdate with STEP, or against SOCKET where nothing listens.
case_of_start_update() {
  local got status=0
  printf '{"methods": {"startUpdate": [%s]}}\n' "$3" >"$scratch/s.json"
  kill -HUP "$runner"
  got=$(PATH="$build/cmd/tessarine:$PATH" RUNNER_SOCKET=$2 \
    bash -c 'source "$0" && start_update api-server' "$scratch/scripting.sh" 2>"$scratch/err") || status=$?
  if [[ $status == "$4" && $got == "$5" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: start_update, $1: status $status and \"$got\", want $4 and \"$5\"; $(cat "$scratch/err")"
  fi
}
socket=$scratch/runner.sock
case_of_start_update "started" "$socket" '{"answer": {"state": "running"}}' 0 '{"state":"running"}'
case_of_start_update "refused, retryable" "$socket" \
  '{"refuse": {"code": "update_in_progress", "message": "busy", "retryable": true}}' 1 \
  "update_in_progress retryable=true"
case_of_start_update "refused" "$socket" '{"refuse": {"code": "up_to_date", "message": "at 2.5.0"}}' 1 \
  "up_to_date retryable=false"
case_of_start_update "closed after the request" "$socket" '{"close": "after_request"}' 2 ""
case_of_start_update "no runner" "$scratch/nowhere.sock" '{"demo": true}' 2 ""

echo "$passed passed, $failed failed"
((failed == 0))
