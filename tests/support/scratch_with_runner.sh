# Sourced by tests that run a detached devrunner: a scratch directory, removed at the end
# together with the runner whose process id the test puts in $runner, and fail.
scratch=$(mktemp -d)
runner=
cleanup() {
  if [[ -n $runner ]]; then kill "$runner"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}
