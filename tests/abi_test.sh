#!/usr/bin/env bash
# Compares the names that the shared library exports with the C names checked in beside
# it, so that its ABI changes only on purpose (update the list with it). It is a C
# library: a C++ name exported there, built against one C++ standard library, would
# mislead a program built against another.
# A Mach-O library (a .dylib) is read with llvm-objdump wherever the test runs: the names
# in its export trie, for each architecture of a universal file, and each must pass alone.
# usage: abi_test.sh LIBRARY LIST
set -euo pipefail
library=$1
list=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# The names that `nm` lists as defined and exported, one a line; Mach-O names carry a
# leading underscore that C does not write.
names() {  # names SYSTEM < NM_OUTPUT
  if [ "$1" = Darwin ]; then awk 'NF == 3 {print substr($3, 2)}'; else awk 'NF == 3 {print $3}'; fi
}
# Splits the export tries that llvm-objdump prints into SCRATCH/exports.ARCH, one for each
# architecture (one named "thin" in a file for one), the names without the underscore.
export_tries() {  # export_tries SCRATCH < llvm-objdump output
  awk -v dir="$1" '
    BEGIN { file = dir "/exports.thin" }
    / \(architecture [^)]*\):$/ { arch = $NF; sub(/\):$/, "", arch); file = dir "/exports." arch }
    $1 ~ /^0x/ { print substr($2, 2) >file }'
}

check_names() {  # check_names LABEL < NAMES
  sort -u >"$scratch/exported.txt"
  sort -u "$list" >"$scratch/listed.txt"
  diff "$scratch/listed.txt" "$scratch/exported.txt" >"$scratch/diff.txt" ||
    fail "$1: the exported names differ from $list (< listed only, > exported only):
$(c++filt <"$scratch/diff.txt")"
  echo "abi: $1: $(wc -l <"$scratch/exported.txt" | tr -d ' ') names"
}
case $library in
  *.dylib)
    # llvm-objdump exits 0 even on a file it cannot read, so only what it prints counts.
    llvm-objdump --macho --exports-trie --arch=all "$library" | export_tries "$scratch"
    tries=("$scratch"/exports.*)
    [[ -f ${tries[0]} ]] || fail "$library: no export trie"
    for trie in "${tries[@]}"; do
      check_names "${trie##*/exports.}" <"$trie"
    done
    ;;
  *)
    if [ "$(uname -s)" = Darwin ]; then
      nm -gU "$library" >"$scratch/nm.txt"
    else
      nm -D --defined-only "$library" >"$scratch/nm.txt"
    fi
    names "$(uname -s)" <"$scratch/nm.txt" | check_names "$(uname -s)"
    ;;
esac
echo "abi: 1 passed, 0 failed"
