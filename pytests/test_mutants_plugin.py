"""The pytest plugin of `make mutants` (tools/mutants_pytest.py): a file that fails once has caught the
fault, so its first failure is recorded and the rest of that file is skipped, while the other files
still run; a crash leaves the findings made before it and the name of the test that was running."""
import json
import os
import subprocess
import sys
import textwrap

TOOLS = os.path.join(os.path.dirname(__file__), "..", "tools")

FILES = {
    "test_first.py": """
        def test_passes(): pass
        def test_fails(): assert 1 == 2, "first failure"
        def test_would_fail_too(): assert False, "never run"
    """,
    "test_clean.py": """
        def test_one(): pass
        def test_two(): pass
    """,
    "test_fixture.py": """
        import pytest
        @pytest.fixture
        def broken(): raise RuntimeError("fixture failed")
        def test_uses_it(broken): pass
        def test_after(): assert False, "never run"
    """,
    "test_crash.py": """
        import os, signal
        def test_before(): pass
        def test_dies(): os.kill(os.getpid(), signal.SIGKILL)
    """,
}


def run_plugin(folder, names):
    for name in names:
        (folder / name).write_text(textwrap.dedent(FILES[name]))
    results = folder / "results.jsonl"
    env = dict(os.environ, PYTHONPATH=os.path.abspath(TOOLS), MUTANTS_PYTEST_RESULTS=str(results))
    env.pop("MUTANTS_PYTEST_LIBRARY", None)
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-rs", "-p", "mutants_pytest", "-p", "no:cacheprovider", *names],
        cwd=folder, env=env, capture_output=True, text=True, timeout=120)
    found = [json.loads(line) for line in results.read_text().splitlines()] if results.exists() else []
    current = (folder / "results.jsonl.current").read_text() if (folder / "results.jsonl.current").exists() else ""
    return done, found, current


def test_each_file_records_its_first_failure_and_skips_the_rest(tmp_path):
    done, found, _ = run_plugin(tmp_path, ["test_first.py", "test_clean.py", "test_fixture.py"])
    assert done.returncode == 1, done.stdout
    assert [(f["file"], f["test"]) for f in found] == [
        ("test_first.py", "test_first.py::test_fails"),
        ("test_fixture.py", "test_fixture.py::test_uses_it"),
    ]
    assert found[0]["message"].startswith("AssertionError: first failure")
    assert "fixture failed" in found[1]["message"]
    assert "3 passed, 2 skipped" in done.stdout and "already caught" in done.stdout, done.stdout


def test_a_crash_keeps_earlier_findings_and_names_the_running_test(tmp_path):
    done, found, current = run_plugin(tmp_path, ["test_first.py", "test_crash.py"])
    assert done.returncode < 0
    assert [f["file"] for f in found] == ["test_first.py"]
    assert current == "test_crash.py::test_dies"


def test_every_fault_recipe_applies_to_the_core_as_it_is():
    """A recipe whose find text no longer matches its file fails `make mutants` after a quarter of an
    hour; this names it at `make test` time."""
    sys.path.insert(0, os.path.abspath(TOOLS))
    import mutants
    faults, problems = mutants.load_faults(mutants.FAULTS_FILE)
    for fault in faults:
        path = os.path.join(mutants.CORE_DIR, fault.file)
        if not os.path.isfile(path):
            problems.append(f"fault {fault.id}: no file core/{fault.file}")
            continue
        with open(path, encoding="utf-8") as source:
            mutants.apply_edits(fault, source.read())
        problems += [f"fault {fault.id}: {problem}" for problem in fault.problems]
    assert problems == []
