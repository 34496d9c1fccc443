#!/usr/bin/env python3
"""Starts a component and stops it again through the runnerclient package, printing the
runner's answers. RUNNER_SOCKET names the runner's socket.

    start-stop-component.py api-server
"""

import json
import sys

import runnerclient


def main(arguments):
    if len(arguments) != 1:
        print("usage: start-stop-component.py ID", file=sys.stderr)
        return 2
    component = arguments[0]
    try:
        client = runnerclient.Client(client_version="start-stop-component/1.0")
        print("started:", json.dumps(client.start_component(component), separators=(",", ":")))
        stopped = client.stop_component(component, reason="start-stop-component")
        print("stopped:", json.dumps(stopped, separators=(",", ":")))
    except runnerclient.RequestError as refusal:
        print(f"runner request failed: {refusal}", file=sys.stderr)
        if refusal.retryable:
            print("(the runner says trying again may succeed)", file=sys.stderr)
        return 1
    except runnerclient.Error as failure:  # no answer, or no library to ask with
        print(f"runner request failed: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
