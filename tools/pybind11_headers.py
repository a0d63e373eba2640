"""Copies pybind11's headers for the build, with two edits that keep every unit including them from
compiling the same 2,400 functions again.

pybind11 2.13 makes GCC emit, in every unit that uses it at all, the code that sets up its
interpreter-wide state and everything that code reaches (type maps, the function dispatcher,
exception translators):
- error_already_set::what() is declared in its class without `inline` and defined inline in
  pybind11.h, so it is the class's key function, and its vtable and what() are emitted wherever
  pybind11.h is included. Declared `inline` in the class, the vtable goes only where it is needed,
  as for pybind11's other exceptions.
- detail::get_internals() is an inline function that nearly every pybind11 call reaches (the GIL,
  type lookups, numpy's API table). Here it is declared in the header and exported; its body moves,
  unchanged, to a header of its own (detail/internals_definition.h), which only
  cmake/pybind11_internals.cpp includes: it is compiled once, in libcore_shared, which every
  extension of the build links. Before, each extension had a hidden copy of its own, and all copies
  found the same state through the interpreter (the internals of all pybind11 modules of one ABI are
  shared); the one copy finds it the same way. Other pybind11 modules in the process keep their own
  hidden copies, bound inside them, so they never call this one.

The code that runs is the same. Files whose text did not change are not written again, so
configuring again rebuilds nothing. Exits with 1, naming the edit, when pybind11's text is not as
expected (another version): configuring then stops (cmake/pybind11_headers.cmake), unless asked to
build with pybind11's headers unchanged.

usage: pybind11_headers.py PYBIND11_INCLUDE_DIR DESTINATION
"""
from __future__ import annotations

import os
import sys

PYTYPES = os.path.join("pybind11", "pytypes.h")
WHAT_DECLARATION = "    const char *what() const noexcept override;"
INTERNALS = os.path.join("pybind11", "detail", "internals.h")
INTERNALS_DEFINITION = "PYBIND11_NOINLINE internals &get_internals() {"
# A header of our own beside internals.h: free of macros, so that its one unit can load the same
# precompiled header as the rest of the library.
DEFINITION_HEADER = os.path.join("pybind11", "detail", "internals_definition.h")


class NotAsExpected(Exception):
    pass


def _declare_what_inline(texts: dict[str, str]) -> None:
    if texts[PYTYPES].count(WHAT_DECLARATION) != 1:
        raise NotAsExpected(f"pytypes.h: {WHAT_DECLARATION.strip()!r} is not there once")
    texts[PYTYPES] = texts[PYTYPES].replace(WHAT_DECLARATION, "    inline const char *what() const noexcept override;")


def _define_internals_once(texts: dict[str, str]) -> None:
    text = texts[INTERNALS]
    if text.count(INTERNALS_DEFINITION) != 1:
        raise NotAsExpected(f"detail/internals.h: {INTERNALS_DEFINITION!r} is not there once")
    start = text.index(INTERNALS_DEFINITION)
    end = text.find("\n}\n", start)
    if end < 0:
        raise NotAsExpected("detail/internals.h: the end of get_internals() is not found")
    end += len("\n}\n")
    body = text[start + len(INTERNALS_DEFINITION):end]
    texts[INTERNALS] = (text[:start]
                        + "// Defined once, in the unit that includes internals_definition.h, and exported.\n"
                        + "PYBIND11_EXPORT internals &get_internals();\n"
                        + text[end:])
    texts[DEFINITION_HEADER] = (
        "// pybind11's detail::get_internals(), as internals.h defined it (written by the build's\n"
        "// tools/pybind11_headers.py). For one unit of the build only.\n"
        "#pragma once\n\n#include \"internals.h\"\n\n"
        "PYBIND11_NAMESPACE_BEGIN(PYBIND11_NAMESPACE)\nPYBIND11_NAMESPACE_BEGIN(detail)\n\n"
        + "internals &get_internals() {" + body
        + "\nPYBIND11_NAMESPACE_END(detail)\nPYBIND11_NAMESPACE_END(PYBIND11_NAMESPACE)\n")


EDITS = {
    PYTYPES: _declare_what_inline,
    INTERNALS: _define_internals_once,
}


def _write_if_changed(path: str, text: str) -> None:
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main(source_include: str, destination: str) -> int:
    texts = {}
    for folder, _, files in os.walk(os.path.join(source_include, "pybind11")):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as header:
                texts[os.path.relpath(path, source_include)] = header.read()
    try:
        for relative, edit in EDITS.items():
            if relative not in texts:
                raise NotAsExpected(f"{relative} is missing")
            edit(texts)
    except NotAsExpected as error:
        print(f"pybind11's headers at {source_include} are not as expected: {error}", file=sys.stderr)
        return 1
    for relative, text in texts.items():
        _write_if_changed(os.path.join(destination, relative), text)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.rsplit("usage: ", 1)[1])
    sys.exit(main(sys.argv[1], sys.argv[2]))
