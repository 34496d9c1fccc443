"""Failures as exceptions: one per kind of failure the library reports.

Every exception's text is the library's own account of the failure, exactly what
`tessarine` prints after "runner request failed: ".
"""

from __future__ import annotations

import enum
from typing import Any, Tuple, Union


class Kind(enum.IntEnum):
    """What a failure comes down to, as the C interface numbers it. A newer library may
    report a kind missing here: such a failure is an Error whose kind is the bare number."""

    OTHER = 0
    TIMEOUT = 1
    CANCELLED = 2
    END_OF_STREAM = 3
    OUT_OF_MEMORY = 4
    SYSTEM = 5
    REFUSED = 6


class Error(Exception):
    """A call that failed. `kind` says how; `errno` is the failed system call's, else 0.
    Pickles whole, so that a failure in a worker process reaches its caller."""

    def __init__(self, text: str, kind: Union[Kind, int] = Kind.OTHER, errno: int = 0) -> None:
        super().__init__(text)
        self.text = text
        self.kind = kind
        self.errno = errno

    def __str__(self) -> str:
        return self.text

    def __reduce__(self) -> Tuple[Any, ...]:
        # The default rebuilds from the text alone, which loses the errno of an OSError and
        # cannot make a RequestError.
        return (type(self), self._arguments(), self.__dict__)

    def _arguments(self) -> Tuple[Any, ...]:
        return (self.text, self.kind, self.errno)


class RequestError(Error):
    """The runner answered and refused: its code, its message and whether to try again."""

    def __init__(self, text: str, code: str, message: str, retryable: bool) -> None:
        super().__init__(text, Kind.REFUSED)
        self.code = code
        self.message = message
        self.retryable = retryable

    def _arguments(self) -> Tuple[Any, ...]:
        return (self.text, self.code, self.message, self.retryable)


class CallError(Error):
    """No answer came: the base of the kinds below, and itself for kind OTHER (an argument
    the library refused, an answer it could not read)."""


class CallTimeoutError(CallError, TimeoutError):
    """The timeout or the deadline passed first."""


class CallCancelledError(CallError):
    """The call's deadline was cancelled or interrupted."""


class ConnectionClosedError(CallError, ConnectionError):
    """The runner closed the connection before it answered."""


class OutOfMemoryError(CallError, MemoryError):
    """Memory ran out on the way."""


class SystemCallError(CallError, OSError):
    """A system call failed, connecting for instance; `errno` says how."""


NO_ANSWER_BY_KIND = {
    Kind.OTHER: CallError,
    Kind.TIMEOUT: CallTimeoutError,
    Kind.CANCELLED: CallCancelledError,
    Kind.END_OF_STREAM: ConnectionClosedError,
    Kind.OUT_OF_MEMORY: OutOfMemoryError,
    Kind.SYSTEM: SystemCallError,
}


class LibraryNotFoundError(Error, OSError):
    """No runnerclient shared library could be loaded; the text lists each place tried."""
