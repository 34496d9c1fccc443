"""The package over a stub library standing in for the C one: each kind of failure the
library reports raises its own exception, and only a library of this major version loads.
No runner is needed."""

import ctypes

import pytest

import runnerclient
from runnerclient import _library

ERROR = 7  # the stub's error handle
CLIENT = 9  # and its client handle


class _Function:
    """A C function of the stub: the package sets restype and argtypes, then calls it."""

    def __init__(self, body):
        self.body = body

    def __call__(self, *arguments):
        return self.body(*arguments)


def _store(out, value):
    out._obj.value = value


class StubLibrary:
    """Answers every call with the failure it was made with, and reports `version`."""

    def __init__(self, version="1.6.0", kind=0, errno=0):
        bodies = {name: (lambda *arguments: None) for name in _library.PROTOTYPES}
        bodies.update(
            runnerclient_version=lambda: version.encode(),
            runnerclient_client_new=lambda path, ns, client_version, out: _store(out, CLIENT),
            runnerclient_call=lambda client, deadline, method, params, out: ERROR,
            runnerclient_error_text=lambda error: b"call ping: the stub's failure",
            runnerclient_error_kind=lambda error: kind,
            runnerclient_error_errno=lambda error: errno,
            runnerclient_error_code=lambda error: b"busy",
            runnerclient_error_message=lambda error: b"try again later",
            runnerclient_error_retryable=lambda error: 1,
        )
        for name, body in bodies.items():
            setattr(self, name, _Function(body))


# The exception for each kind, exactly: a subclass would let one kind pass for another.
RAISED_BY_KIND = {
    runnerclient.Kind.OTHER: runnerclient.CallError,
    runnerclient.Kind.TIMEOUT: runnerclient.CallTimeoutError,
    runnerclient.Kind.CANCELLED: runnerclient.CallCancelledError,
    runnerclient.Kind.END_OF_STREAM: runnerclient.ConnectionClosedError,
    runnerclient.Kind.OUT_OF_MEMORY: runnerclient.OutOfMemoryError,
    runnerclient.Kind.SYSTEM: runnerclient.SystemCallError,
    runnerclient.Kind.REFUSED: runnerclient.RequestError,
}


def test_the_table_names_every_kind():
    assert set(RAISED_BY_KIND) == set(runnerclient.Kind)


@pytest.mark.parametrize("kind", list(runnerclient.Kind), ids=lambda kind: kind.name)
def test_each_kind_raises_its_own_exception(monkeypatch, kind):
    monkeypatch.setattr(_library, "_loaded", StubLibrary(kind=int(kind), errno=11))
    with pytest.raises(runnerclient.Error) as raised:
        runnerclient.Client("/run/stub.sock").ping()
    error = raised.value
    assert type(error) is RAISED_BY_KIND[kind]
    assert error.kind == kind
    assert str(error) == "call ping: the stub's failure"
    if kind == runnerclient.Kind.REFUSED:
        assert (error.code, error.message, error.retryable) == ("busy", "try again later", True)
    else:
        assert error.errno == 11


@pytest.mark.parametrize(
    "version, loads",
    [("1.6.0", True), ("1.10.2", True), ("2.0.0", False), ("10.0.0", False), ("0.9.0", False), ("", False)],
)
def test_only_this_major_version_loads(monkeypatch, tmp_path, version, loads):
    monkeypatch.setattr(ctypes, "CDLL", lambda path: StubLibrary(version=version))
    name = "librunnerclient-stub.so.1"
    if loads:
        assert _library.load({}, tmp_path, name).runnerclient_version() == version.encode()
    else:
        with pytest.raises(runnerclient.LibraryNotFoundError) as raised:
            _library.load({}, tmp_path, name)
        assert f"beside the package, {tmp_path / name}: version {version}, not 1.x" in str(raised.value)
