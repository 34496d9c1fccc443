"""How long `tessarine ping` takes to succeed while eight clients stall devrunner: each
handshakes, announces a request of 1 MiB, sends none of it and connects again once
dropped. Tries a ping once a second, TRIES times (default 30), and prints how many
succeeded and after how long the first did.

    ping_under_stall.py BUILD_DIR [TRIES]
"""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

STALLERS = 8


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def read_exactly(conn, size):
    data = b""
    while len(data) < size:
        part = conn.recv(size - len(data))
        if not part:
            raise ConnectionError("closed")
        data += part
    return data


def stall(path, stop):
    while not stop.is_set():
        try:
            with socket.socket(socket.AF_UNIX) as conn:
                conn.connect(path)
                (length,) = struct.unpack(">I", read_exactly(conn, 4))
                hello = json.loads(read_exactly(conn, length))
                ack = {"challenge_response": hello["challenge"], "client_version": "stall/1",
                       "protocol_version": 1}
                conn.sendall(frame(json.dumps(ack).encode()) + struct.pack(">I", 1 << 20))
                while not stop.is_set() and conn.recv(4096):
                    pass
        except OSError:
            time.sleep(0.01)


def main():
    build = sys.argv[1]
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "runner.sock")
        runner = subprocess.Popen([os.path.join(build, "tools/devrunner/devrunner"), "--socket", path],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        stop = threading.Event()
        stallers = [threading.Thread(target=stall, args=(path, stop)) for _ in range(STALLERS)]
        try:
            runner.stdout.readline()
            for staller in stallers:
                staller.start()
            time.sleep(0.5)  # every staller in place
            start = time.monotonic()
            first = None
            succeeded = 0
            for attempt in range(tries):
                done = subprocess.run([os.path.join(build, "cmd/tessarine/tessarine"), "--socket", path, "ping"],
                                      capture_output=True, check=False)
                if done.returncode == 0:
                    succeeded += 1
                    if first is None:
                        first = time.monotonic() - start
                time.sleep(max(0.0, start + attempt + 1 - time.monotonic()))
        finally:
            stop.set()
            runner.terminate()
            runner.wait()
        for staller in stallers:
            if staller.is_alive():
                staller.join()
    after = "never" if first is None else f"first after {first:.2f} s"
    print(f"{succeeded} of {tries} pings succeeded under {STALLERS} stalled clients; {after}")


main()
