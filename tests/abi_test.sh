#!/usr/bin/env bash
# Compares the C names that the shared library exports with the list checked in beside
# it, so that the C interface's ABI changes only on purpose (update the list with it).
# Every other exported name must be one of the library's public C++ names: in namespace
# runnerclient, outside runnerclient::detail.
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
if [ "$(uname -s)" = Darwin ]; then
  nm -gU "$library" >"$scratch/nm.txt"
else
  nm -D --defined-only "$library" >"$scratch/nm.txt"
fi
names "$(uname -s)" <"$scratch/nm.txt" | sort -u >"$scratch/exported.txt"

grep -v '^_Z' "$scratch/exported.txt" >"$scratch/c.txt" || true
sort -u "$list" >"$scratch/listed.txt"
diff "$scratch/listed.txt" "$scratch/c.txt" >"$scratch/diff.txt" ||
  fail "the exported C names differ from $list (< listed only, > exported only):
$(cat "$scratch/diff.txt")"

grep '^_Z' "$scratch/exported.txt" >"$scratch/cxx.txt" || true
grep -Ev '^_Z(NK?|T[ISV]N)12runnerclient' "$scratch/cxx.txt" >"$scratch/foreign.txt" || true
grep -E '^_Z(NK?|T[ISV]N)12runnerclient6detail' "$scratch/cxx.txt" >>"$scratch/foreign.txt" || true
[[ ! -s $scratch/foreign.txt ]] ||
  fail "exported names outside the public interface:
$(c++filt <"$scratch/foreign.txt")"

echo "abi: $(wc -l <"$scratch/c.txt" | tr -d ' ') C names, $(wc -l <"$scratch/exported.txt" | tr -d ' ') in all"
echo "abi: 1 passed, 0 failed"
