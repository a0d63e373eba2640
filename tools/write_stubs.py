"""Writes the type stubs (.pyi) of the extensions `core` and `tests` into a folder, with the pinned
pybind11-stubgen: `core/__init__.pyi`, `core/io.pyi`, ..., `tests/__init__.pyi`, `tests/array/...`.

The build runs it after linking, into the folder of the extensions (a folder of stubs without
__init__.py does not hide the extension module of the same name from `import`). core is imported
first, so that every signature names core.Node and core.Array as Python knows them.

    PYTHONPATH=build/python .venv/bin/python tools/write_stubs.py build/python
"""
import logging
import re
import shutil
import sys
from pathlib import Path

import pybind11_stubgen

MODULES = ("core", "tests")

SIGNATURE = re.compile(r"^\s*def ")
# A class the generator wrote for a collections.namedtuple: its docstring, its fields, the rest.
NAMED_TUPLE = re.compile(r'^class (\w+)\(tuple\):\n(    """\n.*?\n    """\n)    __match_args__: typing\.ClassVar\[tuple\] = '
                         r'\(([^)]*)\)\n(?:    .*\n)*', re.M)


def named_tuple(match: re.Match[str]) -> str:
    fields = re.findall(r"'(\w+)'", match.group(3))
    return (f"class {match.group(1)}(typing.NamedTuple):\n{match.group(2)}" +
            "".join(f"    {field}: int\n" for field in fields))


def fixed(text: str) -> str:
    """What the generator writes that type checkers misread, written as typeshed writes it:
    - a class that is not hashable (`__hash__ = None`) declares it without the assignment, which
      contradicts object's `__hash__`;
    - in the body of a class with a method named numpy (core.Array), `numpy.ndarray` names that
      method: the signatures there reach the module through an alias;
    - a named tuple (core.io.Progress) comes out as a plain tuple subclass whose fields have no
      types: it is written as a typing.NamedTuple of its fields, all integers."""
    text = NAMED_TUPLE.sub(named_tuple, text)
    text = text.replace("__hash__: typing.ClassVar[None] = None",
                        "__hash__: typing.ClassVar[None]  # type: ignore[assignment]")
    if "    def numpy(" in text and "\nimport numpy\n" in text:
        text = text.replace("\nimport numpy\n", "\nimport numpy\nimport numpy as _numpy\n", 1)
        text = "\n".join(re.sub(r"\bnumpy\.", "_numpy.", line) if SIGNATURE.match(line) else line
                         for line in text.split("\n"))
    return text


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    import core  # noqa: F401  - before tests, see above

    logging.disable(logging.INFO)  # the generator logs every module it visits
    for module in MODULES:
        # A submodule that is gone must not leave its stub behind; the folder holds stubs only.
        folder = Path(sys.argv[1]) / module
        if folder.is_dir() and all(path.suffix == ".pyi" or path.is_dir() for path in folder.rglob("*")):
            shutil.rmtree(folder)
        try:
            pybind11_stubgen.main(["--exit-code", "-o", sys.argv[1], module])
        except SystemExit as stop:
            if stop.code:
                print(f"write_stubs: pybind11-stubgen failed on {module}", file=sys.stderr)
                return 1
        for stub in folder.rglob("*.pyi"):
            stub.write_text(fixed(stub.read_text()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
