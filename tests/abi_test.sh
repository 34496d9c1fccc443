#!/usr/bin/env bash
# Compares the C names that the shared library exports with the list checked in beside
# it, so that the C interface's ABI changes only on purpose (update the list with it).
# Every other exported name must be one of the library's public C++ names: in namespace
# runnerclient, outside runnerclient::detail.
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
  grep -v '^_Z' "$scratch/exported.txt" >"$scratch/c.txt" || true
  sort -u "$list" >"$scratch/listed.txt"
  diff "$scratch/listed.txt" "$scratch/c.txt" >"$scratch/diff.txt" ||
    fail "$1: the exported C names differ from $list (< listed only, > exported only):
$(cat "$scratch/diff.txt")"

  grep '^_Z' "$scratch/exported.txt" >"$scratch/cxx.txt" || true
  grep -Ev '^_Z(NK?|T[ISV]N)12runnerclient' "$scratch/cxx.txt" >"$scratch/foreign.txt" || true
  grep -E '^_Z(NK?|T[ISV]N)12runnerclient6detail' "$scratch/cxx.txt" >>"$scratch/foreign.txt" || true
  [[ ! -s $scratch/foreign.txt ]] ||
    fail "$1: exported names outside the public interface:
$(c++filt <"$scratch/foreign.txt")"

  echo "abi: $1: $(wc -l <"$scratch/c.txt" | tr -d ' ') C names, $(wc -l <"$scratch/exported.txt" | tr -d ' ') in all"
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
