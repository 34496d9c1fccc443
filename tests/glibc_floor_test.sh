#!/usr/bin/env bash
# tools/check-glibc-floor against two small shared libraries built here: one that needs
# GLIBC_2.2.5's printf alone (GLIBC_2.17 on arm64, its first), one that also needs
# arc4random, which glibc has from 2.36 on. Versions compare as numbers, part by part:
# 2.36 is newer than 2.4, and 2.2.5 older than 2.17.
# usage: glibc_floor_test.sh SOURCE_DIR C_COMPILER
set -euo pipefail
source_dir=$1
cc=$2
check=$source_dir/tools/check-glibc-floor
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

printf '#include <stdio.h>\nvoid say(void) { printf("%%d\\n", 1); }\n' >"$scratch/old.c"
printf '#include <stdlib.h>\nunsigned draw(void) { return arc4random(); }\n' >"$scratch/new.c"
for name in old new; do
  "$cc" -shared -fPIC -o "$scratch/lib$name.so" "$scratch/$name.c"
done

failures=0
expect() {  # expect STATUS OUTPUT_PATTERN FLOOR FILE
  local output status=0
  output=$("$check" "$3" "$4" 2>&1) || status=$?
  if [ "$status" -ne "$1" ] || ! grep -q -E -e "$2" <<<"$output"; then
    echo "FAIL: check-glibc-floor $3 $(basename "$4") gave status $status, wanted $1 and /$2/:"
    echo "$output"
    failures=$((failures + 1))
  fi
}
expect 0 '^$' 2.28 "$scratch/libold.so"
expect 0 '^$' 2.17 "$scratch/libold.so"
expect 1 'libnew\.so: arc4random@GLIBC_2\.36$' 2.28 "$scratch/libnew.so"
expect 1 'arc4random@GLIBC_2\.36' 2.4 "$scratch/libnew.so"
expect 0 '^$' 2.36 "$scratch/libnew.so"
expect 1 'not an ELF file' 2.28 "$scratch/new.c"
if [ $failures -ne 0 ]; then exit 1; fi
echo "check-glibc-floor: 6 cases passed"
