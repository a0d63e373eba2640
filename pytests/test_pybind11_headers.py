"""The build's copy of pybind11's headers (tools/pybind11_headers.py): two edits and one header of
its own, nothing else, nothing written again when configuring again, pybind11's own headers when its
text differs; and the built library holding the one get_internals() of the extensions."""
import filecmp
import os
import re
import shutil
import subprocess
import sys

import pybind11
import pytest

import core

TOOL = os.path.join(os.path.dirname(__file__), "..", "tools", "pybind11_headers.py")
EDITED = {os.path.join("pybind11", "pytypes.h"), os.path.join("pybind11", "detail", "internals.h")}
DEFINITION = os.path.join("pybind11", "detail", "internals_definition.h")


def copy_headers(source, destination):
    return subprocess.run([sys.executable, TOOL, source, str(destination)], capture_output=True, text=True)


def headers_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(os.path.join(root, "pybind11")) for name in names)


def read(root, relative):
    with open(os.path.join(root, relative), encoding="utf-8") as f:
        return f.read()


def test_the_copy_differs_by_the_two_edits_only(tmp_path):
    original = pybind11.get_include()
    assert copy_headers(original, tmp_path).returncode == 0
    assert headers_under(tmp_path) == sorted(headers_under(original) + [DEFINITION])
    for relative in headers_under(original):
        if relative not in EDITED:
            assert filecmp.cmp(os.path.join(original, relative), tmp_path / relative, shallow=False), relative

    pytypes = read(tmp_path, os.path.join("pybind11", "pytypes.h"))
    assert "    inline const char *what() const noexcept override;" in pytypes
    assert pytypes.replace("inline const char *what()", "const char *what()", 1) == read(original, os.path.join("pybind11", "pytypes.h"))

    # internals.h declares get_internals() where pybind11 defined it; the body moves as it was.
    internals = read(tmp_path, os.path.join("pybind11", "detail", "internals.h"))
    original_internals = read(original, os.path.join("pybind11", "detail", "internals.h"))
    declaration = "PYBIND11_EXPORT internals &get_internals();\n"
    assert internals.count(declaration) == 1 and "get_internals() {" not in internals
    definition = read(tmp_path, DEFINITION)
    body = definition[definition.index("internals &get_internals() {\n"):definition.index("\n}\n") + len("\n}\n")]
    assert "PYBIND11_NOINLINE " + body in original_internals
    before, after = original_internals.split("PYBIND11_NOINLINE " + body)
    assert internals.startswith(before) and internals.endswith(after)


def test_configuring_again_writes_nothing(tmp_path):
    assert copy_headers(pybind11.get_include(), tmp_path).returncode == 0
    past = 1_000_000_000
    for relative in headers_under(tmp_path):
        os.utime(tmp_path / relative, (past, past))
    assert copy_headers(pybind11.get_include(), tmp_path).returncode == 0
    touched = [relative for relative in headers_under(tmp_path) if os.stat(tmp_path / relative).st_mtime != past]
    assert touched == []


@pytest.mark.parametrize("relative, line", [
    (os.path.join("pybind11", "pytypes.h"), "    const char *what() const noexcept override;"),
    (os.path.join("pybind11", "detail", "internals.h"), "PYBIND11_NOINLINE internals &get_internals() {"),
])
def test_other_text_is_refused_and_nothing_written(tmp_path, relative, line):
    other = tmp_path / "other"
    shutil.copytree(os.path.join(pybind11.get_include(), "pybind11"), other / "pybind11")
    path = other / relative
    path.write_text(path.read_text(encoding="utf-8").replace(line, line.replace("(", " (", 1)), encoding="utf-8")
    done = copy_headers(str(other), tmp_path / "copy")
    assert done.returncode == 1
    assert f"pybind11's headers at {other} are not as expected: " in done.stderr
    assert os.path.basename(relative) in done.stderr
    assert not (tmp_path / "copy").exists()


def test_the_core_library_defines_get_internals_for_the_extensions():
    library = os.path.join(os.path.dirname(core.__file__), "..", "lib", "libcore_shared.so")
    symbol = "_ZN8pybind116detail13get_internalsEv"

    def defined(path, dynamic):
        listed = subprocess.run(["nm", "--defined-only"] + (["-D"] if dynamic else []) + [path],
                                capture_output=True, text=True, check=True).stdout
        return any(line.split()[-1] == symbol for line in listed.splitlines() if line.strip())

    assert defined(library, dynamic=True)
    import tests
    for extension in (core.__file__, tests.__file__):
        assert not defined(extension, dynamic=False), extension


CONFIGURE = """cmake_minimum_required(VERSION 3.20)
project(edited_headers NONE)
add_library(pybind11::headers INTERFACE IMPORTED)
include("{include}")
message(STATUS "internals source: ${{PYBIND11_INTERNALS_SOURCE}}")
"""


def configure(folder, pybind11_include, *options):
    """Configures a project that includes only cmake/pybind11_headers.cmake, as the build does."""
    source = folder / "source"
    source.mkdir(exist_ok=True)
    include = os.path.join(os.path.dirname(__file__), "..", "cmake", "pybind11_headers.cmake")
    (source / "CMakeLists.txt").write_text(CONFIGURE.format(include=os.path.abspath(include)))
    cmake = shutil.which("cmake", path=os.path.dirname(sys.executable)) or shutil.which("cmake")
    return subprocess.run([cmake, "-S", str(source), "-B", str(folder / "build"), f"-DPython_EXECUTABLE={sys.executable}",
                           f"-Dpybind11_INCLUDE_DIR={pybind11_include}", *options], capture_output=True, text=True)


def test_configuring_against_another_pybind11_stops_unless_asked_to_use_it_unchanged(tmp_path):
    other = tmp_path / "other"
    shutil.copytree(os.path.join(pybind11.get_include(), "pybind11"), other / "pybind11")
    path = other / "pybind11" / "pytypes.h"
    path.write_text(path.read_text(encoding="utf-8").replace("const char *what() const noexcept override;",
                                                             "const char *what() const noexcept;"), encoding="utf-8")
    refused = configure(tmp_path, other)
    assert refused.returncode != 0
    assert "pybind11's headers are not as tools/pybind11_headers.py expects" in refused.stderr
    assert "-DPROJECT_EDITED_PYBIND11_HEADERS=OFF" in refused.stderr
    unchanged = configure(tmp_path, other, "-DPROJECT_EDITED_PYBIND11_HEADERS=OFF")
    assert unchanged.returncode == 0, unchanged.stderr
    assert re.search(r"internals source: *$", unchanged.stdout, re.MULTILINE)


def test_configuring_against_the_expected_pybind11_uses_the_edited_copy(tmp_path):
    done = configure(tmp_path, pybind11.get_include())
    assert done.returncode == 0, done.stderr
    assert "pybind11_internals.cpp" in done.stdout
    assert (tmp_path / "build" / "pybind11-include" / DEFINITION).is_file()
