"""Leaks over time: calling every routine 200 times in one process leaves its memory flat.

The calls run in a fresh interpreter, so that nothing the rest of the suite left behind blurs the
figures. After a warm-up (caches, first-use registrations), each routine's calls are repeated 200
times in 8 segments of 25 rounds, and these figures are taken before and after each segment (a
leak grows in every segment alike, a cache levels off or fills in bursts):
- the resident set (from /proc/self/statm), which must stay flat over the whole run;
- the bytes in use in the C heap (glibc's mallinfo2), which sees C++ objects, numpy's buffers and
  the file library's memory, byte for byte, where the resident set only moves by whole pages;
- the blocks in use in CPython's own allocator (sys.getallocatedblocks), which sees a Python
  object that is never released, such as a reference counted once too often by the binding.
Routines that print write to /dev/null. Reading damaged files repeats the reader's error paths.
"""
from __future__ import annotations

import ctypes
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

REPEATS = 200
SEGMENTS = 8
RSS_GROWTH_LIMIT = 4 << 20  # the whole run, in bytes
# Per routine, over the second half of its repeats (caches that fill up, such as the file library's
# free lists, grow in the first half and then level off; a leak grows in both alike):
HEAP_GROWTH_LIMIT = 16 << 10  # under 160 bytes a call
# Per routine, in each segment but the first: fewer than one object every second round.
PYTHON_BLOCKS_GROWTH_LIMIT = REPEATS // SEGMENTS // 2

SAMPLES = Path(__file__).resolve().parents[2] / "shared" / "cgns-samples"
FUZZ_FILES = Path(__file__).resolve().parent / "data" / "fuzz"


def under_a_sanitizer():
    return hasattr(ctypes.CDLL(None), "__asan_init")


MEASURE = textwrap.dedent(
    """
    import ctypes, gc, json, os, sys, tempfile
    import numpy as np
    import core, tests
    from routine_catalog import calls_for, registered_routines, run_call

    REPEATS, SEGMENTS, files = int(sys.argv[1]), int(sys.argv[2]), json.loads(sys.argv[3])
    page = os.sysconf("SC_PAGE_SIZE")

    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                     "fordblks", "keepcost")]

    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = MallInfo2

    def rss():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * page

    def heap():
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    def figures():
        gc.collect()
        return heap(), sys.getallocatedblocks()

    def read_file(path):
        try:
            core.io.read(path)
        except (RuntimeError, ValueError):
            pass

    workdir = tempfile.mkdtemp()
    jobs = []  # (name, function running one round of calls)
    for routine in registered_routines(tests):
        def one_round(routine=routine):
            # A fresh node each round: the node routines add children to the node they are given.
            for call in calls_for(routine, workdir, lambda: core.Node("from_python")):
                problem = run_call(routine, call)
                if problem:
                    raise SystemExit(f"{routine.qualname}{call.describe()}: {problem}")
        jobs.append((routine.qualname, one_round))
    for path in files:
        jobs.append((f"core.io.read({os.path.basename(path)})", lambda path=path: read_file(path)))

    sys.stdout.flush()
    saved = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    for _, one_round in jobs:  # warm-up
        for _ in range(3):
            one_round()
    gc.collect()
    gc.freeze()  # what exists now is never collected again: each collection then only sees new objects
    rss_before = rss()
    growth = {}  # name: [heap bytes, Python blocks] gained in each segment
    for name, one_round in jobs:
        taken = [figures()]
        for _ in range(SEGMENTS):
            for _ in range(REPEATS // SEGMENTS):
                one_round()
            taken.append(figures())
        growth[name] = [[after[i] - before[i] for before, after in zip(taken, taken[1:])] for i in (0, 1)]
    rss_after = rss()
    sys.stdout.flush()
    os.dup2(saved, 1)
    print(json.dumps({"rss": rss_after - rss_before, "growth": growth}))
    """
)


def files_to_read():
    files = sorted(str(p) for p in FUZZ_FILES.glob("*") if p.is_file())
    sample = SAMPLES / "tut21_hdf5.cgns"
    if sample.exists():
        files.append(str(sample))
    return files


@pytest.fixture(scope="module")
def measured(tmp_path_factory):
    if under_a_sanitizer():
        pytest.skip("AddressSanitizer keeps freed memory in quarantine; LeakSanitizer checks this run for leaks")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    env.pop("PYTHONMALLOC", None)
    result = subprocess.run([sys.executable, "-c", MEASURE, str(REPEATS), str(SEGMENTS), json.dumps(files_to_read())],
                            capture_output=True, text=True, env=env, cwd=tmp_path_factory.mktemp("leaks"),
                            timeout=900)
    assert result.returncode == 0, result.stderr[-3000:]
    return json.loads(result.stdout.splitlines()[-1])


def test_resident_memory_stays_flat_over_200_calls_of_every_routine(measured):
    assert measured["rss"] < RSS_GROWTH_LIMIT, f"resident set grew by {measured['rss']} bytes"


def test_no_routine_keeps_heap_memory(measured):
    # Over the second half: the file library's free lists and numpy's small-buffer caches fill up in
    # the first.
    grown = {name: heap for name, (heap, _) in measured["growth"].items()
             if sum(heap[SEGMENTS // 2:]) > HEAP_GROWTH_LIMIT}
    assert grown == {}, f"heap bytes kept over the last {REPEATS // 2} rounds"


def test_no_routine_keeps_python_objects(measured):
    # Every segment after the first: caches fill in bursts (numpy's and the interpreter's own, up to
    # some 250 blocks over one to four segments, at routines that vary from run to run), while an
    # object kept per call grows every segment alike.
    grown = {name: blocks for name, (_, blocks) in measured["growth"].items()
             if min(blocks[1:]) > PYTHON_BLOCKS_GROWTH_LIMIT}
    assert grown == {}, f"Python blocks kept in each of {SEGMENTS - 1} segments of {REPEATS // SEGMENTS} rounds"
