#!/usr/bin/env bash
# Checks the bash completion: usage: completion_test.sh SOURCE_DIR
set -u
source "${1:-.}/completions/tessarine.bash"

passed=0
failed=0

# expect "WORDS TYPED SO FAR" "EXPECTED REPLIES": the last word is the one completed.
expect() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tessarine
  local got="${COMPREPLY[*]}"
  if [[ $got == "$2" ]]; then
    ((passed++))
  else
    ((failed++))
    echo "FAIL: \"$1\": got \"$got\", want \"$2\""
  fi
}

expect "tessarine st" "status start stop start-update start-all"
expect "tessarine --" "--socket --timeout --client-version --raw --compact --version"
expect "tessarine --raw --compact re" "restart reload remove"
expect "tessarine --socket /tmp/r.sock --timeout 2s pi" "ping"
expect "tessarine --socket = /tmp/r.sock ca" "cancel-update call"
expect "tessarine --raw = true ping" "ping"
expect "tessarine -- che" "check-updates check-deprecated"
expect "tessarine --timeout " ""
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/runner.sock"
expect "tessarine --socket $scratch/run" "$scratch/runner.sock"
expect "tessarine start -" "--id"
expect "tessarine remove --" "--id"
expect "tessarine stop --" "--id --reason"
expect "tessarine restart --id api-server --" "--id --reason"
expect "tessarine reload -" "--id --reason"
expect "tessarine start-update --" "--component-id"
expect "tessarine set-auth-token --" "--token"
expect "tessarine call --" "--method --params"
expect "tessarine call --method startU" "startUpdate"
expect "tessarine call --method = get" "getStatus getUpdateStatus getAuthToken"
expect "tessarine stop --id " ""
expect "tessarine ping --" ""
expect "tessarine help up" "update-all update-status"
expect "tessarine help he" ""
expect "tessarine help stop " ""
expect "tessarine --compact help c" "check-updates cancel-update check-deprecated call"

echo "$passed passed, $failed failed"
((failed == 0))
