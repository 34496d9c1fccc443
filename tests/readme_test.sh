#!/usr/bin/env bash
# Runs the README's shell blocks as a reader pastes them after `tools/tour`: each in a
# fresh shell, from a directory laid out like the repository root, where build-tour/ is
# the build under test and examples/ the source tree's. A reader expects every line to
# work, so every line must succeed (errexit and pipefail).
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

echo "$passed passed, $failed failed"
((failed == 0))
