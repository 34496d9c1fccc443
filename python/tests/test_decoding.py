"""Results decoded past Python's recursion limit give what json.loads gives."""

import json

import pytest

from runnerclient._decoding import decoded

# Deeper than json.loads can go, so that the text is decoded without recursion.
DEPTH = 5000

TEXTS = [
    "{}",
    "[]",
    '{"id":"web-ui","state":"running","pid":4711,"ok":true,"error":null,"load":0.25}',
    '{"a":[1,-2,3.5,-0,1e3,2E-2,-1.5e+2,12345678901234567890],"b":{"c":{"d":[]}}}',
    '{"k":"\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00","é<&>":"ü"}',
    '{"a":1,"a":2}',
    ' [ 1 , { "x" : [ ] } , "y" ] ',
    '"text"',
    "false",
]


def innermost(value, depth):
    for _ in range(depth):
        (value,) = value
    return value


@pytest.mark.parametrize("text", TEXTS)
def test_as_json_loads(text):
    value = decoded("[" * DEPTH + text + "]" * DEPTH)
    assert innermost(value, DEPTH) == json.loads(text)
    assert type(innermost(value, DEPTH)) is type(json.loads(text))


@pytest.mark.parametrize("text", ["[1,]", '{"a"}', '{"a":1,}', "[1 2]", "[", "1 2", "tru", '{1:2}', "]"])
def test_malformed_texts_are_refused(text):
    with pytest.raises(json.JSONDecodeError):
        decoded("[" * DEPTH + text + "]" * DEPTH)
