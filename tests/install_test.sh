#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds a consumer and a shared object against
# it, once through find_package and once through pkg-config; compiles the README's
# embedding example with warnings as errors, and checks that the headers say they need
# C++20 below it.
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
  etc/bash_completion.d/tessarine share/zsh/site-functions/_tessarine include/runnerclient/client.h \
  include/runnerclient/json.h; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
# Each of the library's layers keeps its public headers in its own include/.
public_header() {
  local layer
  for layer in "" json/ errors/; do
    [[ -f $source/runnerclient/${layer}include/runnerclient/$1 ]] && return 0
  done
  return 1
}
for header in "$prefix"/include/runnerclient/*; do
  public_header "$(basename "$header")" || fail "$(basename "$header") is installed but is not a public header"
done
"$prefix/bin/tessarine" --version >/dev/null || fail "the installed tessarine does not run"

# Consumers are built with the compiler and flags of the build (libc++ or libstdc++ alike).
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
compiler=$(cache CMAKE_CXX_COMPILER)
flags=$(cache CMAKE_CXX_FLAGS)

cmake -S "$source/tests/install" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/cmake" >"$scratch/cmake.log" 2>&1 || {
  cat "$scratch/cmake.log"
  fail "a consumer or a shared object does not build against the installed package"
}

pc_dir=$(dirname "$(find "$prefix" -name runnerclient.pc)")
# shellcheck disable=SC2046,SC2086 # both expand to several words
"$compiler" $flags -std=c++20 "$source/tests/install/consumer.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/consumer-pc"
# shellcheck disable=SC2046,SC2086 # both expand to several words
"$compiler" $flags -std=c++20 -shared -fPIC "$source/tests/install/plugin.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/plugin-pc.so" ||
  fail "the installed library cannot be linked into a shared object"

# The README's example, as a reader would copy it.
awk '/^## /{section=$0} section=="## Embedding the library" && /^```$/ && inside {exit} inside {print}
  section=="## Embedding the library" && /^```cpp$/ {inside=1}' "$source/README.md" >"$scratch/example.cpp"
[[ -s $scratch/example.cpp ]] || fail "README.md has no example under \"## Embedding the library\""
# shellcheck disable=SC2046,SC2086 # both expand to several words
"$compiler" $flags -std=c++20 -Wall -Wextra -Werror "$scratch/example.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/example" ||
  fail "the README's example does not compile cleanly"

# Below C++20 every header's first complaint is that it needs C++20.
for header in "$prefix"/include/runnerclient/*.h; do
  name=runnerclient/$(basename "$header")
  # shellcheck disable=SC2086 # the build's flags are several words
  if echo "#include <$name>" |
    "$compiler" $flags -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ - 2>"$scratch/cxx17.txt"; then
    fail "$name compiles as C++17"
  fi
  grep -m 1 'error:' "$scratch/cxx17.txt" | grep -q 'need C++20' ||
    fail "$name below C++20: $(grep -m 1 'error:' "$scratch/cxx17.txt")"
done

expect() {  # expect STATUS OUTPUT COMMAND...
  local want_status=$1 want=$2 got status=0
  shift 2
  got=$("$@") || status=$?
  [[ $got == "$want" && $status == "$want_status" ]] ||
    fail "$*: got \"$got\" and status $status, want \"$want\" and status $want_status"
}
for consumer in "$scratch/cmake/consumer" "$scratch/consumer-pc"; do
  expect 0 "socket: /tmp/runner.sock" env RUNNER_SOCKET=/tmp/runner.sock "$consumer"
  expect 1 "error: socket path required: set Options.SocketPath or RUNNER_SOCKET environment variable" \
    env -u RUNNER_SOCKET "$consumer"
done

# The README's example reaches the runner that RUNNER_SOCKET names.
runner=$("$build/tools/devrunner/devrunner" --socket "$scratch/runner.sock" --detach 2>"$scratch/runner.log") ||
  fail "devrunner did not start: $(cat "$scratch/runner.log")"
trap 'kill "$runner"; rm -rf "$scratch"' EXIT
expect 0 "started" env RUNNER_SOCKET="$scratch/runner.sock" "$scratch/example"

# The README's lines that let the shells find the completions under a prefix of one's own.
readme_line() {  # readme_line START: the README's line that starts so, PREFIX made this one
  local line
  line=$(grep -m 1 "^$1" "$source/README.md") || {
    echo "FAIL: README.md has no line starting \"$1\"" >&2
    return 1
  }
  echo "${line//PREFIX/$prefix}"
}
bash_line=$(readme_line "export XDG_DATA_DIRS=")
zsh_line=$(readme_line "fpath=(")
bash_completion=$(pkg-config --variable=datadir bash-completion)/bash-completion/bash_completion
[[ -f $bash_completion ]] || fail "the test needs bash-completion, which pkg-config does not find"
# Each shell must take the file installed here, not one installed elsewhere before.
expect 0 "$prefix/share/bash-completion/completions/tessarine" env -u BASH_COMPLETION_USER_DIR \
  XDG_DATA_HOME="$scratch/none" bash -c "source \"\$0\" && $bash_line &&
    __load_completion tessarine && complete -p tessarine >/dev/null && shopt -s extdebug &&
    set -- \$(declare -F _tessarine) && echo \"\$3\"" "$bash_completion"
expect 0 "_tessarine $prefix/share/zsh/site-functions/_tessarine" zsh -f -c "$zsh_line &&
  autoload -U compinit && compinit -u -D && files=(\$^fpath/_tessarine(N)) &&
  print -r -- \$_comps[tessarine] \$files[1]"
echo "install: 1 passed, 0 failed"
