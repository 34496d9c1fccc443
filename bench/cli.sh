#!/usr/bin/env bash
# Whole-process figures for the tool against a runner that answers at once:
#   1. median wall time of `tessarine ping` against the least program doing the same
#      exchange (the floor), runs interleaved;
#   2. a 64 MiB result printed indented to a file: payload MB/s and peak RSS.
# Usage: bench/cli.sh [BUILD_DIR]   (a Release or RelWithDebInfo build)
set -euo pipefail
build=${1:-build}
tool=$build/cmd/tessarine/tessarine
dir=$(mktemp -d /tmp/tessarine-bench.XXXXXX)
runner_pid=
cleanup() { [ -n "$runner_pid" ] && kill "$runner_pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

start_runner() {  # start_runner RESULT_BYTES
  if [ -n "$runner_pid" ] && kill "$runner_pid" 2>/dev/null; then
    wait "$runner_pid" 2>/dev/null || true  # its status is that of the kill
  fi
  "$build/bench/bench_runner" "$dir/runner.sock" "$1" >"$dir/runner.out" &
  runner_pid=$!
  until grep -q listening "$dir/runner.out" 2>/dev/null; do sleep 0.05; done
}

start_runner 0
python3 - "$tool" "$build/bench/ping_floor" "$dir/runner.sock" <<'PY'
import statistics, subprocess, sys, time
tool, floor, sock = sys.argv[1:]
def once(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
cmds = {"tessarine ping": [tool, "--socket", sock, "ping"], "floor": [floor, sock]}
times = {k: [] for k in cmds}
for _ in range(300):
    for k, c in cmds.items():
        times[k].append(once(c))
med = {k: statistics.median(v) * 1e3 for k, v in times.items()}
for k, v in med.items():
    print(f"{k:16} median {v:.3f} ms")
print(f"ratio            {med['tessarine ping'] / med['floor']:.2f}x (target <= 1.3x)")
PY

size=$((64 * 1024 * 1024))
start_runner "$size"
for _ in 1 2 3; do
  /usr/bin/time -v "$tool" --socket "$dir/runner.sock" --timeout 60s status >"$dir/out.json" 2>"$dir/time.txt"
  wall=$(grep 'Elapsed (wall clock)' "$dir/time.txt" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$dir/time.txt" | awk '{print $NF}')
  python3 - "$wall" "$rss" "$size" "$(stat -c %s "$dir/out.json")" <<'PY'
import sys
wall, rss_kb, size, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
parts = [float(p) for p in wall.split(":")]
seconds = parts[-1] + (parts[-2] * 60 if len(parts) > 1 else 0)
print(f"64 MiB result: {seconds:.2f} s, {size / seconds / 1e6:.0f} MB/s of payload (target >= 100), "
      f"peak RSS {rss_kb / 1024:.0f} MiB = {rss_kb * 1024 / size:.2f}x payload (target <= 3), output {out / 1e6:.0f} MB")
PY
done
