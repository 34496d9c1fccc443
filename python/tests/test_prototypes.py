"""The package's ctypes declarations against the C header's prototypes: a function whose
declaration differs from its header's would pass or read its values wrongly, unseen."""

import ctypes
import re
from pathlib import Path

from runnerclient import _library

REPOSITORY = Path(__file__).resolve().parents[2]

# The ctypes types that carry each C type the C interface uses. A text that the package
# reads with its length given apart comes back as a bare address.
C_TYPES = {
    "void": {None},
    "int": {ctypes.c_int},
    "int64_t": {ctypes.c_int64},
    "size_t*": {ctypes.POINTER(ctypes.c_size_t)},
    "const char*": {ctypes.c_char_p, ctypes.c_void_p},
    "const char**": {ctypes.POINTER(ctypes.c_char_p)},
    "runnerclient_kind": {ctypes.c_int},
}
HANDLE = re.compile(r"(?:const )?runnerclient_[a-z]+\*")
HANDLE_OUT = re.compile(r"runnerclient_[a-z]+\*\*")
PROTOTYPE = re.compile(r"([A-Za-z_][\w \*]*?)\s*\b(runnerclient_\w+)\s*\(([^()]*)\)\s*;")


def c_interface_headers():
    """Every header of the C interface: those that declare functions with C linkage."""
    headers = [
        path
        for path in REPOSITORY.glob("runnerclient/**/*.h")
        if 'extern "C"' in path.read_text() and "internal" not in path.parts
    ]
    assert headers, "no header of the C interface found"
    return headers


def prototypes():
    """Each function's name with its result type and argument types, spaced as `const char*`."""
    found = {}
    for header in c_interface_headers():
        text = re.sub(r"/\*.*?\*/|//[^\n]*|^#[^\n]*", " ", header.read_text(), flags=re.S | re.M)
        for result, name, arguments in PROTOTYPE.findall(text):
            result = " ".join(word for word in result.split() if not word.isupper())
            found[name] = (normal(result), [normal(argument) for argument in split(arguments)])
    return found


def split(arguments):
    if arguments.strip() == "void":
        return []
    # Drop each argument's name, its last word: the header names every argument.
    return [re.sub(r"\s*\b\w+$", "", argument.strip()) for argument in arguments.split(",")]


def normal(c_type):
    return re.sub(r"\s*\*", "*", " ".join(c_type.split()))


def carries(c_type, ctypes_type):
    if HANDLE_OUT.fullmatch(c_type):
        return ctypes_type == ctypes.POINTER(ctypes.c_void_p)
    if HANDLE.fullmatch(c_type):
        return ctypes_type == ctypes.c_void_p
    assert c_type in C_TYPES, f"a C type this test does not know: {c_type}"
    return ctypes_type in C_TYPES[c_type]


def test_the_parser_finds_every_exported_name():
    exported = (REPOSITORY / "runnerclient" / "exported_c_symbols.txt").read_text().split()
    assert sorted(prototypes()) == sorted(exported)


def test_declarations_match_the_header():
    declared_in_header = prototypes()
    for name, (result, arguments) in _library.PROTOTYPES.items():
        assert name in declared_in_header, f"{name} is not in the C header"
        c_result, c_arguments = declared_in_header[name]
        assert carries(c_result, result), f"{name} returns {c_result}, declared as {result}"
        assert len(arguments) == len(c_arguments), f"{name} takes {c_arguments}, declared as {arguments}"
        for position, (c_type, ctypes_type) in enumerate(zip(c_arguments, arguments)):
            assert carries(c_type, ctypes_type), f"{name} argument {position}: {c_type}, declared as {ctypes_type}"
