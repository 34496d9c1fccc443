"""Finding the shared library: the environment variable, beside the package, then the
system's search, and a message naming each when none loads."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from runnerclient import LibraryNotFoundError, _library

BUILT = os.environ["RUNNERCLIENT_LIBRARY"]
ABSENT = "librunnerclient-absent.so.1"


def test_none_loads(tmp_path):
    not_a_library = tmp_path / "not-a-library.so"
    not_a_library.write_text("text")
    with pytest.raises(LibraryNotFoundError) as raised:
        _library.load({"RUNNERCLIENT_LIBRARY": str(not_a_library)}, tmp_path, ABSENT)
    text = str(raised.value)
    assert text.startswith("cannot load the runnerclient library; tried $RUNNERCLIENT_LIBRARY, ")
    *tried, hint = text.split("tried ", 1)[1].split("; ")
    assert hint == f"set $RUNNERCLIENT_LIBRARY to the path of {ABSENT}"
    places = [place.split(":")[0] for place in tried]
    assert places == [
        f"$RUNNERCLIENT_LIBRARY, {not_a_library}",
        f"beside the package, {tmp_path / ABSENT}",
        f"the system's search, {ABSENT}",
    ]


def test_the_environment_variable_comes_first(tmp_path):
    (tmp_path / ABSENT).write_text("not a library, and never tried")
    library = _library.load({"RUNNERCLIENT_LIBRARY": BUILT}, tmp_path, ABSENT)
    assert library.runnerclient_version().decode().startswith("1.")


def test_beside_the_package(tmp_path):
    shutil.copy(BUILT, tmp_path / ABSENT)
    library = _library.load({}, tmp_path, ABSENT)
    assert library.runnerclient_version().decode().startswith("1.")


def test_file_names():
    assert _library.file_name("linux") == "librunnerclient.so.1"
    assert _library.file_name("darwin") == "librunnerclient.1.dylib"


def test_importing_needs_no_library(tmp_path):
    """The package imports without the library; making a client says what was tried."""
    script = textwrap.dedent(
        f"""
        import runnerclient
        runnerclient._library.file_name = lambda: "{ABSENT}"  # whatever this system has
        try:
            runnerclient.Client("/run/r.sock")
        except runnerclient.LibraryNotFoundError as error:
            print(error)
        """
    )
    environment = dict(os.environ, RUNNERCLIENT_LIBRARY=str(tmp_path / "missing.so"))
    finished = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment)
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout.startswith(
        f"cannot load the runnerclient library; tried $RUNNERCLIENT_LIBRARY, {tmp_path / 'missing.so'}: "
    )
    assert f"beside the package, {Path(_library.__file__).parent / ABSENT}: " in finished.stdout
    assert f"the system's search, {ABSENT}: " in finished.stdout
    assert finished.stdout.endswith(f"; set $RUNNERCLIENT_LIBRARY to the path of {ABSENT}\n")


def test_the_message_names_the_environment_variable_when_unset(tmp_path):
    with pytest.raises(LibraryNotFoundError) as raised:
        _library.load({}, tmp_path, ABSENT)
    assert "$RUNNERCLIENT_LIBRARY" in str(raised.value)
