"""Gives the package the project's version, read where it is stated once: the project()
line of the CMakeLists.txt above this directory."""

import re
from pathlib import Path

from setuptools import setup


def project_version() -> str:
    text = (Path(__file__).resolve().parent.parent / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(tessarine VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )]", text, re.MULTILINE)
    if found is None:
        raise SystemExit("setup.py: no project(tessarine VERSION X.Y.Z ...) line in ../CMakeLists.txt")
    return found.group(1)


setup(version=project_version())
