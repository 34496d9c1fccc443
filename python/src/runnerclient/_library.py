"""Finding and loading the runnerclient shared library, and declaring its C functions."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import List, Mapping, Optional, Tuple

from .errors import LibraryNotFoundError

# Names the shared library by path, ahead of every other place.
ENVIRONMENT_VARIABLE = "RUNNERCLIENT_LIBRARY"
# The interface this package is written for: the library's major version.
MAJOR = 1

_handle = ctypes.c_void_p
_error = ctypes.c_void_p
_out = ctypes.POINTER(ctypes.c_void_p)

# Each C function this package calls: its result and argument types.
PROTOTYPES = {
    "runnerclient_version": (ctypes.c_char_p, []),
    "runnerclient_client_new": (_error, [ctypes.c_char_p, ctypes.c_int64, ctypes.c_char_p, _out]),
    "runnerclient_client_free": (None, [_handle]),
    "runnerclient_client_socket_path": (ctypes.c_char_p, [_handle]),
    "runnerclient_client_timeout_ns": (ctypes.c_int64, [_handle]),
    "runnerclient_client_version": (ctypes.c_char_p, [_handle]),
    "runnerclient_deadline_new": (_error, [_out]),
    "runnerclient_deadline_after": (_error, [ctypes.c_int64, _out]),
    "runnerclient_deadline_cancel": (None, [_handle]),
    "runnerclient_deadline_interrupt": (None, [_handle]),
    "runnerclient_deadline_free": (None, [_handle]),
    "runnerclient_call": (_error, [_handle, _handle, ctypes.c_char_p, ctypes.c_char_p, _out]),
    "runnerclient_response_result": (ctypes.c_void_p, [_handle, ctypes.POINTER(ctypes.c_size_t)]),
    "runnerclient_response_free": (None, [_handle]),
    "runnerclient_error_text": (ctypes.c_char_p, [_error]),
    "runnerclient_error_kind": (ctypes.c_int, [_error]),
    "runnerclient_error_errno": (ctypes.c_int, [_error]),
    "runnerclient_error_code": (ctypes.c_char_p, [_error]),
    "runnerclient_error_message": (ctypes.c_char_p, [_error]),
    "runnerclient_error_retryable": (ctypes.c_int, [_error]),
    "runnerclient_error_free": (None, [_error]),
}


def file_name(platform: str = sys.platform) -> str:
    """The shared library's file name for this major version on `platform`."""
    return f"librunnerclient.{MAJOR}.dylib" if platform == "darwin" else f"librunnerclient.so.{MAJOR}"


def candidates(environ: Mapping[str, str], beside: Path, name: str) -> List[Tuple[str, str]]:
    """Where to look, in order, each with how to say it: the environment variable's path
    when set, the package's own directory, then the system's search by file name."""
    places = []
    if environ.get(ENVIRONMENT_VARIABLE):
        places.append((f"${ENVIRONMENT_VARIABLE}", environ[ENVIRONMENT_VARIABLE]))
    places.append(("beside the package", str(beside / name)))
    places.append(("the system's search", name))
    return places


def _declared(library: ctypes.CDLL) -> ctypes.CDLL:
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


def load(environ: Mapping[str, str], beside: Path, name: str) -> ctypes.CDLL:
    """The first library of major version MAJOR that loads from the candidates."""
    tried = []
    for how, path in candidates(environ, beside, name):
        try:
            library = _declared(ctypes.CDLL(path))
        except (OSError, AttributeError) as error:
            tried.append(f"{how}, {path}: {error}")
            continue
        version = library.runnerclient_version().decode()
        if version.split(".")[0] == str(MAJOR):
            return library
        tried.append(f"{how}, {path}: version {version}, not {MAJOR}.x")
    raise LibraryNotFoundError(
        "cannot load the runnerclient library; tried "
        + "; ".join(tried)
        + f"; set ${ENVIRONMENT_VARIABLE} to the path of {name}"
    )


_loaded: Optional[ctypes.CDLL] = None
_loading = threading.Lock()


def library() -> ctypes.CDLL:
    """The library, loaded on first use so that importing the package never fails."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = load(os.environ, Path(__file__).parent, file_name())
        return _loaded
