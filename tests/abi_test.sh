#!/usr/bin/env bash
# Compares the names that the shared library exports with the C names checked in beside
# it, so that its ABI changes only on purpose (update the list with it). It is a C
# library: a C++ name exported there, built against one C++ standard library, would
# mislead a program built against another.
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

sort -u "$list" >"$scratch/listed.txt"
diff "$scratch/listed.txt" "$scratch/exported.txt" >"$scratch/diff.txt" ||
  fail "the exported names differ from $list (< listed only, > exported only):
$(c++filt <"$scratch/diff.txt")"

echo "abi: $(wc -l <"$scratch/exported.txt" | tr -d ' ') names"
echo "abi: 1 passed, 0 failed"
