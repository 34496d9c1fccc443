"""The runner's client library for Python, over the runnerclient C library.

    import runnerclient
    client = runnerclient.Client()            # $RUNNER_SOCKET, 5 s per call
    print(client.status())
    try:
        client.start_component("api-server")
    except runnerclient.RequestError as refusal:
        print(refusal.code, refusal.retryable)

The C library is found through $RUNNERCLIENT_LIBRARY, beside this package, or the
system's search for librunnerclient.so.1 (librunnerclient.1.dylib on macOS), in that order.
"""

from importlib import metadata

from .client import AsyncClient, Client
from .errors import (
    CallCancelledError,
    CallError,
    CallTimeoutError,
    ConnectionClosedError,
    Error,
    Kind,
    LibraryNotFoundError,
    OutOfMemoryError,
    RequestError,
    SystemCallError,
)

try:
    __version__ = metadata.version(__name__)
except metadata.PackageNotFoundError:  # imported from its sources, not installed
    __version__ = "unknown"

__all__ = [
    "AsyncClient",
    "CallCancelledError",
    "CallError",
    "CallTimeoutError",
    "Client",
    "ConnectionClosedError",
    "Error",
    "Kind",
    "LibraryNotFoundError",
    "OutOfMemoryError",
    "RequestError",
    "SystemCallError",
]
