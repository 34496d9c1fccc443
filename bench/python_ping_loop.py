"""`ping` in a loop through the Python package on one client, for comparison with the same
loop in C (bench/ping_loop.sh). Prints the mean time per call in microseconds.

    python_ping_loop.py SOCKET CALLS
"""

import sys
import time

import runnerclient

client = runnerclient.Client(sys.argv[1])
calls = int(sys.argv[2])
start = time.perf_counter()
for _ in range(calls):
    client.ping()
print(f"{(time.perf_counter() - start) * 1e6 / calls:.2f}")
