#!/usr/bin/env bash
# From a fresh install prefix, a C program, a Python script and the tool each start and
# stop a component of the installed devrunner: the C example built with -std=c99 -Wall -Wextra -Werror
# against the installed shared library through pkg-config, the Python example through
# the package that pip installs offline into a virtual environment, and the installed
# tessarine. The runner's journal shows each client's requests.
# usage: install_clients_test.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$1
source=$2
python=$3
# shellcheck source=tests/support/scratch_with_runner.sh
. "$(dirname "$0")/support/scratch_with_runner.sh"
prefix=$scratch/prefix
socket=$scratch/runner.sock

cmake --install "$build" --prefix "$prefix" >/dev/null
pc_dir=$(dirname "$(find "$prefix" -name runnerclient-shared.pc)")
libdir=$(dirname "$pc_dir")
if [[ $(uname -s) == Darwin ]]; then library=$libdir/librunnerclient.1.dylib; else library=$libdir/librunnerclient.so.1; fi
[[ -f $library ]] || fail "$library is not installed"

compiler=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
# shellcheck disable=SC2046 # pkg-config prints several words
"$compiler" -std=c99 -Wall -Wextra -Werror "$source/examples/start-stop-component.c" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient-shared) -o "$scratch/start-stop-component" ||
  fail "examples/start-stop-component.c does not compile cleanly as C99"

# The interpreter's own pip, setuptools and wheel serve the environment: making it with
# a pip of its own would take seconds more.
"$python" -m venv --system-site-packages --without-pip "$scratch/venv"
# pip builds in the tree it is given; the version comes from the CMakeLists.txt above it.
cp -R "$source/python" "$scratch/python"
cp "$source/CMakeLists.txt" "$scratch/CMakeLists.txt"
env -u PYTHONPATH "$scratch/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation \
  "$scratch/python" || fail "pip cannot install the package offline"
[[ -n $(find "$scratch/venv" -path '*/site-packages/runnerclient/py.typed') ]] || fail "py.typed is not installed"
# Every copy of the version says the project's.
versions="$(env -u PYTHONPATH "$scratch/venv/bin/python" -c 'import runnerclient; print(runnerclient.__version__)') \
$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion runnerclient-shared) \
$("$prefix/bin/tessarine" --version | cut -d ' ' -f 2)"
want_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ $versions == "$want_version $want_version $want_version" ]] ||
  fail "Python, pkg-config and tessarine say \"$versions\", not the project's $want_version"

runner=$("$prefix/bin/devrunner" --socket "$socket" --journal "$scratch/journal.jsonl" --detach \
  2>"$scratch/runner.log") || fail "the installed devrunner did not start: $(cat "$scratch/runner.log")"

expect_states() {  # expect_states CLIENT OUTPUT: started, then stopped
  [[ $2 == *'"state":"running"'*$'\n'*'"state":"stopped"'* ]] || fail "$1 printed: $2"
}
expect_states "the C example" "$(cd "$scratch" && RUNNER_SOCKET=$socket LD_LIBRARY_PATH=$libdir ./start-stop-component web-ui)"
expect_states "the Python example" "$(cd "$scratch" && env -u PYTHONPATH RUNNER_SOCKET="$socket" \
  RUNNERCLIENT_LIBRARY="$library" venv/bin/python "$source/examples/start-stop-component.py" web-ui)"
expect_states "tessarine" "$("$prefix/bin/tessarine" --socket "$socket" --compact start --id web-ui &&
  "$prefix/bin/tessarine" --socket "$socket" --compact stop --id web-ui)"

methods=$(sed 's/.*"method":"\([^"]*\)".*"id":"\([^"]*\)".*/\1 \2/' "$scratch/journal.jsonl" | tr '\n' ,)
want="startComponent web-ui,stopComponent web-ui,"
[[ $methods == "$want$want$want" ]] || fail "the runner's journal holds $methods"
echo "install_clients: 1 passed, 0 failed"
