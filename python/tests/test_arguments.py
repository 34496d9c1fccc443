"""What the package makes of its arguments before the C library sees them: texts, paths,
timeouts and params."""

import collections.abc
import math
import os
import types

import pytest

import runnerclient

LONGEST = (2**63 - 1) / 1e9


@pytest.mark.parametrize(
    "make, name",
    [
        (lambda runner: runner.client().call("removeComponent\0"), "method"),
        (lambda runner: runnerclient.Client(runner.socket_path + "\0.old"), "socket_path"),
        (lambda runner: runnerclient.Client(runner.socket_path, client_version="script\0/2"), "client_version"),
    ],
)
def test_a_nul_inside_a_text_is_refused(start_devrunner, make, name):
    runner = start_devrunner(journal=True)
    with pytest.raises(ValueError, match=f"^embedded null character in {name}$"):
        make(runner)
    assert runner.journal() == []


def test_large_timeouts_saturate(start_devrunner):
    runner = start_devrunner(journal=True)
    for timeout in (1e10, 1e300, math.inf, 10**400):
        assert runner.client(timeout=timeout).timeout == LONGEST
        assert runner.client().ping(timeout=timeout)["status"] == "ok"
    assert len(runner.journal()) == 4


def test_short_timeouts(devrunner):
    # 0 leaves the client its default; a call's 0 has passed before it starts.
    assert devrunner.client(timeout=0).timeout == 5.0
    with pytest.raises(runnerclient.CallTimeoutError):
        devrunner.client().ping(timeout=0)
    # However short, a positive timeout stays one rather than becoming the default.
    assert devrunner.client(timeout=1e-12).timeout == 1e-9


@pytest.mark.parametrize(
    "timeout, text",
    [
        (math.nan, "timeout must be a number of seconds, not NaN"),
        (-1, "timeout must not be negative, got -1 seconds"),
        (-math.inf, "timeout must not be negative, got -inf seconds"),
    ],
)
def test_timeouts_that_bound_nothing_are_refused(start_devrunner, timeout, text):
    runner = start_devrunner(journal=True)
    for make in (lambda: runner.client(timeout=timeout), lambda: runner.client().ping(timeout=timeout)):
        with pytest.raises(ValueError) as raised:
            make()
        assert str(raised.value) == text
    assert runner.journal() == []


class Settings(collections.abc.Mapping):
    """A mapping that is not a dict."""

    def __init__(self, **items):
        self._items = items

    def __getitem__(self, key):
        return self._items[key]

    def __iter__(self):
        return iter(self._items)

    def __len__(self):
        return len(self._items)


def test_params_may_be_any_mapping(start_devrunner):
    runner = start_devrunner(journal=True)
    client = runner.client()
    client.call("getStatus", types.MappingProxyType({"id": "web-ui"}))
    client.call("getStatus", Settings(filter=Settings(state="running"), ids=("a", "b")))
    assert [entry["params"] for entry in runner.journal()] == [
        {"id": "web-ui"},
        {"filter": {"state": "running"}, "ids": ["a", "b"]},
    ]
    with pytest.raises(TypeError, match="^Object of type set is not JSON serializable$"):
        client.call("getStatus", {"ids": {"a"}})


def test_a_socket_path_that_is_not_utf8(devrunner, monkeypatch):
    # Reached through a link whose name is not UTF-8, as any file name may be.
    link = os.fsdecode(os.path.join(os.fsencode(devrunner.directory), b"caf\xe9.sock"))
    os.symlink(devrunner.socket_path, link)
    monkeypatch.setenv("RUNNER_SOCKET", link)
    client = runnerclient.Client()
    assert client.socket_path == link
    assert client.ping()["status"] == "ok"
    again = runnerclient.Client(client.socket_path)
    assert again.socket_path == link and again.ping()["status"] == "ok"
