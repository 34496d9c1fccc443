"""Python arguments as the C library takes them: NUL-terminated texts and params as JSON text."""

from __future__ import annotations

import json
import os
from typing import Any, Mapping, Optional


def c_text(name: str, value: Optional[str]) -> Optional[bytes]:
    """`value` in UTF-8 for a C string; a NUL inside would end it there unseen."""
    return None if value is None else _terminated(name, value.encode())


def c_path(name: str, value: Optional[str]) -> Optional[bytes]:
    """A path's bytes, as the os module encodes it (os.fsdecode gives it back)."""
    return None if value is None else _terminated(name, os.fsencode(value))


def _terminated(name: str, value: bytes) -> bytes:
    if b"\0" in value:
        raise ValueError(f"embedded null character in {name}")
    return value


def params_text(params: Optional[Mapping[str, Any]]) -> Optional[bytes]:
    """`params` as compact JSON in UTF-8; mappings of any kind become objects."""
    if params is None:
        return None
    return json.dumps(params, ensure_ascii=False, separators=(",", ":"), default=_object).encode()


def _object(value: Any) -> Any:
    if isinstance(value, Mapping):
        return dict(value)
    raise TypeError(f"Object of type {type(value).__name__} is not JSON serializable")
