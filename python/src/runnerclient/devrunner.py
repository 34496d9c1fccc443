"""devrunner, the runner's stand-in, run on a socket of its own for tests and examples."""

from __future__ import annotations

import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
from typing import Any, Dict, List, Mapping, Optional

from .client import AsyncClient, Client

# Names devrunner's program by path; without it, devrunner is looked up on PATH.
ENVIRONMENT_VARIABLE = "DEVRUNNER"
# How long devrunner may take to start listening or to reload its scenario.
PATIENCE = 10.0


def program() -> str:
    """The devrunner program to run: $DEVRUNNER, else the one on PATH."""
    found = os.environ.get(ENVIRONMENT_VARIABLE) or shutil.which("devrunner")
    if not found:
        raise FileNotFoundError(f"devrunner not found: set {ENVIRONMENT_VARIABLE} to its path or put it on PATH")
    return found


class DevRunner:
    """A devrunner listening on a socket in a fresh temporary directory, with an optional
    scenario (a mapping, as devrunner's manual describes) and journal. Stop it with stop()
    or by leaving a `with` block."""

    def __init__(self, scenario: Optional[Mapping[str, Any]] = None, journal: bool = False) -> None:
        # Short, for the socket path: it must fit in a socket address (104 bytes on macOS).
        self.directory = tempfile.mkdtemp(prefix="devrunner-")
        self.socket_path = os.path.join(self.directory, "runner.sock")
        self.scenario_path = os.path.join(self.directory, "scenario.json")
        self.journal_path: Optional[str] = os.path.join(self.directory, "journal.jsonl") if journal else None
        self._pending = b""
        arguments = [program(), "--socket", self.socket_path]
        if scenario is not None:
            self._write_scenario(scenario)
            arguments += ["--scenario", self.scenario_path]
        if self.journal_path:
            arguments += ["--journal", self.journal_path]
        self._errors = open(os.path.join(self.directory, "runner.err"), "w+b")
        self._process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._errors)
        self._expect(f"devrunner listening on {self.socket_path}")

    def __enter__(self) -> "DevRunner":
        return self

    def __exit__(self, *exception: object) -> None:
        self.stop()

    def client(self, timeout: Optional[float] = None, client_version: Optional[str] = None) -> Client:
        return Client(self.socket_path, timeout, client_version)

    def async_client(self, timeout: Optional[float] = None, client_version: Optional[str] = None) -> AsyncClient:
        return AsyncClient(self.socket_path, timeout, client_version)

    def use_scenario(self, scenario: Mapping[str, Any]) -> None:
        """Switches to `scenario`, every list of steps from its start, and empties the
        journal. devrunner must have been started with a scenario."""
        self._write_scenario(scenario)
        self._process.send_signal(signal.SIGHUP)
        self._expect(f"devrunner reloaded {self.scenario_path}")
        if self.journal_path:
            open(self.journal_path, "w").close()

    def journal(self) -> List[Dict[str, Any]]:
        """The journal's entries so far, one per request."""
        if not self.journal_path:
            raise ValueError("devrunner was started without a journal")
        with open(self.journal_path) as lines:
            return [json.loads(line) for line in lines]

    def stop(self) -> int:
        """Stops devrunner, removes its directory and returns its exit status."""
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
        status = self._process.wait()
        self._process.stdout.close()  # type: ignore[union-attr]
        self._errors.close()
        shutil.rmtree(self.directory, ignore_errors=True)
        return status

    def _write_scenario(self, scenario: Mapping[str, Any]) -> None:
        with open(self.scenario_path, "w") as file:
            json.dump(scenario, file)

    def _expect(self, wanted: str) -> None:
        """Reads devrunner's output up to the line `wanted`; fails, stopping it, when that
        line does not come in time."""
        out = self._process.stdout.fileno()  # type: ignore[union-attr]
        give_up = time.monotonic() + PATIENCE
        while True:
            line, newline, rest = self._pending.partition(b"\n")
            if newline:
                self._pending = rest
                if line.decode(errors="replace") == wanted:
                    return
                continue
            left = give_up - time.monotonic()
            chunk = os.read(out, 4096) if left > 0 and select.select([out], [], [], left)[0] else b""
            if not chunk:
                break
            self._pending += chunk
        self._errors.seek(0)
        said = self._errors.read().decode(errors="replace").strip()
        self.stop()
        raise RuntimeError(f"devrunner did not say {wanted!r}" + (f": {said}" if said else ""))
