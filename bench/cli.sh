#!/usr/bin/env bash
# Whole-process figures for the tool against a runner that answers at once, all in one
# run, each timed from outside the process (start-up included, runs interleaved with
# a C floor, ratios taken pair by pair):
#   1. `tessarine ping`, a 20 KiB `status` and `call --params` with a 128 KiB parameter
#      object, each against a C program making the same exchange without JSON;
#   2. `tessarine --version` against a C program printing the same line, and /bin/true;
#   3. 64 MiB and 256 MiB results printed to a file, indented (keys sorted), --compact
#      and --raw, against the C floor writing the payload as it came: payload MB/s by
#      wall and by CPU time, and peak RSS against the payload.
# Each floor does only what cannot be avoided (a large frame is received into one buffer
# advised to take huge pages, so that no first touch of small pages counts), and each
# figure prints how its floor is made and the goal beside it.
# Usage: bench/cli.sh [BUILD_DIR]   (a Release build, -DCMAKE_BUILD_TYPE=Release)
# RUNS (default 200) sets the runs of each start-up figure, LARGE_RUNS (default 3) of
# each large result; TOOL (default BUILD_DIR's) the tool measured, so that another
# build's can be set against this build's runner and floors.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-200}
large_runs=${LARGE_RUNS:-3}
tool=${TOOL:-$build/cmd/tessarine/tessarine}
timed=$build/bench/timed_runs
floor=$build/bench/ping_floor
dir=$(mktemp -d /tmp/tessarine-bench.XXXXXX)
runner_pid=
stop_runner() {
  if [ -n "$runner_pid" ]; then
    kill "$runner_pid" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
    runner_pid=
  fi
}
cleanup() { stop_runner; rm -rf "$dir"; }
trap cleanup EXIT

payload_bytes=0
start_runner() {  # start_runner RESULT_BYTES; sets payload_bytes
  stop_runner
  rm -f "$dir/runner.out"
  "$build/bench/bench_runner" "$dir/runner.sock" "$1" >"$dir/runner.out" &
  runner_pid=$!
  until grep -q listening "$dir/runner.out" 2>/dev/null; do
    kill -0 "$runner_pid" 2>/dev/null || { echo "bench_runner did not start" >&2; exit 1; }
    sleep 0.05
  done
  payload_bytes=$(sed -n 's/.*result payload \([0-9]*\) bytes.*/\1/p' "$dir/runner.out")
}

ratio_row() {  # ratio_row LABEL REFERENCE_LABEL NOTE FIGURES (the line timed_runs printed)
  local label=$1 reference=$2 note=$3 a_wall b_wall ratio
  read -r a_wall _ _ b_wall _ _ ratio <<<"$4"
  awk -v label="$label" -v reference="$reference" -v note="$note" \
    -v a="$a_wall" -v b="$b_wall" -v ratio="$ratio" \
    'BEGIN { printf "%-28s %9.3f ms  %-16s %9.3f ms  %6.2fx  (%s)\n", label, a, reference, b, ratio, note }'
}

# How each floor is made, printed beside its figure.
exchange_floor="floor: C, same frames and socket calls, no JSON read or written, payload printed as received"
large_floor="floor: C, frame received into one buffer (huge pages advised), written as received"
echo "start-up and small exchanges: medians of $runs interleaved runs, ratio taken pair by pair"
start_runner 0
figures=$("$timed" "$runs" /dev/null "$tool" --socket "$dir/runner.sock" ping --vs "$floor" "$dir/runner.sock")
ratio_row "tessarine ping" "C floor" "target <= 1.15x; $exchange_floor" "$figures"
"$build/bench/listing" $((126 * 1024)) >"$dir/params.json"
params=$(cat "$dir/params.json")
figures=$("$timed" "$runs" /dev/null "$tool" --socket "$dir/runner.sock" call --method apply --params "$params" \
  --vs "$floor" "$dir/runner.sock" apply "$params")
ratio_row "call --params ($(($(wc -c <"$dir/params.json") / 1024)) KiB)" "C floor" "target <= 1.3x; $exchange_floor, the parameter text sent as given" "$figures"
figures=$("$timed" "$runs" /dev/null "$tool" --version --vs "$build/bench/version_floor")
ratio_row "tessarine --version" "C printing it" "target <= 1.15x; floor: one fputs of the same line" "$figures"
figures=$("$timed" "$runs" /dev/null "$tool" --version --vs /bin/true)
ratio_row "tessarine --version" "/bin/true" "floor: the least a process costs" "$figures"
start_runner $((20 * 1024))
figures=$("$timed" "$runs" /dev/null "$tool" --socket "$dir/runner.sock" status --vs "$floor" "$dir/runner.sock" status)
ratio_row "status (20 KiB result)" "C floor" "target <= 1.2x; $exchange_floor" "$figures"

echo "large results printed to a file: medians of $large_runs runs interleaved with the C floor (the payload written as it came), largest peak"
for mib in 64 256; do
  start_runner $((mib * 1024 * 1024))
  for form in indented --compact --raw; do
    options=()
    if [ "$form" != indented ]; then options=("$form"); fi
    figures=$("$timed" "$large_runs" "$dir/out.json" "$tool" --socket "$dir/runner.sock" --timeout 120s \
      ${options[@]+"${options[@]}"} status --vs "$floor" "$dir/runner.sock" status)
    "$tool" --socket "$dir/runner.sock" --timeout 120s ${options[@]+"${options[@]}"} status >"$dir/out.json"
    output_bytes=$(wc -c <"$dir/out.json")
    read -r wall cpu peak floor_wall floor_cpu _ ratio <<<"$figures"
    awk -v mib="$mib" -v form="$form" -v payload="$payload_bytes" -v output="$output_bytes" -v wall="$wall" -v cpu="$cpu" \
      -v peak="$peak" -v floor_wall="$floor_wall" -v floor_cpu="$floor_cpu" -v ratio="$ratio" -v note="$large_floor" \
      'BEGIN { printf "%3d MiB %-9s payload %.1f MB, output %.1f MB: wall %.3f s = %.0f MB/s, cpu %.3f s = %.0f MB/s (target >= 350); peak RSS %.0f MiB = %.2fx payload (target <= 1.4); C floor wall %.3f s, cpu %.3f s; wall %.2fx the floor (%s)\n",
               mib, form, payload / 1e6, output / 1e6, wall / 1e3, payload / wall / 1e3, cpu / 1e3, payload / cpu / 1e3,
               peak / 1024, peak * 1024 / payload, floor_wall / 1e3, floor_cpu / 1e3, ratio, note }'
  done
done
