"""A failing routine's exception carries "<file>:<line>" of the check that failed (a PEP 678 note).

To make routines fail, a child interpreter runs them over a core whose answers are wrong: a small
library, preloaded, replaces a few core functions (the dynamic linker binds the extension's calls
to the first definition it finds). Type, message and cause must stay what pybind11 makes of the
routine's own exception; only the note is added.
"""
from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import core

ROOT = Path(__file__).resolve().parents[1]
EXTENSIONS = Path(core.__file__).resolve().parent

# Each replaced function gives one wrong answer; the routine named must notice it.
WRONG_CORE = textwrap.dedent(
    """
    #include "node.h"
    uint64_t core::Node::level() const { return 7; }
    std::shared_ptr<core::Node> core::Navigation::childByName(const std::string&) { return nullptr; }
    """
)

CASES = [
    # routine, exception type, message, source file of the check
    ("node.test_level_0", "ValueError", "single node level is not 0", "tests_module/tree/node_tests.cpp"),
    ("node.test_level", "ValueError", "expected level 4", "tests_module/tree/node_tests.cpp"),
    ("navigation.childByName", "RuntimeError", "failed test_childByName", "tests_module/tree/navigation_tests.cpp"),
]


@pytest.fixture(scope="module")
def wrong_core(tmp_path_factory):
    """A preloadable library replacing Node::level and Navigation::childByName with wrong ones."""
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.skip("no C++ compiler to build the replacement library")
    folder = tmp_path_factory.mktemp("wrong-core")
    source = folder / "wrong_core.cpp"
    source.write_text(WRONG_CORE)
    library = folder / "libwrong_core.so"
    subprocess.run([compiler, "-std=c++17", "-shared", "-fPIC", "-I", str(ROOT / "core_interface"), str(source),
                    "-o", str(library)], check=True, timeout=120)
    return library


def run_with(library: Path, code: str, cwd: Path) -> subprocess.CompletedProcess:
    env = dict(os.environ)
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD"), str(library)]))
    env["PYTHONPATH"] = os.pathsep.join([str(EXTENSIONS), str(ROOT / "tools")])
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def line_of(source: str, message: str) -> int:
    """The line of the throw that carries this message."""
    lines = (ROOT / source).read_text().splitlines()
    found = [number for number, line in enumerate(lines, 1) if f'"{message}"' in line and "throw" in line]
    assert len(found) == 1, (source, message, found)
    return found[0]


@pytest.mark.parametrize("routine, kind, message, source", CASES, ids=[case[0] for case in CASES])
def test_failed_check_carries_its_line(wrong_core, tmp_path, routine, kind, message, source):
    code = textwrap.dedent(
        f"""
        import json, core, tests
        try:
            tests.{routine}()
        except Exception as error:
            print(json.dumps([type(error).__name__, str(error), getattr(error, "__notes__", None),
                              repr(error.__cause__), error.__suppress_context__]))
        else:
            print(json.dumps(None))
        """
    )
    done = run_with(wrong_core, code, tmp_path)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout.splitlines()[-1])
    assert outcome == [kind, message, [f"{source}:{line_of(source, message)}"], "None", False]


def test_pytest_shows_the_note(wrong_core, tmp_path):
    (tmp_path / "test_wrong_level.py").write_text("import core, tests\n\ndef test_level():\n"
                                                  "    tests.node.test_level_0()\n")
    done = run_with(wrong_core, "import sys, pytest; sys.exit(pytest.main(['-q', '-p', 'no:cacheprovider', "
                                "'test_wrong_level.py']))", tmp_path)
    line = line_of("tests_module/tree/node_tests.cpp", "single node level is not 0")
    assert done.returncode == 1, done.stdout + done.stderr
    assert f"E       ValueError: single node level is not 0\nE       tests_module/tree/node_tests.cpp:{line}\n" \
        in done.stdout


def test_make_run_prints_the_note_beside_the_failure(wrong_core, tmp_path):
    done = run_with(wrong_core, f"import runpy; runpy.run_path({str(ROOT / 'tools' / 'run_routines.py')!r}, "
                                "run_name='__main__')", tmp_path)
    assert done.returncode == 1, done.stdout + done.stderr
    failed = [line for line in done.stdout.splitlines() if "FAILED" in line]
    line = line_of("tests_module/tree/node_tests.cpp", "single node level is not 0")
    assert (f"  FAILED tests.node.test_level_0(): ValueError: single node level is not 0"
            f"  [tests_module/tree/node_tests.cpp:{line}]") in failed
    assert all(re.search(r"\[tests_module/\S+:\d+\]$", entry) for entry in failed), failed
    assert len(failed) == 3  # the three routines of CASES, nothing else
