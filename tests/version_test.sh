#!/usr/bin/env bash
# Every copy of the version follows project(): a build tree configured at one version and
# configured again after project() changed says the new one everywhere, and the man pages,
# written by hand, name the project's version. The build time is
# the fixed one, or the time SOURCE_DATE_EPOCH gives, as a release sets it. Configures
# only: nothing is compiled.
# usage: version_test.sh SOURCE_DIR PYTHON
set -uo pipefail
source=$(cd "$1" && pwd) || exit 1
python=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/src"
for part in CMakeLists.txt LICENSE cmake cmd completions man runnerclient tools; do
  cp -R "$source/$part" "$scratch/src/$part"
done

passed=0
failed=0
# expect WHAT GOT WANT
expect() {
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1: \"$2\", want \"$3\""
  fi
}
configure() {  # configure [env assignments...]: configures $scratch/build from $scratch/src
  env "$@" cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DTESSARINE_TESTS=OFF \
    -DTESSARINE_BENCHMARKS=OFF >"$scratch/log" 2>&1 || { cat "$scratch/log" && exit 1; }
}
# The version each copy says, and the build time, on one line.
versions() {
  local tool=$scratch/build/cmd/tessarine/version.h header=$scratch/build/runnerclient/include/runnerclient/version.h
  echo "$(sed -n 's/^TESSARINE_VERSION:[A-Z]*=//p' "$scratch/build/CMakeCache.txt")" \
    "$(sed -n 's/.* version = "\(.*\)";/\1/p' "$tool")" \
    "$(sed -n 's/^#define RUNNERCLIENT_VERSION "\(.*\)"/\1/p' "$header")" \
    "$(sed -n -E 's/^#define RUNNERCLIENT_VERSION_(MAJOR|MINOR|PATCH) //p' "$header" | tr '\n' .)" \
    "$(sed -n 's/^Version: //p' "$scratch/build/runnerclient/runnerclient-shared.pc")" \
    "$(sed -n 's/.* buildTime = "\(.*\)";/\1/p' "$tool")"
}
project_version() {  # project_version VERSION: what project() in the copy says
  sed -i.orig -E "s/^project\\(tessarine VERSION [0-9.]+ /project(tessarine VERSION $1 /" "$scratch/src/CMakeLists.txt"
}

want=$(sed -n -E 's/^project\(tessarine VERSION ([0-9.]+) .*/\1/p' "$source/CMakeLists.txt")
configure -u SOURCE_DATE_EPOCH
dev_time=$(versions | cut -d ' ' -f 6)
expect "first configure" "$(versions)" "$want $want $want $want. $want $dev_time"
project_version 7.8.9
configure -u SOURCE_DATE_EPOCH
expect "configured again at 7.8.9" "$(versions)" "7.8.9 7.8.9 7.8.9 7.8.9. 7.8.9 $dev_time"
configure SOURCE_DATE_EPOCH=1767225600
expect "a release's build time" "$(versions | cut -d ' ' -f 6)" "2026-01-01T00:00:00Z"
configure -u SOURCE_DATE_EPOCH
expect "a development build's time again" "$(versions | cut -d ' ' -f 6)" "$dev_time"

# The man pages state it in their own words; they must say the project's.
for page in "$source"/man/*.1; do
  expect "$(basename "$page")'s title line" "$(sed -n -E '1s/^\.TH .* "tessarine ([^"]*)" .*/\1/p' "$page")" "$want"
done
expect "tessarine.1's default client version" \
  "$(grep -c -F "(default \(lqtessarine/$want\(rq)" "$source/man/tessarine.1")" 1

# setup.py reads the same line.
expect "the Python package's version" "$(cd "$scratch/src" && cp -R "$source/python" python &&
  "$python" python/setup.py --version 2>/dev/null | tail -n 1)" 7.8.9

echo "$passed passed, $failed failed"
((failed == 0))
