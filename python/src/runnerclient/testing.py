"""pytest fixtures that run devrunner for tests of programs that talk to the runner.

Enable them in a conftest.py with `pytest_plugins = ["runnerclient.testing"]`; devrunner
is taken from $DEVRUNNER or PATH.

    def test_status(devrunner):
        assert devrunner.client().status()["components"]

    def test_busy(start_devrunner):
        runner = start_devrunner(scenario={"methods": {"startUpdate": [
            {"refuse": {"code": "update_in_progress", "message": "busy", "retryable": True}}]}},
            journal=True)
        ...
        assert [entry["method"] for entry in runner.journal()] == ["startUpdate"]
"""

from __future__ import annotations

from typing import Any, Callable, Iterator, List, Mapping, Optional

import pytest

from .devrunner import DevRunner

Start = Callable[..., DevRunner]


@pytest.fixture
def start_devrunner() -> Iterator[Start]:
    """Starts devrunners, each with its own socket, scenario and journal; all stop when the
    test ends."""
    started: List[DevRunner] = []

    def start(scenario: Optional[Mapping[str, Any]] = None, journal: bool = False) -> DevRunner:
        runner = DevRunner(scenario, journal)
        started.append(runner)
        return runner

    yield start
    for runner in started:
        runner.stop()


@pytest.fixture
def devrunner(start_devrunner: Start) -> DevRunner:
    """A devrunner serving its demo components, stopped when the test ends."""
    return start_devrunner()
