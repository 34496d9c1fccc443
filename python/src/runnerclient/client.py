"""Clients of the runner: one connection and one request per call, made by the C library."""

from __future__ import annotations

import abc
import asyncio
import ctypes
import os
import signal
import threading
from typing import Any, Awaitable, Callable, Generic, List, Mapping, Optional, TypeVar, Union

from . import _library
from ._arguments import c_path, c_text, params_text
from ._decoding import decoded
from ._seconds import nanoseconds, optional_nanoseconds
from .errors import NO_ANSWER_BY_KIND, Error, Kind, RequestError

Params = Optional[Mapping[str, Any]]
R = TypeVar("R")

# What the tool sends as the reason of a stop, restart or reload when given none.
DEFAULT_REASON = "tessarine"


def _raise(library: ctypes.CDLL, error: int) -> None:
    """Raises the exception for the C error `error`, which it frees."""
    try:
        text = library.runnerclient_error_text(error).decode(errors="replace")
        kind = _kind(library.runnerclient_error_kind(error))
        if kind == Kind.REFUSED:
            exception: Error = RequestError(
                text,
                library.runnerclient_error_code(error).decode(errors="replace"),
                library.runnerclient_error_message(error).decode(errors="replace"),
                bool(library.runnerclient_error_retryable(error)),
            )
        else:
            exception = NO_ANSWER_BY_KIND.get(kind, Error)(text, kind, library.runnerclient_error_errno(error))
    finally:
        library.runnerclient_error_free(error)
    raise exception


def _kind(number: int) -> Union[Kind, int]:
    """The Kind of that number, or the number itself when the library is newer than this
    package and reports a kind this package lacks."""
    try:
        return Kind(number)
    except ValueError:
        return number


def _made(library: ctypes.CDLL, make: Callable[[Any], Optional[int]]) -> ctypes.c_void_p:
    """The handle a C constructor stores through its last argument."""
    handle = ctypes.c_void_p()
    error = make(ctypes.byref(handle))
    if error:
        _raise(library, error)
    return handle


class _Deadline:
    """A C deadline, freed once nothing refers to it: neither the call under it nor the
    caller that may interrupt it."""

    def __init__(self, library: ctypes.CDLL, timeout: Optional[float]) -> None:
        self._free = library.runnerclient_deadline_free
        self._interrupt = library.runnerclient_deadline_interrupt
        if timeout is None:
            self.handle = _made(library, library.runnerclient_deadline_new)
        else:
            ns = nanoseconds("timeout", timeout)
            self.handle = _made(library, lambda out: library.runnerclient_deadline_after(ns, out))

    def interrupt(self) -> None:
        """Ends the call under this deadline at once; its request may have been carried out."""
        self._interrupt(self.handle)

    def __del__(self) -> None:
        if getattr(self, "handle", None):
            self._free(self.handle)


def _own_thread(call: Callable[[], Any], settle: Callable[[Any, Optional[BaseException]], None]) -> threading.Thread:
    """A thread, not yet started, that runs `call` and hands its result or exception to
    `settle`. One thread per call, so that no call waits for another to end. The thread
    blocks SIGINT, so that Ctrl-C reaches the thread that waits for the call."""

    def run() -> None:
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        try:
            result = call()
        except BaseException as failure:
            settle(None, failure)
        else:
            settle(result, None)

    return threading.Thread(target=run, name="runnerclient call", daemon=True)


class _Methods(abc.ABC, Generic[R]):
    """The runner's methods that tessarine sends, by name, for both kinds of client."""

    @abc.abstractmethod
    def call(self, method: str, params: Params = None, timeout: Optional[float] = None) -> R:
        """Calls `method` with `params`; see Client.call."""

    def ping(self, *, timeout: Optional[float] = None) -> R:
        return self.call("ping", None, timeout)

    def status(self, *, timeout: Optional[float] = None) -> R:
        return self.call("getStatus", None, timeout)

    def start_component(self, id: str, *, timeout: Optional[float] = None) -> R:
        return self.call("startComponent", {"id": id}, timeout)

    def stop_component(self, id: str, reason: str = DEFAULT_REASON, *, timeout: Optional[float] = None) -> R:
        return self.call("stopComponent", {"id": id, "reason": reason}, timeout)

    def restart_component(self, id: str, reason: str = DEFAULT_REASON, *, timeout: Optional[float] = None) -> R:
        return self.call("restartComponent", {"id": id, "reason": reason}, timeout)

    def reload_component(self, id: str, reason: str = DEFAULT_REASON, *, timeout: Optional[float] = None) -> R:
        return self.call("reloadComponent", {"id": id, "reason": reason}, timeout)

    def remove_component(self, id: str, *, timeout: Optional[float] = None) -> R:
        return self.call("removeComponent", {"id": id}, timeout)

    def check_updates(self, *, timeout: Optional[float] = None) -> R:
        return self.call("checkForUpdates", None, timeout)

    def start_update(self, component_id: str, *, timeout: Optional[float] = None) -> R:
        return self.call("startUpdate", {"component_id": component_id}, timeout)

    def update_all(self, *, timeout: Optional[float] = None) -> R:
        return self.call("updateAllServices", None, timeout)

    def update_status(self, *, timeout: Optional[float] = None) -> R:
        return self.call("getUpdateStatus", None, timeout)

    def cancel_update(self, *, timeout: Optional[float] = None) -> R:
        return self.call("cancelUpdate", None, timeout)

    def set_auth_token(self, token: str, *, timeout: Optional[float] = None) -> R:
        """Sets the runner's in-memory auth token; an empty one clears it."""
        return self.call("setAuthToken", {"auth_token": token}, timeout)

    def get_auth_token(self, *, timeout: Optional[float] = None) -> R:
        return self.call("getAuthToken", None, timeout)

    def start_all(self, *, timeout: Optional[float] = None) -> R:
        return self.call("startAllServices", None, timeout)

    def check_deprecated(self, *, timeout: Optional[float] = None) -> R:
        return self.call("checkDeprecated", None, timeout)


class Client(_Methods[Any]):
    """A client of the runner at `socket_path` ($RUNNER_SOCKET when None or empty). Each
    call is bounded by `timeout` seconds unless it gives its own: 5 when None or 0, and at
    most about 292 years, which infinity and every larger value stand for.
    `client_version` is sent in the handshake. Holds no connection. Calls may come from any
    number of threads at once. A negative or NaN timeout, and a NUL inside a text, raise
    ValueError."""

    def __init__(
        self,
        socket_path: Optional[str] = None,
        timeout: Optional[float] = None,
        client_version: Optional[str] = None,
    ) -> None:
        library = _library.library()
        self._library = library
        path = c_path("socket_path", socket_path)
        ns = optional_nanoseconds("timeout", timeout)
        version = c_text("client_version", client_version)
        self._handle = _made(library, lambda out: library.runnerclient_client_new(path, ns, version, out))
        self._free = library.runnerclient_client_free

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            self._free(self._handle)

    @property
    def socket_path(self) -> str:
        return os.fsdecode(self._library.runnerclient_client_socket_path(self._handle))

    @property
    def timeout(self) -> float:
        """Seconds."""
        return self._library.runnerclient_client_timeout_ns(self._handle) / 1e9

    @property
    def client_version(self) -> str:
        return self._library.runnerclient_client_version(self._handle).decode()

    def call(self, method: str, params: Params = None, timeout: Optional[float] = None) -> Any:
        """Calls `method` with `params`, a JSON object (any Mapping), and returns the decoded
        result ({} when the runner sent none). `timeout`, in seconds, bounds this call
        instead of the client's: 0 has passed already, so the call fails with
        CallTimeoutError, and infinity sets no bound of the call's own (the client's timeout
        still bounds connecting). Raises RequestError when the runner refuses, a CallError
        for every failure to get an answer. On the main thread, Ctrl-C interrupts the call
        and raises KeyboardInterrupt; the request may have been carried out."""
        deadline = _Deadline(self._library, timeout)
        if threading.current_thread() is not threading.main_thread():
            return self._call(method, params, deadline)
        # The main thread waits where a signal's handler can run, and the call goes on
        # beside it until the handler's exception interrupts it.
        ended = threading.Event()
        outcome: List[Any] = []

        def settle(result: Any, failure: Optional[BaseException]) -> None:
            outcome[:] = [result, failure]
            ended.set()

        thread = _own_thread(lambda: self._call(method, params, deadline), settle)
        try:
            thread.start()
            ended.wait()
        except BaseException:
            deadline.interrupt()
            if thread.ident is not None:  # it started: the call ends at once
                thread.join()
            raise
        result, failure = outcome
        if failure is not None:
            raise failure
        return result

    def _call(self, method: str, params: Params, deadline: _Deadline) -> Any:
        library = self._library
        text = params_text(params)
        response = ctypes.c_void_p()
        error = library.runnerclient_call(
            self._handle, deadline.handle, c_text("method", method), text, ctypes.byref(response)
        )
        if error:
            _raise(library, error)
        try:
            size = ctypes.c_size_t()
            result = library.runnerclient_response_result(response, ctypes.byref(size))
            return decoded(ctypes.string_at(result, size.value).decode())
        finally:
            library.runnerclient_response_free(response)


class AsyncClient(_Methods[Awaitable[Any]]):
    """The same client for asyncio: each call runs on a thread of its own, so the loop goes
    on meanwhile and no call waits for another, and cancelling the awaiting task
    interrupts the call."""

    def __init__(
        self,
        socket_path: Optional[str] = None,
        timeout: Optional[float] = None,
        client_version: Optional[str] = None,
    ) -> None:
        self.client = Client(socket_path, timeout, client_version)

    async def call(self, method: str, params: Params = None, timeout: Optional[float] = None) -> Any:
        """As Client.call. When the task is cancelled, the call is interrupted (its request
        may have been carried out) and has ended by the time CancelledError comes out of
        this."""
        deadline = _Deadline(self.client._library, timeout)
        loop = asyncio.get_running_loop()
        ended: asyncio.Future[Any] = loop.create_future()

        def settle_on_loop(result: Any, failure: Optional[BaseException]) -> None:
            if ended.done():  # a second cancellation gave up waiting for the end
                return
            if failure is None:
                ended.set_result(result)
            else:
                ended.set_exception(failure)

        def settle(result: Any, failure: Optional[BaseException]) -> None:
            try:
                loop.call_soon_threadsafe(settle_on_loop, result, failure)
            except RuntimeError:  # the loop closed meanwhile: nobody awaits the call
                pass

        _own_thread(lambda: self.client._call(method, params, deadline), settle).start()
        try:
            return await asyncio.shield(ended)
        except asyncio.CancelledError:
            deadline.interrupt()
            try:
                await ended
            except Error:
                pass
            raise
