"""What editors and type checkers see: docstrings of core's types, and the .pyi stubs that the
build writes beside the extensions (tools/write_stubs.py), which must match the modules built."""
from __future__ import annotations

import ctypes
import os
import subprocess
import sys
from pathlib import Path

import pytest

import core
import tests

ROOT = Path(__file__).resolve().parents[1]
EXTENSIONS = Path(core.__file__).resolve().parent


def documented(function) -> bool:
    """pybind11 puts the signature on the first line: a docstring adds lines of its own after it."""
    lines = [line for line in (function.__doc__ or "").splitlines()[1:] if line.strip()]
    return bool(lines)


def own_methods(cls):
    """The methods the binding defines (a class made only by the core, as DataOnDisk, has no __init__ of its
    own: only the slot Python gives every type)."""
    skip = {"__hash__", "__new__", "__module__", "__doc__", "__dict__", "__weakref__"}
    return {name: value for name, value in vars(cls).items()
            if callable(value) and name not in skip and not name.startswith("_pybind11")
            and (type(value).__name__ == "instancemethod" or name == "__init__")
            and type(value).__name__ != "wrapper_descriptor"}


def test_core_module_is_described():
    assert core.__doc__ and "Node" in core.__doc__ and "Array" in core.__doc__


@pytest.mark.parametrize("cls, at_least", [(core.Node, 30), (core.Array, 25), (core.DataOnDisk, 8)],
                         ids=["Node", "Array", "DataOnDisk"])
def test_every_method_and_property_has_a_docstring(cls, at_least):
    methods = own_methods(cls)
    assert len(methods) >= at_least
    assert [name for name, method in methods.items() if not documented(method)] == []
    properties = {name: value for name, value in vars(cls).items() if isinstance(value, property)}
    assert [name for name, value in properties.items() if not (value.__doc__ or "").strip()] == []


@pytest.mark.parametrize("function", [core.io.read, core.io.write_node, core.io.links])
def test_help_opens_with_the_signature_and_one_sentence(function):
    signature, summary, *details = function.__doc__.split("\n\n")
    assert signature.startswith(function.__name__ + "(") and "\n" not in signature
    assert summary.endswith(".") and ". " not in summary and "\n" not in summary and len(summary) <= 80, summary
    assert details, "the details follow the summary"


@pytest.mark.parametrize("function", [
    *(vars(core.arrayfactory)[name] for name in vars(core.arrayfactory) if not name.startswith("_")),
    core.io.read, core.io.write_node])
def test_module_functions_have_a_docstring(function):
    assert documented(function)


SIGNATURES = [
    (core.Node.byName, "byName(self: core.Node, name: str, depth: int = 100) -> Optional[core.Node]"),
    (core.Node.byTypePattern, "byTypePattern(self: core.Node, pattern: str, depth: int = 100) -> Optional[core.Node]"),
    (core.Node.childByName, "childByName(self: core.Node, name: str) -> Optional[core.Node]"),
    (core.Node.parent, "parent(self: core.Node) -> Optional[core.Node]"),
    (core.Node.root, "root(self: core.Node) -> core.Node"),
    (core.Node.children, "children(self: core.Node) -> list[core.Node]"),
    (core.Array.numpy, "numpy(self: core.Array) -> Optional[numpy.ndarray]"),
]


@pytest.mark.parametrize("function, signature", SIGNATURES, ids=[s.split("(")[0] for _, s in SIGNATURES])
def test_signatures_say_when_none_comes_back(function, signature):
    assert function.__doc__.splitlines()[0] == signature


def test_routine_docstrings_are_left_as_they_were():
    assert tests.io.test_read.__doc__.splitlines()[2:] == ["test read a cgns file"]
    assert tests.node.test_init.__doc__ == "test_init() -> None\n"


# ------------------------------------------------------------------ stubs

def stub_files(folder: Path) -> dict[str, str]:
    return {str(path.relative_to(folder)): path.read_text()
            for module in ("core", "tests") for path in sorted((folder / module).rglob("*.pyi"))}


def under_a_sanitizer():
    return hasattr(ctypes.CDLL(None), "__asan_init")


@pytest.fixture(scope="module")
def built_stubs():
    if under_a_sanitizer():
        pytest.skip("sanitizer builds write no stubs")
    stubs = stub_files(EXTENSIONS)
    assert "core/__init__.pyi" in stubs and "tests/__init__.pyi" in stubs, "the build wrote no stubs"
    return stubs


def test_stubs_match_the_modules(built_stubs, tmp_path):
    env = dict(os.environ, PYTHONPATH=str(EXTENSIONS))
    done = subprocess.run([sys.executable, str(ROOT / "tools" / "write_stubs.py"), str(tmp_path)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    fresh = stub_files(tmp_path)
    assert sorted(fresh) == sorted(built_stubs)
    assert [name for name in fresh if fresh[name] != built_stubs[name]] == [], "stale stubs: rebuild"


def test_stubs_carry_signatures_and_docstrings(built_stubs):
    node_stub = built_stubs["core/__init__.pyi"]
    assert "def byName(self, name: str, depth: int = 100) -> Node | None:" in node_stub
    assert "returns None when none matches" in node_stub or "or None when none matches" in node_stub
    assert "def test_read(tmp_filename: str = 'test_read.cgns') -> core.Node:" in built_stubs["tests/io.pyi"]
    assert "def zeros_c_order_float() -> None:" in built_stubs["tests/array/factory.pyi"]


def test_a_typed_user_script_type_checks_against_the_stubs_and_runs(built_stubs, tmp_path):
    """mypy --strict on pytests/typed_user_script.py: it passes tuples where sequences are taken, reads shape as
    tuple[int, ...], and marks the calls the stubs must refuse; then the script runs as it was checked."""
    script = ROOT / "pytests" / "typed_user_script.py"
    env = dict(os.environ, MYPYPATH=str(EXTENSIONS), PYTHONPATH=str(EXTENSIONS))
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir",
                              str(tmp_path / "mypy-cache"), str(script)],
                             env=env, capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    ran = subprocess.run([sys.executable, "-W", "error", str(script), str(tmp_path)], env=env, capture_output=True,
                         text=True, timeout=120)
    assert ran.returncode == 0 and ran.stdout == "done\n", ran.stdout + ran.stderr


def test_stubs_do_not_hide_the_extensions():
    """A folder of stubs named like a module has no __init__.py: `import` still finds the extension."""
    code = "import core, tests; print(core.__file__.endswith('.so'), tests.__file__.endswith('.so'))"
    done = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, PYTHONPATH=str(EXTENSIONS)),
                          cwd=EXTENSIONS, capture_output=True, text=True, timeout=60)
    assert done.stdout.split() == ["True", "True"], done.stderr
