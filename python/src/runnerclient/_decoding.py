"""A call's result from its JSON text, however deeply nested: the library accepts answers
nested up to 10,000 levels, deeper than json.loads can recurse."""

from __future__ import annotations

import json
import re
from json.decoder import scanstring
from typing import Any, Dict, List, Tuple, Union

_SPACE = re.compile(r"[ \t\n\r]*")
_NUMBER = re.compile(r"(-?(?:0|[1-9][0-9]*))(\.[0-9]+)?([eE][-+]?[0-9]+)?")
_LITERALS = (("true", True), ("false", False), ("null", None))

Container = Union[List[Any], Dict[str, Any]]


def decoded(text: str) -> Any:
    """The value that `text` holds, as json.loads gives it."""
    try:
        return json.loads(text)
    except RecursionError:
        return _decoded_without_recursion(text)


def _decoded_without_recursion(text: str) -> Any:
    """json.loads with the open arrays and objects on a list instead of the call stack."""
    open_: List[Tuple[Container, str]] = []  # each with the key its next value goes under
    at = _skip(text, 0)
    while True:
        opening = text[at : at + 1]
        if opening in ("[", "{"):
            at = _skip(text, at + 1)
            closing = "]" if opening == "[" else "}"
            if text[at : at + 1] == closing:
                value: Any = [] if opening == "[" else {}
                at += 1
            elif opening == "[":
                open_.append(([], ""))
                continue
            else:
                key, at = _key(text, at)
                open_.append(({}, key))
                continue
        else:
            value, at = _scalar(text, at)
        # The value ends every container that closes after it, up to one that goes on.
        while True:
            if not open_:
                if _skip(text, at) != len(text):
                    raise json.JSONDecodeError("Extra data", text, at)
                return value
            container, key = open_[-1]
            if isinstance(container, list):
                container.append(value)
            else:
                container[key] = value
            at = _skip(text, at)
            if text[at : at + 1] == ",":
                at = _skip(text, at + 1)
                if isinstance(container, dict):
                    key, at = _key(text, at)
                    open_[-1] = (container, key)
                break
            if text[at : at + 1] != ("]" if isinstance(container, list) else "}"):
                raise json.JSONDecodeError("Expecting ',' delimiter", text, at)
            open_.pop()
            value = container
            at += 1


def _skip(text: str, at: int) -> int:
    return _SPACE.match(text, at).end()  # type: ignore[union-attr]


def _key(text: str, at: int) -> Tuple[str, int]:
    """The member name at `at` and where its value starts."""
    if text[at : at + 1] != '"':
        raise json.JSONDecodeError("Expecting property name enclosed in double quotes", text, at)
    key, at = scanstring(text, at + 1)
    at = _skip(text, at)
    if text[at : at + 1] != ":":
        raise json.JSONDecodeError("Expecting ':' delimiter", text, at)
    return key, _skip(text, at + 1)


def _scalar(text: str, at: int) -> Tuple[Any, int]:
    if text[at : at + 1] == '"':
        return scanstring(text, at + 1)
    number = _NUMBER.match(text, at)
    if number:
        whole, fraction, exponent = number.groups()
        if fraction or exponent:
            return float(whole + (fraction or "") + (exponent or "")), number.end()
        return int(whole), number.end()
    for word, value in _LITERALS:
        if text.startswith(word, at):
            return value, at + len(word)
    raise json.JSONDecodeError("Expecting value", text, at)
