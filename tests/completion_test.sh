#!/usr/bin/env bash
# Checks the bash completion: usage: completion_test.sh SOURCE_DIR
# Runs under the bash 3.2 that macOS ships as well.
set -u
completion=${1:-.}/completions/tessarine.bash
# shellcheck source=completions/tessarine.bash
source "$completion"

passed=0
failed=0
pass() { ((passed++)); }
fail() {
  ((failed++))
  echo "FAIL: $*"
}

# Records what the completion asks of readline; the real compopt works only while
# readline is completing.
compopt() { readline_options="$*"; }

# expect "WORDS TYPED SO FAR" "EXPECTED REPLIES": the last word is the one completed.
expect() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  readline_options=""
  _tessarine
  local got="${COMPREPLY[*]-}"
  if [[ $got == "$2" ]]; then
    pass
  else
    fail "\"$1\": got \"$got\", want \"$2\""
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
touch "$scratch/runner.sock" "$scratch/with space.sock"
mkdir "$scratch/sockets"
expect "tessarine --socket $scratch/run" "$scratch/runner.sock"

# Paths complete as file names, so readline puts a slash and no space after a directory,
# and a name with a space stays one reply.
expect_paths() {  # expect_paths "WORDS TYPED SO FAR" WANT
  expect "$1" "$2"
  [[ $readline_options == "-o filenames" ]] || fail "\"$1\": paths not completed as file names"
  ((${#COMPREPLY[@]} == 1)) || fail "\"$1\": ${#COMPREPLY[@]} replies, want 1"
}
expect_paths "tessarine --socket $scratch/so" "$scratch/sockets"
expect_paths "tessarine --socket = $scratch/so" "$scratch/sockets"
expect_paths "tessarine --socket $scratch/with" "$scratch/with space.sock"
expect "tessarine --timeout " ""
[[ $readline_options == "" ]] || fail "a duration is completed as a file name"

# Where bash has no compopt (3.2), the registration itself asks for file names.
registration() {  # registration [COMMAND...]: run before the completion is sourced
  bash -c "$* source \"\$0\" && complete -p tessarine" "$completion"
}
if [[ $(bash -c 'type -t compopt') == builtin ]]; then
  [[ $(registration) == "complete -F _tessarine tessarine" ]] || fail "registration with compopt: $(registration)"
fi
without_compopt="enable -n compopt 2>/dev/null;"
[[ $(registration "$without_compopt") == "complete -o filenames -F _tessarine tessarine" ]] ||
  fail "registration without compopt: $(registration "$without_compopt")"
expect "tessarine start -" "--id"
expect "tessarine remove --" "--id"
expect "tessarine stop --" "--id --reason"
# An option given is not offered again, however it was written, and options end where
# the tool stops reading them.
expect "tessarine stop --id w --" "--reason"
expect "tessarine restart --id api-server --" "--reason"
expect "tessarine stop -id w -" "--reason"
expect "tessarine stop --id = w --" "--reason"
expect "tessarine --raw stop --reason x --" "--id"
expect "tessarine stop --id w --reason x --" ""
expect "tessarine call --params {} --" "--method"
expect "tessarine stop w --" ""
expect "tessarine stop --id w -- --" ""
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
