"""pytest plugin of `make mutants` (tools/mutants.py), loaded with `-p mutants_pytest` in the pytest run
against a faulty library.

A test file has caught the fault once one of its tests fails: the rest of that file is skipped, and
the other files still run, so the harness learns every file that catches the fault at the cost of
one failure each. Findings are written as JSON lines to $MUTANTS_PYTEST_RESULTS as they happen, so
that a crash or a hang later on keeps them; $MUTANTS_PYTEST_RESULTS.current names the test running,
which is where a crash or a hang happened.

Before any test it checks that the libcore_shared.so loaded is $MUTANTS_PYTEST_LIBRARY (the faulty
one, put first by LD_LIBRARY_PATH), and stops the session otherwise.
"""
from __future__ import annotations

import json
import os

import pytest

_caught: set[str] = set()
_results = None


def _record(entry: dict) -> None:
    global _results
    if _results is None:
        _results = open(os.environ["MUTANTS_PYTEST_RESULTS"], "a", encoding="utf-8", buffering=1)
    _results.write(json.dumps(entry) + "\n")


def _file_of(nodeid: str) -> str:
    return nodeid.split("::", 1)[0]


def pytest_sessionstart(session):
    wanted = os.environ.get("MUTANTS_PYTEST_LIBRARY")
    if not wanted:
        return
    import core  # noqa: F401  (the suite's conftest imports it too)

    with open("/proc/self/maps", encoding="utf-8") as maps:
        loaded = sorted({line.split()[-1] for line in maps if "libcore_shared" in line})
    if [os.path.realpath(path) for path in loaded] != [os.path.realpath(wanted)]:
        _record({"harness_error": f"loaded {loaded}, expected {wanted}"})
        pytest.exit("mutants: the wrong libcore_shared is loaded", returncode=3)


def pytest_runtest_logstart(nodeid, location):
    with open(os.environ["MUTANTS_PYTEST_RESULTS"] + ".current", "w", encoding="utf-8") as current:
        current.write(nodeid)


def pytest_runtest_setup(item):
    if _file_of(item.nodeid) in _caught:
        pytest.skip("this file has already caught the fault")


def pytest_runtest_logreport(report):
    if not report.failed:
        return
    file = _file_of(report.nodeid)
    if file in _caught:
        return
    _caught.add(file)
    crash = getattr(report.longrepr, "reprcrash", None)
    text = crash.message if crash is not None else str(report.longrepr or "")
    lines = [line for line in text.strip().splitlines() if line.strip()]
    _record({"file": file, "test": report.nodeid, "message": lines[0] if lines else ""})


def pytest_collectreport(report):
    # A file that no longer imports (a crash of a module-level call counts too) has caught it.
    if report.failed and report.nodeid and report.nodeid not in _caught:
        _caught.add(report.nodeid)
        lines = [line for line in str(report.longrepr).strip().splitlines() if line.strip()]
        _record({"file": report.nodeid, "test": report.nodeid,
                 "message": "collection failed: " + (lines[-1] if lines else "")})
