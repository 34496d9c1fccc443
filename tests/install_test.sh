#!/usr/bin/env bash
# Installs a build into a scratch prefix, or unpacks the release archive made from it, and
# checks what is there from that prefix alone: the tool talks to devrunner, C++ consumers
# of the static library, C consumers of the shared one and a shared object build against
# them, through find_package and through pkg-config, the README's examples compile with warnings as
# errors (its C++ one reaches devrunner), the shells find the completions, the C++ headers
# say they need C++20 below it and the C interface's compile as C99 and as C++. The
# programs of a build for macOS made here with Zig are checked for their target instead
# of run.
# usage: install_test.sh BUILD_DIR SOURCE_DIR [ARCHIVE]
set -euo pipefail
build=$1
source=$2
archive=${3:-}
# shellcheck source=tests/support/scratch_with_runner.sh
. "$(dirname "$0")/support/scratch_with_runner.sh"

if [[ -n $archive ]]; then
  # An archive holds one directory, named after it and laid out as an install prefix.
  top=$(basename "$archive" .tar.gz)
  entries=$(tar -tzf "$archive" | cut -d / -f 1 | sort -u)
  [[ $entries == "$top" ]] || fail "$archive holds $entries, not $top alone"
  # Entries come in name order within each directory, so that two runs give the same bytes
  # whatever order the file system lists a directory in.
  unsorted=$(tar -tzf "$archive" | LC_ALL=C awk '{
      path = $0; sub(/\/$/, "", path)
      name = path; sub(/.*\//, "", name)
      parent = substr(path, 1, length(path) - length(name))
      if ((parent in last) && last[parent] >= name) print
      last[parent] = name
    }')
  [[ -z $unsorted ]] || fail "$archive lists these out of name order: $unsorted"
  tar -xzf "$archive" -C "$scratch"
  prefix=$scratch/$top
else
  prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi

for file in bin/tessarine share/man/man1/tessarine.1 share/bash-completion/completions/tessarine \
  etc/bash_completion.d/tessarine share/zsh/site-functions/_tessarine include/runnerclient/client.h \
  include/runnerclient/json.h include/runnerclient/runnerclient.h include/runnerclient/version.h bin/devrunner share/man/man1/devrunner.1 \
  share/doc/tessarine/LICENSE; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
# Each of the library's layers keeps its public headers in its own include/.
public_header() {  # public_header NAME: in a layer's include/, or made there from NAME.in
  local layer
  for layer in "" c/ json/ errors/; do
    [[ -f $source/runnerclient/${layer}include/runnerclient/$1 || -f $source/runnerclient/${layer}include/runnerclient/$1.in ]] &&
      return 0
  done
  return 1
}
for header in "$prefix"/include/runnerclient/*; do
  public_header "$(basename "$header")" || fail "$(basename "$header") is installed but is not a public header"
done

# Consumers are built with the compiler, flags and toolchain of the build (libc++ or
# libstdc++ alike, or Zig's clang for a Mac).
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
flags=$(cache CMAKE_CXX_FLAGS)
zig=$(cache ZIG)
if [[ -n $zig ]]; then
  macos=$(cache CMAKE_OSX_DEPLOYMENT_TARGET)
  arch=$(cache ZIG_MACOS_ARCH)
  # Zig names arm64 as LLVM does.
  cpu=${arch/arm64/aarch64}
  compiler=("$zig" c++ "--target=$cpu-macos.$macos")
  c_compiler=("$zig" cc "--target=$cpu-macos.$macos")
  consumer_args=(--toolchain "$(cache CMAKE_TOOLCHAIN_FILE)" -DZIG="$zig" -DZIG_MACOS_ARCH="$arch"
    -DCMAKE_OSX_DEPLOYMENT_TARGET="$macos" -DCMAKE_FIND_ROOT_PATH="$prefix")
else
  compiler=("$(cache CMAKE_CXX_COMPILER)")
  # A build without tests or benchmarks, such as a release build, enables no C compiler.
  c_compiler=("$(cache CMAKE_C_COMPILER)")
  [[ -n ${c_compiler[0]} ]] || c_compiler=(cc)
  consumer_args=(-DCMAKE_CXX_COMPILER="${compiler[0]}" -DCMAKE_C_COMPILER="${c_compiler[0]}")
  runner=$("$prefix/bin/devrunner" --socket "$scratch/runner.sock" --detach 2>"$scratch/runner.log") ||
    fail "the installed devrunner did not start: $(cat "$scratch/runner.log")"
  answer=$("$prefix/bin/tessarine" --socket "$scratch/runner.sock" --compact ping) ||
    fail "the installed tessarine cannot ping the installed devrunner"
  [[ $answer == *'"runner":"devrunner"'* ]] || fail "ping answered $answer"
fi

cmake -S "$source/tests/install" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  "${consumer_args[@]}" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/cmake" >"$scratch/cmake.log" 2>&1 || {
  cat "$scratch/cmake.log"
  fail "a consumer or a shared object does not build against the installed package"
}

pc_dir=$(dirname "$(find "$prefix" -name runnerclient.pc)")
libdir=$(dirname "$pc_dir")
# shellcheck disable=SC2046,SC2086 # both expand to several words
"${compiler[@]}" $flags -std=c++20 "$source/tests/install/consumer.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/consumer-pc"
# The static library's consumer stands alone.
if [[ -z $zig && $(uname -s) == Linux ]]; then
  [[ $(readelf -d "$scratch/consumer-pc") != *librunnerclient* ]] || fail "consumer-pc needs the shared library"
fi
# shellcheck disable=SC2046,SC2086 # both expand to several words
"${compiler[@]}" $flags -std=c++20 -shared -fPIC "$source/tests/install/plugin.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/plugin-pc.so" ||
  fail "the installed library cannot be linked into a shared object"

# The README's examples, as a reader would copy them.
readme_example() {  # readme_example SECTION LANGUAGE OUTPUT: the first such block there
  awk -v section="## $1" -v fence="\`\`\`$2" '/^## /{here=$0} here==section && /^```$/ && inside {exit}
    inside {print} here==section && $0==fence {inside=1}' "$source/README.md" >"$3"
  [[ -s $3 ]] || fail "README.md has no $2 example under \"## $1\""
}
readme_example "Embedding the library" cpp "$scratch/example.cpp"
# shellcheck disable=SC2046,SC2086 # both expand to several words
"${compiler[@]}" $flags -std=c++20 -Wall -Wextra -Werror "$scratch/example.cpp" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient) -o "$scratch/example" ||
  fail "the README's example does not compile cleanly"
readme_example "From C and Python" c "$scratch/example.c"
# shellcheck disable=SC2046 # pkg-config prints several words
"${c_compiler[@]}" -std=c99 -Wall -Wextra -Werror "$scratch/example.c" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs runnerclient-shared) -o "$scratch/example-c" ||
  fail "the README's C example does not compile cleanly as C99"
# The C programs find the shared library through LD_LIBRARY_PATH below.
if [[ -z $zig && $(uname -s) == Linux ]]; then
  for program in "$scratch/cmake/c-consumer" "$scratch/example-c"; do
    [[ $(readelf -d "$program") == *'Shared library: [librunnerclient.so.1]'* ]] ||
      fail "$(basename "$program") does not use librunnerclient.so.1"
  done
fi

# The C interface's headers are the ones that C can include: they compile as C99 and as
# C++ with every warning. Below C++20 every other header's first complaint is that it
# needs C++20.
for header in "$prefix"/include/runnerclient/*.h; do
  name=runnerclient/$(basename "$header")
  if [[ $name != runnerclient/cxx20.h ]] && ! grep -q 'runnerclient/cxx20.h' "$header"; then
    # Compiled from files to objects: Zig's C compiler reads no program from standard
    # input and makes nothing of -fsyntax-only.
    printf '#include <%s>\nint main(void) { return 0; }\n' "$name" >"$scratch/header.c"
    cp "$scratch/header.c" "$scratch/header.cpp"
    "${c_compiler[@]}" -std=c99 -Wall -Wextra -Wpedantic -Werror -c -I"$prefix/include" \
      "$scratch/header.c" -o "$scratch/header-c.o" || fail "$name does not compile cleanly as C99"
    # shellcheck disable=SC2086 # the build's flags are several words
    "${compiler[@]}" $flags -std=c++11 -Wall -Wextra -Wpedantic -Werror -c -I"$prefix/include" \
      "$scratch/header.cpp" -o "$scratch/header-cpp.o" || fail "$name does not compile cleanly as C++"
    continue
  fi
  # shellcheck disable=SC2086 # the build's flags are several words
  if echo "#include <$name>" |
    "${compiler[@]}" $flags -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ - 2>"$scratch/cxx17.txt"; then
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
if [[ -n $zig ]]; then
  "$source/tools/check-macos-binaries" "$arch" "$macos" "$prefix/bin/tessarine" "$prefix/bin/devrunner" \
    "$prefix/lib/librunnerclient.a" "$prefix/lib/librunnerclient.1.dylib" "$scratch/cmake/consumer" \
    "$scratch/cmake/c-consumer" "$scratch/consumer-pc" "$scratch/example" "$scratch/example-c" \
    "$scratch/plugin-pc.so" ||
    fail "what was built is not all for macOS $macos on $arch"
else
  for consumer in "$scratch/cmake/consumer" "$scratch/consumer-pc"; do
    expect 0 "socket: /tmp/runner.sock" env RUNNER_SOCKET=/tmp/runner.sock "$consumer"
    expect 1 "error: socket path required: set Options.SocketPath or RUNNER_SOCKET environment variable" \
      env -u RUNNER_SOCKET "$consumer"
  done
  # The README's example reaches the runner that RUNNER_SOCKET names.
  expect 0 "started" env RUNNER_SOCKET="$scratch/runner.sock" "$scratch/example"
  started=$(RUNNER_SOCKET=$scratch/runner.sock LD_LIBRARY_PATH=$libdir "$scratch/example-c") ||
    fail "the README's C example failed"
  [[ $started == *'"id":"api-server"'*'"state":"running"'* ]] || fail "the README's C example printed $started"
fi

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
