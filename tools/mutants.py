"""`make mutants`: build the core library with one deliberate fault at a time, check that the
routines meant to catch each fault raise the expected exception with the exact expected message,
and that every fault is caught by a routine or by a file of the pytest suite.

The faults are find/replace recipes over the core's sources, one JSON object per line in
mutants/faults.jsonl:

    {"id": "...", "file": "node.cpp", "find": "...", "replace": "...",
     "routines": ["node.test_getPath", {"routine": "node.test_attachTo", "message": "..."}],
     "type": "ValueError", "message": "...", "why": "..."}

`file` is relative to core/, the library's own sources (the headers of core_interface/ are compiled
into the extensions too, so a fault there would not be the library's alone). Instead of find/replace a recipe may hold "edits": [[find, replace], ...]
(all in the same file). A routine is named as under `tests` ("navigation.byName"); it may carry
Python literal arguments ("array.factory.from_carray_toArray1D_int32(False)"), the word Node for a
fresh core.Node argument, and, as an object, its own "type" and "message" (defaults: the recipe's) and
a "check": the name of a Python-side inspection of what the routine returned or changed (CHECKS).
"expect_missed": "<why>", on a recipe or on one of its routines, records that the routine(s) are known
not to notice the fault: they must still return None, and they are listed as a known gap of the
routines rather than failing the run (should such a routine start catching it, the harness says so
and fails, so that the recipe is brought up to date); a fault that no routine catches must be caught
by pytest. "pytests": ["test_x.py", ...] adds pytest files to those run for the recipe's file.

The harness copies core/ into build-mutants/core-src and configures build-mutants with
CORE_SOURCE_DIR pointing there, so per fault only libcore_shared is rebuilt (ninja, ccache, -O2
without debug info); a second such folder, build-mutants-2, builds another fault at the same time
(--jobs). Each fault's routines then run in a subprocess that imports the normal extensions of the
main build folder, with LD_LIBRARY_PATH putting the faulty libcore_shared.so first (the extensions'
RUNPATH yields to it). A crash or a hang ends only that subprocess and is reported as such.

Each fault's library also runs a subset of the pytest suite (pytests/), in a subprocess of its own
with the same LD_LIBRARY_PATH and a time-out: the files that guard the behaviour of the fault's core
file (PYTEST_FILES), plus those a recipe names under "pytests". The plugin tools/mutants_pytest.py
stops a file at its first failure and records it, so the harness reports, per fault, which routines
and which pytest files caught it (a crash or a hang of a file counts as caught by it). The fault
table has one line per fault; a fault caught by nothing fails the run. "expect_missed" thus means
"missed by the routines": such a fault must be caught by a pytest file.

Before any fault, the unmodified library must pass every named routine and every pytest file in
use, and every recipe's find text must occur exactly once; otherwise the harness reports its own
error.
"""
from __future__ import annotations

import argparse
import ast
import concurrent.futures
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAULTS_FILE = os.path.join(ROOT, "mutants", "faults.jsonl")
CORE_DIR = os.path.join(ROOT, "core")
PYTESTS_DIR = os.path.join(ROOT, "pytests")
TOOLS_DIR = os.path.join(ROOT, "tools")
EXIT_MISSED = 1
EXIT_HARNESS = 2


# ------------------------------------------------------------------------------------ recipes

@dataclass
class Expectation:
    routine: str            # "node.test_getPath" or "array.factory.from_carray_toArray1D_int32(False)"
    type: str               # Python exception type name
    message: str            # the exact message
    check: str | None = None
    missed: str = ""        # why the routine is known not to notice the fault


@dataclass
class Fault:
    id: str
    file: str
    edits: list[tuple[str, str]]
    expectations: list[Expectation]
    why: str = ""
    line: int = 0
    problems: list[str] = field(default_factory=list)
    pytests: list[str] = field(default_factory=list)   # pytest files run against the faulty library


# The pytest files run against a fault in each file of core/ (by the longest key its path starts
# with, so that array/array_compare_simd.cpp counts as array/array_compare): those that exercise what
# the file implements through core's Python types, and that run in seconds. The routines themselves
# run separately, so test_routines.py is left out, as are the long ones (test_leaks.py, the child
# interpreters of test_bad_input.py, test_failed_writes.py and test_fuzz_regressions.py) and
# test_registry.py (which does not touch the library). A recipe adds files with "pytests".
ARRAY_FILES = ["test_array_core.py", "test_array_behaviour.py", "test_cxx_api.py"]
ITEM_WALK_FILES = ["test_array_behaviour.py", "test_mixed_type_comparison.py", "test_memory_order_walks.py"]
IO_FILES = ["test_io.py", "test_io_links.py", "test_io_on_demand.py", "test_io_round_trip.py"]
PYTEST_FILES = {
    "array/": ARRAY_FILES,
    "array/array_compare": ITEM_WALK_FILES,
    "array/array_arithmetic": ITEM_WALK_FILES,
    "array/array_walk": ITEM_WALK_FILES,
    "array/arrayfactory": ["test_array_core.py"],
    "tree/": ["test_tree.py"],
    "tree/navigation": ["test_tree.py", "test_search_patterns.py"],
    "io/": IO_FILES,
    "io/data_on_disk": ["test_io_on_demand.py"],
    "io/format/": ["test_io.py", "test_io_layout.py", "test_io_round_trip.py"],
    "io/hdf5/": ["test_io.py"],
    "io/hdf5/lock": ["test_io_long.py"],
    "io/progress": ["test_io_long.py"],
    "io/replacement/": ["test_file_replacement.py"],
    "io/parallel/": ["test_io_mpi.py", "test_block_tiling.py"],
}


def core_files(folder: str) -> list[str]:
    """Every file below a folder of the core's sources, by its path from that folder."""
    return sorted(os.path.relpath(os.path.join(parent, name), folder)
                  for parent, _, names in os.walk(folder) for name in names)


def pytest_files_for(core_file: str) -> list[str] | None:
    """The mapped pytest files of a file of core/, or None when no key matches."""
    stem = os.path.splitext(core_file)[0]
    keys = [key for key in PYTEST_FILES if stem.startswith(key)]
    return PYTEST_FILES[max(keys, key=len)] if keys else None


def load_faults(path: str) -> tuple[list[Fault], list[str]]:
    faults, problems, seen = [], [], set()
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, start=1):
            if not text.strip():
                continue
            where = f"{os.path.relpath(path, ROOT)}:{number}"
            try:
                raw = json.loads(text)
            except json.JSONDecodeError as error:
                problems.append(f"{where}: not JSON: {error}")
                continue
            try:
                faults.append(parse_fault(raw, number))
            except (KeyError, TypeError, ValueError) as error:
                problems.append(f"{where}: {error}")
                continue
            if faults[-1].id in seen:
                problems.append(f"{where}: fault id {faults[-1].id!r} used twice")
            seen.add(faults[-1].id)
    return faults, problems


def parse_fault(raw: dict, line: int) -> Fault:
    for key in ("id", "file", "routines"):
        if key not in raw:
            raise KeyError(f"missing {key!r}")
    if "edits" in raw:
        edits = [(str(f), str(r)) for f, r in raw["edits"]]
    else:
        edits = [(raw["find"], raw["replace"])]
    if not edits or any(f == r for f, r in edits):
        raise ValueError(f"fault {raw['id']!r}: every edit must change its text")
    expectations = []
    for entry in raw["routines"]:
        if isinstance(entry, str):
            entry = {"routine": entry}
        expectations.append(Expectation(
            routine=entry["routine"],
            type=entry.get("type", raw.get("type")),
            message=entry.get("message", raw.get("message")),
            check=entry.get("check"),
            missed=entry.get("expect_missed", raw.get("expect_missed", ""))))
        if not expectations[-1].missed and (expectations[-1].type is None or expectations[-1].message is None):
            raise ValueError(f"fault {raw['id']!r}: routine {entry['routine']!r} has no expected type or message")
        if expectations[-1].check and expectations[-1].check not in CHECKS:
            raise ValueError(f"fault {raw['id']!r}: unknown check {expectations[-1].check!r}")
    if not expectations:
        raise ValueError(f"fault {raw['id']!r} names no routine")
    named = raw.get("pytests", [])
    if not isinstance(named, list) or not all(isinstance(name, str) for name in named):
        raise ValueError(f"fault {raw['id']!r}: \"pytests\" must be a list of file names of pytests/")
    for name in named:
        if not os.path.isfile(os.path.join(PYTESTS_DIR, name)):
            raise ValueError(f"fault {raw['id']!r}: no pytest file pytests/{name}")
    mapped = pytest_files_for(raw["file"])
    if mapped is None and not named:
        raise ValueError(f"fault {raw['id']!r}: no pytest files for core/{raw['file']}: add its name to "
                         "PYTEST_FILES in tools/mutants.py or name files in the recipe's \"pytests\"")
    pytests = list(dict.fromkeys((mapped or []) + named))
    return Fault(raw["id"], raw["file"], edits, expectations, raw.get("why", ""), line, pytests=pytests)


def apply_edits(fault: Fault, pristine: str) -> str:
    """The faulty text of the file; records a problem when a find text is absent or ambiguous."""
    text = pristine
    for find, replace in fault.edits:
        count = text.count(find)
        if count != 1:
            shown = find if len(find) <= 70 else find[:67] + "..."
            fault.problems.append(f"find text occurs {count} times in core/{fault.file}: {shown!r}")
            continue
        text = text.replace(find, replace)
    return text


# ------------------------------------------------------------------------------------ the child side

def node_has_new_name_and_type(node, _returned):
    if node.name() != "NewName" or node.type() != "NewType":
        raise ValueError(f"caller's node reads {node.name()!r} of type {node.type()!r} after the routine")


def node_has_added_children(node, _returned):
    names = [child.name() for child in node.children()]
    if names != ["b", "d"]:
        raise ValueError("caller's node has the children " + ", ".join(names) + " instead of b, d")
    below_b = [child.name() for child in node.children()[0].children()]
    if below_b != ["c"]:
        raise ValueError("b has the children " + ", ".join(below_b) + " instead of c")


def read_tree_matches_written(_argument, root):
    """The tree test_read returns must be the tree test_write_nodes wrote."""
    import numpy

    def describe(node):
        data = node.data()
        if data is None:
            return None
        array = numpy.asarray(data)
        if array.dtype.kind in "SU":
            return ("text", array.reshape(-1)[0].decode() if array.dtype.kind == "S" else str(array.reshape(-1)[0]))
        return (array.dtype.name, array.reshape(-1).tolist())

    expected = {  # depth first, children in order
        "a": ("int32", list(range(10))),
        "a/b": ("float32", [-1.0, -0.5, 0.0, 0.5, 1.0]),
        "a/b/d": None,
        "a/c": ("text", "toto"),
    }
    if root is None:
        raise ValueError("test_read returned no tree")
    walk, order = [root], []
    while walk:
        node = walk.pop(0)
        order.append(node)
        walk = list(node.children()) + walk
    paths = [node.path() for node in order]
    if paths != list(expected):
        raise ValueError("tree read back as " + ", ".join(paths) + " instead of " + ", ".join(expected))
    for node in order:
        if node.type() != "DataArray_t":
            raise ValueError(f"node {node.path()} read back with type {node.type()} instead of DataArray_t")
        got = describe(node)
        if got != expected[node.path()]:
            raise ValueError(f"node {node.path()} read back with data {got} instead of {expected[node.path()]}")


def _io_folder():
    """A folder for the io checks' files, removed when the child process ends."""
    import atexit
    import tempfile
    folder = tempfile.mkdtemp(prefix="mutants-io-")
    atexit.register(shutil.rmtree, folder, True)
    return folder


def links_are_written_as_links(_argument, _returned):
    """Beyond test_read's tree: a node that stands for a link is written as that link."""
    import core
    path = os.path.join(_io_folder(), "links.cgns")
    top = core.Node("Base", "CGNSBase_t")
    grid = core.Node("Grid", "Zone_t")
    grid.setLink("grid.cgns", "/Base/Zone")
    grid.attachTo(top)
    core.io.write_node(path, top)
    links = core.io.links(path)
    if links != [("/Base/Grid", "grid.cgns", "/Base/Zone")]:
        raise ValueError(f"links written: {links}")


def matrix_keeps_its_shape(_argument, _returned):
    """Beyond test_read's one-dimensional arrays: a 2 x 3 array comes back as written."""
    import numpy
    import core
    path = os.path.join(_io_folder(), "matrix.cgns")
    node = core.Node("matrix")
    node.setData(numpy.arange(6.0).reshape(2, 3))
    core.io.write_node(path, node)
    back = numpy.asarray(core.io.read(path).data())
    if back.shape != (2, 3) or back.tolist() != numpy.arange(6.0).reshape(2, 3).tolist():
        raise ValueError(f"matrix read back with shape {back.shape}: {back.tolist()}")


def _file_with_data_on_disk():
    import numpy
    import core
    path = os.path.join(_io_folder(), "big.cgns")
    node = core.Node("big")
    node.setData(numpy.arange(24.0).reshape(2, 3, 4))
    core.io.write_node(path, node)
    return path, core.io.read(path, threshold=0)


def block_loads_its_items(_argument, _returned):
    """A block of data on disk holds the items at its place."""
    import numpy
    _, tree = _file_with_data_on_disk()
    block = numpy.asarray(tree.data().loadBlock([1, 1, 2], [1, 2, 2])).tolist()
    if block != [[[18.0, 19.0], [22.0, 23.0]]]:
        raise ValueError(f"block read as {block}")


def data_on_disk_is_written_back(_argument, _returned):
    """A tree read with a threshold and written again holds its data on disk."""
    import numpy
    import core
    path, tree = _file_with_data_on_disk()
    copy = path + ".copy.cgns"
    core.io.write_node(copy, tree)
    back = core.io.read(copy).data()
    values = None if back is None else numpy.asarray(back).reshape(-1).tolist()[:3]
    if values != [0.0, 1.0, 2.0]:
        raise ValueError(f"data on disk written back as {values}")


CHECKS = {
    "node_has_new_name_and_type": node_has_new_name_and_type,
    "node_has_added_children": node_has_added_children,
    "read_tree_matches_written": read_tree_matches_written,
    "links_are_written_as_links": links_are_written_as_links,
    "matrix_keeps_its_shape": matrix_keeps_its_shape,
    "block_loads_its_items": block_loads_its_items,
    "data_on_disk_is_written_back": data_on_disk_is_written_back,
}


def parse_call(text: str) -> tuple[str, str]:
    """"name(args)" -> ("name", "args"); a plain name has no arguments."""
    if text.endswith(")") and "(" in text:
        name, args = text[:-1].split("(", 1)
        return name, args
    return text, ""


def child_main(calls_path: str, results_path: str, lib_dir: str) -> int:
    """Runs the routines listed in calls_path, writing one JSON line per routine to results_path."""
    with open(calls_path, encoding="utf-8") as f:
        calls = json.load(f)
    results = open(results_path, "w", encoding="utf-8", buffering=1)
    # Routines write to std::cout and sys.stdout; that output is not the harness's business.
    sys.stdout.flush()
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    import core
    import tests

    loaded = sorted({line.split()[-1] for line in open("/proc/self/maps") if "libcore_shared" in line})
    wanted = os.path.realpath(os.path.join(lib_dir, "libcore_shared.so"))
    if [os.path.realpath(p) for p in loaded] != [wanted]:
        results.write(json.dumps({"harness_error": f"loaded {loaded}, expected {wanted}"}) + "\n")
        return 3
    for call in calls:
        name, args_text = parse_call(call["routine"])
        outcome = {"routine": call["routine"]}
        try:
            function = tests
            for part in name.split("."):
                function = getattr(function, part)
            node_argument = None
            if args_text == "Node":
                node_argument = core.Node("caller")
                args = (node_argument,)
            else:
                args = ast.literal_eval(f"({args_text},)") if args_text else ()
            returned = function(*args)
            if call.get("check"):
                CHECKS[call["check"]](node_argument, returned)
            elif returned is not None:
                raise ValueError(f"returned {returned!r} instead of None")
            outcome["outcome"] = "returned"
        except Exception as error:  # every routine failure is an exception; record it
            outcome.update(outcome="raised", type=type(error).__name__, message=str(error))
        results.write(json.dumps(outcome) + "\n")
    results.close()
    return 0


# ------------------------------------------------------------------------------------ the parent side

@dataclass
class Row:
    fault: str
    routine: str
    expected: str
    got: str
    status: str   # caught, missed, wrong message, crashed, timeout, harness error


def describe_exception(type_name: str, message: str) -> str:
    return f"{type_name}: {message}"


def faulty_library_env(build_python: str, lib_dir: str, *extra_path: str) -> dict[str, str]:
    """The environment of a subprocess that imports the main build's extensions over lib_dir's
    libcore_shared.so."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join((build_python, *extra_path))
    env["LD_LIBRARY_PATH"] = lib_dir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def run_bounded(command: list[str], cwd: str, env: dict[str, str], timeout: float,
                stdout) -> tuple[int | None, bytes]:
    """Runs command in a session of its own; its exit status (None after a time-out, when the whole
    session is killed) and its captured output."""
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=stdout,
                               stderr=subprocess.PIPE if stdout is subprocess.DEVNULL else subprocess.STDOUT,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
        return process.returncode, (err if stdout is subprocess.DEVNULL else out) or b""
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None, b""


def run_routines(expectations: list[Expectation], build_python: str, lib_dir: str, timeout: float,
                 workdir: str) -> tuple[list[dict | None], str]:
    """One subprocess over the routines; per routine its outcome, or None when it never finished.
    The second value says how the subprocess ended: "" (normally), "crashed ...", "timeout"."""
    calls_path = os.path.join(workdir, "calls.json")
    results_path = os.path.join(workdir, "results.jsonl")
    with open(calls_path, "w", encoding="utf-8") as f:
        json.dump([{"routine": e.routine, "check": e.check} for e in expectations], f)
    env = faulty_library_env(build_python, lib_dir)
    command = [sys.executable, os.path.abspath(__file__), "--child", calls_path, results_path, lib_dir]
    ending = ""
    returncode, stderr = run_bounded(command, workdir, env, timeout, subprocess.DEVNULL)
    if returncode is None:
        ending = "timeout"
    elif returncode < 0:
        ending = f"crashed ({signal.Signals(-returncode).name})"
    elif returncode == 3:
        ending = "harness error"
    elif returncode != 0:
        tail = stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
        ending = f"crashed (exit {returncode}: {tail[0][:120]})"
    outcomes: list[dict | None] = [None] * len(expectations)
    if os.path.exists(results_path):
        with open(results_path, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.endswith("\n")]
        for k, line in enumerate(lines):
            if "harness_error" in line:
                return outcomes, "harness error: " + line["harness_error"]
            if k < len(outcomes):
                outcomes[k] = line
    return outcomes, ending


@dataclass
class PytestRun:
    caught: dict[str, str]   # pytest file -> "test: message" of its first failure
    ending: str              # "" (finished), "crashed ...", "timeout", "harness error: ..."
    seconds: float


def run_pytest(files: list[str], build_python: str, lib_dir: str, timeout: float, workdir: str) -> PytestRun:
    """One pytest subprocess over the files (in pytests/), with lib_dir's libcore_shared.so first. A
    crash or a hang counts against the file of the test that was running."""
    started = time.monotonic()
    results_path = os.path.join(workdir, "pytest-results.jsonl")
    current_path = results_path + ".current"
    for path in (results_path, current_path):
        if os.path.exists(path):
            os.remove(path)
    env = faulty_library_env(build_python, lib_dir, TOOLS_DIR)
    env["MUTANTS_PYTEST_RESULTS"] = results_path
    env["MUTANTS_PYTEST_LIBRARY"] = os.path.join(lib_dir, "libcore_shared.so")
    # Temporary folders of the tests go to the run's own folder, removed with it.
    command = [sys.executable, "-m", "pytest", "-q", "--tb=no", "--no-header", "-p", "mutants_pytest",
               "-p", "no:randomly", f"--basetemp={os.path.join(workdir, 'pytest-tmp')}", *files]
    ending = ""
    returncode, output = run_bounded(command, PYTESTS_DIR, env, timeout, subprocess.PIPE)
    if returncode is None:
        ending = "timeout"
    elif returncode < 0:
        ending = f"crashed ({signal.Signals(-returncode).name})"
    elif returncode == 3:
        ending = "harness error: pytest stopped: " + output.decode(errors="replace").strip()[-300:]
    elif returncode not in (0, 1):
        # 2: interrupted or a usage error, 4: bad arguments, 5: no tests collected
        tail = output.decode(errors="replace").strip().splitlines()[-3:]
        ending = f"harness error: pytest exited with {returncode}: " + " | ".join(tail)
    caught: dict[str, str] = {}
    if os.path.exists(results_path):
        with open(results_path, encoding="utf-8") as f:
            for line in f:
                if not line.endswith("\n"):
                    continue
                entry = json.loads(line)
                if "harness_error" in entry:
                    ending = "harness error: " + entry["harness_error"]
                    continue
                caught.setdefault(entry["file"], f"{entry['test'].split('::', 1)[-1]}: {entry['message']}")
    if ending and not ending.startswith("harness error"):
        running = open(current_path, encoding="utf-8").read() if os.path.exists(current_path) else ""
        file = running.split("::", 1)[0] if running else (files[0] if files else "?")
        caught.setdefault(file, f"{running.split('::', 1)[-1] or '(start-up)'}: {ending}")
    return PytestRun(caught, ending, time.monotonic() - started)


def judge(fault_id: str, expectations: list[Expectation], outcomes: list[dict | None], ending: str,
          baseline: bool) -> list[Row]:
    rows, first_missing = [], True
    for expectation, outcome in zip(expectations, outcomes):
        known_gap = bool(expectation.missed) and not baseline
        expected = "returns None" if baseline else "returns None (known gap)" if known_gap else \
            describe_exception(expectation.type, expectation.message)
        if outcome is None:
            got = (ending or "no result") if first_missing else "not run"
            status = "harness error" if ending.startswith("harness error") else "not run" if not first_missing \
                else "timeout" if ending == "timeout" else "crashed"
            first_missing = False
            rows.append(Row(fault_id, expectation.routine, expected, got, status))
            continue
        if outcome["outcome"] == "returned":
            got = "returned None"
            status = "passed" if baseline else "known gap" if known_gap else "missed"
        else:
            got = describe_exception(outcome["type"], outcome["message"])
            if baseline:
                status = "fails unmodified"
            elif known_gap:
                status = "now caught"
            elif outcome["type"] == expectation.type and outcome["message"] == expectation.message:
                status = "caught"
            else:
                status = "wrong message"
        rows.append(Row(fault_id, expectation.routine, expected, got, status))
    return rows


class MutantBuild:
    """build-mutants: a configured build over a copy of core/, where only core_shared is built."""

    def __init__(self, folder: str, python: str):
        self.folder = folder
        self.source = os.path.join(folder, "core-src")
        self.lib_dir = os.path.join(folder, "lib")
        self.python = python
        self.env = dict(os.environ)
        self.env["PATH"] = os.path.join(ROOT, ".venv", "bin") + os.pathsep + self.env.get("PATH", "")
        self.env["CCACHE_BASEDIR"] = ROOT
        self.current: dict[str, str] = {}

    def sync(self, snapshot: dict[str, bytes]) -> None:
        """Makes the copy equal to the snapshot, writing only files that differ (so ninja rebuilds
        only what changed since the last run)."""
        os.makedirs(self.source, exist_ok=True)
        for name in core_files(self.source):
            if name not in snapshot:
                os.remove(os.path.join(self.source, name))
        for name, content in snapshot.items():
            self.write(name, content)

    def write(self, name: str, content: bytes) -> None:
        path = os.path.join(self.source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            with open(path, "rb") as f:
                if f.read() == content:
                    return
        with open(path, "wb") as f:
            f.write(content)

    def configure(self) -> None:
        # The library is optimised as in the main build (-O2), so a fault behaves as it would there;
        # debug info is left out to keep each rebuild short.
        command = ["cmake", "-S", ROOT, "-B", self.folder, "-G", "Ninja", f"-DPython_EXECUTABLE={self.python}",
                   f"-DCORE_SOURCE_DIR={self.source}", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                   "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"]
        done = subprocess.run(command, env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("configuring " + self.folder + " failed:\n" + done.stdout + done.stderr)

    def build(self, parallel: int) -> str:
        """Builds core_shared with up to `parallel` compilers; returns "" or the compiler's complaint."""
        done = subprocess.run(["cmake", "--build", self.folder, "--target", "core_shared", "--parallel", str(parallel)],
                              env=self.env, capture_output=True, text=True)
        if done.returncode == 0:
            return ""
        lines = [line for line in (done.stdout + done.stderr).splitlines() if "error:" in line]
        return "\n".join(lines[:8]) or (done.stdout + done.stderr)[-2000:]


def shorten(text: str, width: int) -> str:
    text = text.replace("\n", "\\n")
    return text if len(text) <= width else text[:width - 3] + "..."


def print_table(rows: list[Row], out=sys.stdout) -> None:
    headers = ("fault", "routine", "expected", "got", "result")
    widths = (30, 44, 60, 60, 13)
    cells = [[shorten(r.fault, widths[0]), shorten(r.routine, widths[1]), shorten(r.expected, widths[2]),
              "(as expected)" if r.status == "caught" else shorten(r.got, widths[3]), r.status] for r in rows]
    actual = [max([len(h)] + [len(c[k]) for c in cells]) for k, h in enumerate(headers)]
    line = "  ".join(h.ljust(actual[k]) for k, h in enumerate(headers))
    print(line, file=out)
    print("  ".join("-" * w for w in actual), file=out)
    for c in cells:
        print("  ".join(c[k].ljust(actual[k]) for k in range(len(headers))).rstrip(), file=out)


@dataclass
class Verdict:
    fault: str
    file: str
    routines: str    # "2 of 3", "missed (known gap)", with what went wrong
    pytest: str      # the files that caught it, "none of N files", "not run"
    caught_by: str   # routines, pytest, both, NONE


def fault_verdicts(faults: list[Fault], rows: list[Row], pytest_runs: dict[str, PytestRun],
                   ran_pytest: bool) -> list[Verdict]:
    verdicts = []
    for fault in faults:
        own = [r for r in rows if r.fault == fault.id]
        caught = sum(r.status == "caught" for r in own)
        gaps = sum(r.status == "known gap" for r in own)
        others = sorted({r.status for r in own} - {"caught", "known gap"})
        routines = f"{caught} of {len(own)}" if caught else "missed"
        if gaps:
            routines += f", {gaps} known gap" + ("s" if gaps > 1 else "")
        if others:
            routines += ", " + ", ".join(others)
        run = pytest_runs.get(fault.id)
        if run is not None:
            pytest = ", ".join(run.caught) or f"none of {len(fault.pytests)}"
            if run.ending:
                pytest += f" ({run.ending})"
        else:
            pytest = "no files" if ran_pytest else "not run"
        by_routines, by_pytest = caught > 0, bool(run and run.caught)
        caught_by = "both" if by_routines and by_pytest else "routines" if by_routines else \
            "pytest" if by_pytest else "NONE"
        verdicts.append(Verdict(fault.id, fault.file, routines, pytest, caught_by))
    return verdicts


def print_fault_table(verdicts: list[Verdict], out=sys.stdout) -> None:
    headers = ("fault", "core file", "routines caught", "pytest files that caught it", "caught by")
    cells = [[v.fault, v.file, v.routines, shorten(v.pytest, 90), v.caught_by] for v in verdicts]
    widths = [max([len(h)] + [len(c[k]) for c in cells]) for k, h in enumerate(headers)]
    print("  ".join(h.ljust(widths[k]) for k, h in enumerate(headers)).rstrip(), file=out)
    print("  ".join("-" * w for w in widths), file=out)
    for c in cells:
        print("  ".join(c[k].ljust(widths[k]) for k in range(len(headers))).rstrip(), file=out)


def main(argv: list[str]) -> int:
    if argv[:1] == ["--child"]:
        return child_main(*argv[1:4])
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="build folder whose python/ extensions are used")
    parser.add_argument("--mutants-build", default="build-mutants", help="build folder for the faulty libraries")
    parser.add_argument("--faults", default=FAULTS_FILE)
    parser.add_argument("--only", nargs="*", help="fault ids to run (default: all)")
    parser.add_argument("--timeout", type=float, default=90.0, help="seconds per subprocess of routines")
    parser.add_argument("--pytest-timeout", type=float, default=300.0,
                        help="seconds per pytest subprocess (default 300; a file takes seconds on an idle machine)")
    parser.add_argument("--no-pytest", action="store_true", help="run the routines only, not the pytest files")
    parser.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1),
                        help="faults built at once, each in its own build folder (default: 2, or 1 on one core)")
    parser.add_argument("--list", action="store_true", help="list the faults and exit")
    parser.add_argument("--per-routine", action="store_true",
                        help="also print one line per routine run, with the message expected and the one raised")
    args = parser.parse_args(argv)

    started = time.monotonic()
    build_python = os.path.abspath(os.path.join(ROOT, args.build, "python"))
    folder = os.path.abspath(os.path.join(ROOT, args.mutants_build))
    python = os.path.join(ROOT, ".venv", "bin", "python")

    faults, problems = load_faults(args.faults)
    if args.list:
        for fault in faults:
            print(f"{fault.id:32} core/{fault.file:22} {', '.join(e.routine for e in fault.expectations)}; "
                  f"pytest: {', '.join(fault.pytests)}")
        return 0
    if args.no_pytest:
        for fault in faults:
            fault.pytests = []
    if args.only:
        unknown = set(args.only) - {f.id for f in faults}
        problems += [f"no fault with id {name!r}" for name in sorted(unknown)]
        faults = [f for f in faults if f.id in set(args.only)]

    # One consistent picture of the core, even if core/ changes while the harness runs.
    snapshot = {name: open(os.path.join(CORE_DIR, name), "rb").read() for name in core_files(CORE_DIR)}
    faulty: dict[str, bytes] = {}
    for fault in faults:
        if fault.file not in snapshot:
            fault.problems.append(f"no file core/{fault.file}")
            continue
        faulty[fault.id] = apply_edits(fault, snapshot[fault.file].decode()).encode()
    problems += [f"fault {f.id}: {p}" for f in faults for p in f.problems]
    runnable = [f for f in faults if not f.problems]
    if not os.path.isdir(build_python):
        problems.append(f"no extensions in {build_python}: run make build first")
        runnable = []

    # Build slots: each a build folder over its own copy of core/, so that two faults build at once
    # on two cores. CCACHE_BASEDIR makes their compiler calls alike, so a slot reuses what another one
    # compiled.
    cores = os.cpu_count() or 1
    slots = [MutantBuild(folder if k == 0 else f"{folder}-{k + 1}", python) for k in range(max(1, args.jobs))]
    rows: list[Row] = []
    if runnable:
        for slot in slots:
            os.makedirs(slot.folder, exist_ok=True)
            slot.sync(snapshot)
            slot.configure()
            error = slot.build(cores)
            if error:
                problems.append(f"the unmodified core does not build in {slot.folder}:\n" + error)
                runnable = []
                break
    work = tempfile.mkdtemp(prefix="mutants-")
    try:
        # The unmodified library must pass every routine a fault names.
        if runnable:
            unique, seen = [], set()
            for fault in runnable:
                for e in fault.expectations:
                    if (e.routine, e.check) not in seen:
                        seen.add((e.routine, e.check))
                        unique.append(e)
            base_dir = os.path.join(work, "baseline")
            os.makedirs(base_dir)
            outcomes, ending = run_routines(unique, build_python, slots[0].lib_dir, args.timeout, base_dir)
            baseline_rows = judge("(unmodified)", unique, outcomes, ending, baseline=True)
            failing = {r.routine for r in baseline_rows if r.status != "passed"}
            for r in baseline_rows:
                if r.status != "passed":
                    problems.append(f"unmodified library: tests.{r.routine}: {r.got} ({r.status})")
            skipped = [f for f in runnable if any(e.routine in failing for e in f.expectations)]
            problems += [f"fault {f.id} not run: a routine it names fails on the unmodified library" for f in skipped]
            runnable = [f for f in runnable if f not in skipped]

        # ... and every pytest file in use; a failing file is dropped from every fault's run.
        files_in_use = list(dict.fromkeys(name for fault in runnable for name in fault.pytests))
        if runnable and files_in_use:
            base_dir = os.path.join(work, "baseline-pytest")
            os.makedirs(base_dir)
            baseline = run_pytest(files_in_use, build_python, slots[0].lib_dir, args.pytest_timeout, base_dir)
            if baseline.ending.startswith("harness error"):
                problems.append("pytest on the unmodified library: " + baseline.ending)
            for name, failure in baseline.caught.items():
                problems.append(f"pytest file {name} fails on the unmodified library ({failure}): not run for any fault")
            for fault in runnable:
                fault.pytests = [name for name in fault.pytests if name not in baseline.caught]
            print(f"pytest files in use pass on the unmodified library in {baseline.seconds:.0f} s: "
                  + ", ".join(name for name in files_in_use if name not in baseline.caught), file=sys.stderr, flush=True)

        # Each slot takes the next fault, builds it, puts its copy of core/ back as it was and runs the
        # fault's routines, then its pytest files, against a private copy of the faulty library.
        queue = list(enumerate(runnable, start=1))
        lock = threading.Lock()
        results: dict[str, list[Row]] = {}
        pytest_runs: dict[str, PytestRun] = {}

        def work_slot(slot: MutantBuild) -> None:
            while True:
                with lock:
                    if not queue:
                        return
                    number, fault = queue.pop(0)
                print(f"[{number}/{len(runnable)}] {fault.id}", file=sys.stderr, flush=True)
                slot.write(fault.file, faulty[fault.id])
                error = slot.build(max(1, cores // len(slots)))
                slot.write(fault.file, snapshot[fault.file])
                if error:
                    with lock:
                        problems.append(f"fault {fault.id}: the faulty core does not build:\n{error}")
                    continue
                run_dir = os.path.join(work, fault.id)
                os.makedirs(run_dir)
                shutil.copy2(os.path.join(slot.lib_dir, "libcore_shared.so"), run_dir)
                outcomes, ending = run_routines(fault.expectations, build_python, run_dir, args.timeout, run_dir)
                results[fault.id] = judge(fault.id, fault.expectations, outcomes, ending, baseline=False)
                if fault.pytests:
                    pytest_runs[fault.id] = run_pytest(fault.pytests, build_python, run_dir, args.pytest_timeout,
                                                       run_dir)
                    if pytest_runs[fault.id].ending.startswith("harness error"):
                        with lock:
                            problems.append(f"fault {fault.id}: pytest: {pytest_runs[fault.id].ending}")

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(slots)) as pool:
            for future in [pool.submit(work_slot, slot) for slot in slots]:
                future.result()
        for fault in runnable:
            rows += results.get(fault.id, [])
        # Leave each copy unmodified and built, so that the next run starts from there.
        if runnable:
            for slot in slots:
                slot.build(cores)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.per_routine:
        print_table(rows)
        print()
    verdicts = fault_verdicts(runnable, rows, pytest_runs, ran_pytest=not args.no_pytest)
    print_fault_table(verdicts)
    bad = [r for r in rows if r.status not in ("caught", "known gap")]
    for r in bad:
        print(f"\n{r.status}: fault {r.fault}, tests.{r.routine}\n  expected: {r.expected}\n  got:      {r.got}")
        if r.status == "now caught":
            print("  a routine catches this fault now: replace its expect_missed by the message above")
    gaps = [(f, e) for f in runnable for e in f.expectations
            if e.missed and any(r.fault == f.id and r.routine == e.routine and r.status == "known gap" for r in rows)]
    for fault in runnable:
        reasons = {e.missed: [g.routine for f, g in gaps if f is fault and g.missed == e.missed]
                   for f, e in gaps if f is fault}
        for reason, routines in reasons.items():
            print(f"\nknown gap of the routines: {fault.id}: {fault.why}; unnoticed by " +
                  ", ".join("tests." + name for name in routines) + f": {reason}")
            run = pytest_runs.get(fault.id)
            for name, failure in (run.caught.items() if run else []):
                print(f"  caught by {name}: {shorten(failure, 160)}")
    uncaught = [v for v in verdicts if v.caught_by == "NONE"]
    for verdict in uncaught:
        fault = next(f for f in runnable if f.id == verdict.fault)
        print(f"\nuncaught: {fault.id} (core/{fault.file}): {fault.why}; no routine and none of "
              + (", ".join(fault.pytests) or "no pytest file") + " noticed it")
    for problem in problems:
        print("\nharness error: " + problem)
    by = {kind: sum(v.caught_by == kind for v in verdicts) for kind in ("routines", "pytest", "both", "NONE")}
    print(f"\n{len(verdicts)} of {len(faults)} faults run: caught by the routines only {by['routines']}, by pytest "
          f"only {by['pytest']}, by both {by['both']}, by nothing {by['NONE']}; "
          f"{sum(r.status == 'caught' for r in rows)} of {len(rows)} routine checks caught as expected, "
          f"{len(gaps)} known gaps of the routines; {len(problems)} harness errors; "
          f"{time.monotonic() - started:.0f} s, of which the pytest runs {sum(r.seconds for r in pytest_runs.values()):.0f} s "
          f"over {len(slots)} slot" + ("s" if len(slots) > 1 else ""))
    if problems:
        return EXIT_HARNESS
    return EXIT_MISSED if bad or uncaught else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
