#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds consumers against it, through
# find_package and through pkg-config, with the static and with the shared library;
# compiles the README's embedding example with warnings as errors, checks that the C++
# headers say they need C++20 below it and that the C interface's compile as C99 and as
# C++.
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
  include/runnerclient/json.h include/runnerclient/runnerclient.h; do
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
c_compiler=$(cache CMAKE_C_COMPILER)

cmake -S "$source/tests/install" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_COMPILER="$c_compiler" >/dev/null
cmake --build "$scratch/cmake" >/dev/null

pc_dir=$(dirname "$(find "$prefix" -name runnerclient.pc)")
libdir=$(dirname "$pc_dir")
# shellcheck disable=SC2046,SC2086 # both expand to several words
"$compiler" $flags -std=c++20 "$source/tests/install/consumer.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/consumer-pc"
# shellcheck disable=SC2046,SC2086 # both expand to several words
"$compiler" $flags -std=c++20 "$source/tests/install/consumer.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient-shared) -o "$scratch/consumer-pc-shared"
# The static library's consumer stands alone; the shared one's finds the library through
# LD_LIBRARY_PATH below.
if [[ $(uname -s) == Linux ]]; then
  [[ $(readelf -d "$scratch/consumer-pc") != *librunnerclient* ]] || fail "consumer-pc needs the shared library"
  [[ $(readelf -d "$scratch/consumer-pc-shared") == *'Shared library: [librunnerclient.so.1]'* ]] ||
    fail "consumer-pc-shared does not use librunnerclient.so.1"
fi

# The README's examples, as a reader would copy them.
readme_example() {  # readme_example SECTION LANGUAGE OUTPUT: the first such block there
  awk -v section="## $1" -v fence="\`\`\`$2" '/^## /{here=$0} here==section && /^```$/ && inside {exit}
    inside {print} here==section && $0==fence {inside=1}' "$source/README.md" >"$3"
  [[ -s $3 ]] || fail "README.md has no $2 example under \"## $1\""
}
readme_example "Embedding the library" cpp "$scratch/example.cpp"
# shellcheck disable=SC2046,SC2086 # both expand to several words
"$compiler" $flags -std=c++20 -Wall -Wextra -Werror "$scratch/example.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/example" ||
  fail "the README's example does not compile cleanly"
readme_example "From C and Python" c "$scratch/example.c"
# shellcheck disable=SC2046 # pkg-config prints several words
"$c_compiler" -std=c99 -Wall -Wextra -Werror "$scratch/example.c" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient-shared) -o "$scratch/example-c" ||
  fail "the README's C example does not compile cleanly as C99"

# The C interface's headers are the ones that C can include: they compile as C99 and as
# C++ with every warning. Below C++20 every other header's first complaint is that it
# needs C++20.
for header in "$prefix"/include/runnerclient/*.h; do
  name=runnerclient/$(basename "$header")
  if [[ $name != runnerclient/cxx20.h ]] && ! grep -q 'runnerclient/cxx20.h' "$header"; then
    printf '#include <%s>\nint main(void) { return 0; }\n' "$name" | "$c_compiler" -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
      -I"$prefix/include" -x c - || fail "$name does not compile cleanly as C99"
    # shellcheck disable=SC2086 # the build's flags are several words
    printf '#include <%s>\nint main(void) { return 0; }\n' "$name" | "$compiler" $flags -std=c++11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
      -I"$prefix/include" -x c++ - || fail "$name does not compile cleanly as C++"
    continue
  fi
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
for consumer in "$scratch/cmake/consumer" "$scratch/cmake/consumer-shared" "$scratch/consumer-pc" \
  "$scratch/consumer-pc-shared"; do
  expect 0 "socket: /tmp/runner.sock" env RUNNER_SOCKET=/tmp/runner.sock LD_LIBRARY_PATH="$libdir" "$consumer"
  expect 1 "error: socket path required: set Options.SocketPath or RUNNER_SOCKET environment variable" \
    env -u RUNNER_SOCKET LD_LIBRARY_PATH="$libdir" "$consumer"
done
echo "install: 1 passed, 0 failed"
