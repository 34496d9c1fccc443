#!/usr/bin/env bash
# The wheel that tools/make-wheel makes from this build's shared library: two runs give
# the same bytes, pip installs it offline into a fresh virtual environment, and the
# package's own example starts and stops a component of this build's devrunner with the
# library from inside the wheel, no RUNNERCLIENT_LIBRARY or library path set.
# usage: wheel_test.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$1
source=$2
python=$3
# shellcheck source=tests/support/scratch_with_runner.sh
. "$(dirname "$0")/support/scratch_with_runner.sh"
socket=$scratch/runner.sock

mkdir "$scratch/first" "$scratch/second"
for run in first second; do
  wheel=$("$python" "$source/tools/make-wheel" "manylinux_2_28_$(uname -m)" \
    "$build/runnerclient/librunnerclient.so.1" "$scratch/$run")
done
cmp "$scratch/first/$(basename "$wheel")" "$wheel" || fail "two wheels from one library differ"

# The interpreter's own pip serves the environment, which sees nothing else of the system's.
"$python" -m venv --without-pip "$scratch/venv"
pip_path=$("$python" -c 'import os, pip; print(os.path.dirname(os.path.dirname(pip.__file__)))')
env -u PYTHONPATH PYTHONPATH="$pip_path" "$scratch/venv/bin/python" -m pip install --quiet --no-index \
  --no-deps "$wheel" || fail "pip cannot install $(basename "$wheel") offline"

runner=$("$build/tools/devrunner/devrunner" --socket "$socket" --detach 2>"$scratch/runner.log") ||
  fail "devrunner did not start: $(cat "$scratch/runner.log")"
output=$(cd "$scratch" && env -u PYTHONPATH -u RUNNERCLIENT_LIBRARY -u LD_LIBRARY_PATH RUNNER_SOCKET="$socket" \
  venv/bin/python "$source/examples/start-stop-component.py" web-ui 2>&1) || fail "the example failed: $output"
[[ $output == *'"state":"running"'*$'\n'*'"state":"stopped"'* ]] || fail "the example printed: $output"
echo "wheel: 1 passed, 0 failed"
