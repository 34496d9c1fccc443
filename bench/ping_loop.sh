#!/usr/bin/env bash
# The Python package's `ping` round trip against the same loop in C through the C
# interface, both against devrunner on one client: the medians of ROUNDS interleaved
# rounds of CALLS calls each, per call, and the median of the rounds' ratios, taken pair
# by pair so that a busy moment weighs on both sides alike.
# Usage: bench/ping_loop.sh [BUILD_DIR]   (a Release build, -DCMAKE_BUILD_TYPE=Release)
# ROUNDS (default 7), CALLS (default 5000), PYTHON (default: the build's TESSARINE_PYTHON,
# or python3 when it built no tests).
set -euo pipefail
build=${1:-build}
rounds=${ROUNDS:-7}
calls=${CALLS:-5000}
here=$(cd "$(dirname "$0")" && pwd)
python=${PYTHON:-$(sed -n 's/^TESSARINE_PYTHON:[A-Z]*=//p' "$build/CMakeCache.txt")}
python=${python:-python3}
dir=$(mktemp -d /tmp/tessarine-bench.XXXXXX)
runner_pid=
cleanup() {
  if [ -n "$runner_pid" ]; then kill "$runner_pid"; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# devrunner notes every answer on standard error; a terminal there would be timed too.
runner_pid=$("$build/tools/devrunner/devrunner" --socket "$dir/runner.sock" --detach 2>"$dir/runner.log") || {
  cat "$dir/runner.log" >&2
  exit 1
}

library=$(find "$build/runnerclient" -name 'librunnerclient.so.1' -o -name 'librunnerclient.1.dylib' | head -n 1)
c_times=() python_times=() ratios=()
for _ in $(seq "$rounds"); do
  c_time=$("$build/bench/c_ping_loop" "$dir/runner.sock" "$calls")
  python_time=$(PYTHONPATH=$here/../python/src RUNNERCLIENT_LIBRARY=$library \
    "$python" "$here/python_ping_loop.py" "$dir/runner.sock" "$calls")
  c_times+=("$c_time")
  python_times+=("$python_time")
  ratios+=("$(awk -v c="$c_time" -v py="$python_time" 'BEGIN { print py / c }')")
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
awk -v c="$(median "${c_times[@]}")" -v py="$(median "${python_times[@]}")" -v ratio="$(median "${ratios[@]}")" \
  -v rounds="$rounds" -v calls="$calls" -v python="$python" 'BEGIN {
  printf "ping through one client, medians of %d interleaved rounds of %d calls (%s)\n", rounds, calls, python
  printf "  C interface  %8.2f us per call\n  Python       %8.2f us per call  %.2fx  (target <= 1.3x)\n", c, py, ratio }'
