#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds a consumer against it, once through
# find_package and once through pkg-config.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
  echo "FAIL: $*"
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/tessarine share/man/man1/tessarine.1 share/bash-completion/completions/tessarine \
  share/zsh/site-functions/_tessarine include/runnerclient/client.h include/runnerclient/json.h; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
for header in "$prefix"/include/runnerclient/*; do
  [[ -f $source/runnerclient/include/runnerclient/$(basename "$header") ]] ||
    fail "$(basename "$header") is installed but is not a public header"
done
"$prefix/bin/tessarine" --version >/dev/null || fail "the installed tessarine does not run"

# Consumers are built with the compiler and flags of the build (libc++ or libstdc++ alike).
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
compiler=$(cache CMAKE_CXX_COMPILER)
flags=$(cache CMAKE_CXX_FLAGS)

cmake -S "$source/tests/install" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/cmake" >/dev/null

pc_dir=$(dirname "$(find "$prefix" -name runnerclient.pc)")
# shellcheck disable=SC2046,SC2086 # both expand to several words
"$compiler" $flags -std=c++20 "$source/tests/install/consumer.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/consumer-pc"

expect() {  # expect WANT COMMAND...
  local want=$1 got
  shift
  got=$("$@") || true
  [[ $got == "$want" ]] || fail "$*: got \"$got\", want \"$want\""
}
for consumer in "$scratch/cmake/consumer" "$scratch/consumer-pc"; do
  expect "socket: /tmp/runner.sock" env RUNNER_SOCKET=/tmp/runner.sock "$consumer"
  expect "error: socket path required: set Options.SocketPath or RUNNER_SOCKET environment variable" \
    env -u RUNNER_SOCKET "$consumer"
done
echo "install: 1 passed, 0 failed"
