"""Exceptions as values that travel: pickled whole, and made for kinds of failure that a
newer library may report."""

import concurrent.futures
import errno
import pickle

import pytest

import runnerclient
from runnerclient import Kind, client

EXCEPTIONS = [
    runnerclient.RequestError("busy: try again later", "busy", "try again later", True),
    runnerclient.SystemCallError("connect: no such file or directory", Kind.SYSTEM, errno.ENOENT),
    runnerclient.OutOfMemoryError("read response: out of memory", Kind.OUT_OF_MEMORY, errno.ENOMEM),
    runnerclient.CallTimeoutError("read ping response: i/o timeout", Kind.TIMEOUT),
    runnerclient.ConnectionClosedError("read ping response: EOF", Kind.END_OF_STREAM),
    runnerclient.CallCancelledError("connect: cancelled", Kind.CANCELLED),
    runnerclient.CallError("method is required"),
    runnerclient.LibraryNotFoundError("cannot load the runnerclient library"),
    runnerclient.Error("a kind of later libraries", 99, 7),
]


def fields(exception):
    return (type(exception), str(exception), exception.args, vars(exception), exception.errno)


@pytest.mark.parametrize("exception", EXCEPTIONS, ids=lambda exception: type(exception).__name__)
def test_pickled_whole(exception):
    assert fields(pickle.loads(pickle.dumps(exception))) == fields(exception)


def call_in_worker(socket_path, method):
    return runnerclient.Client(socket_path).call(method)


def test_failures_in_a_worker_process_reach_the_caller(start_devrunner, tmp_path):
    runner = start_devrunner(scenario={"methods": {"busy": [{"refuse": {"code": "busy", "message": "later"}}]}})
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        with pytest.raises(runnerclient.RequestError) as refused:
            pool.submit(call_in_worker, runner.socket_path, "busy").result()
        with pytest.raises(runnerclient.SystemCallError) as missing:
            pool.submit(call_in_worker, str(tmp_path / "missing.sock"), "ping").result()
        # The pool survives both.
        assert pool.submit(call_in_worker, runner.socket_path, "ping").result()["status"] == "ok"
    assert (refused.value.code, refused.value.message, refused.value.retryable) == ("busy", "later", False)
    assert missing.value.errno == errno.ENOENT


class NewerLibrary:
    """Stands in for a library that reports a kind this package does not know."""

    def __init__(self):
        self.freed = []

    def runnerclient_error_text(self, error):
        return b"interrupted: the request may have been carried out"

    def runnerclient_error_kind(self, error):
        return 42

    def runnerclient_error_errno(self, error):
        return 0

    def runnerclient_error_free(self, error):
        self.freed.append(error)


def test_a_kind_unknown_here_gives_the_base_error():
    library = NewerLibrary()
    with pytest.raises(runnerclient.Error) as raised:
        client._raise(library, 1234)
    assert type(raised.value) is runnerclient.Error
    assert str(raised.value) == "interrupted: the request may have been carried out"
    assert raised.value.kind == 42
    assert library.freed == [1234]
