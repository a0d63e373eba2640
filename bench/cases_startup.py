"""Start-up costs, each measured in a fresh interpreter: the import of core and tests against
numpy's own import, and one pass over every routine (the calls `make run` makes).

numpy's import is timed in the same interpreter, just before what comes on top of it: numpy's import
time varies by 10 to 15% between interpreters here (120 to 175 ms), more than the whole budget of
what comes after it, so the difference of two separate runs' medians would mostly show that spread."""
from __future__ import annotations

import os
import re
import subprocess
import sys

from common import Row

# Prints the time of numpy's import, then that of numpy's import and core and tests after it.
IMPORT_ALL = """
import time
t = time.perf_counter()
import numpy
numpy_done = time.perf_counter()
import core, tests
print(numpy_done - t, time.perf_counter() - t)
"""

# What every module that lists the parallel HDF5 and MPI libraries pays before its own code runs:
# the libraries loaded as an extension's are (bound at once, global), with all they pull in.
IMPORT_LIBRARIES = """
import ctypes, os, sys, time
t = time.perf_counter()
import numpy
numpy_done = time.perf_counter()
for name in sys.argv[1:]:
    ctypes.CDLL(name, mode=os.RTLD_NOW | os.RTLD_GLOBAL)
print(numpy_done - t, time.perf_counter() - t)
"""

# One call per routine (bool routines with True); routine output (py::print and std::cout) goes to
# /dev/null; failures are counted, not hidden.
ALL_ROUTINES = """
import os, sys, tempfile, time
import core, tests
from routine_catalog import calls_for, registered_routines, run_call
routines = registered_routines(tests)
calls = failed = 0
with tempfile.TemporaryDirectory(prefix="bench-routines-") as workdir:
    sys.stdout.flush()
    saved = os.dup(1)
    sink = os.open(os.devnull, os.O_WRONLY)
    os.dup2(sink, 1)
    try:
        t = time.perf_counter()
        for routine in routines:
            call = next(iter(calls_for(routine, workdir, lambda: core.Node("caller"))))
            calls += 1
            failed += run_call(routine, call) is not None
        elapsed = time.perf_counter() - t
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
print(elapsed, len(routines), calls, failed)
"""


def timed_child(code: str, pythonpath: str, *args: str) -> list[str]:
    env = dict(os.environ, PYTHONPATH=pythonpath, PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, env=env, check=False)
    if run.returncode != 0:
        raise RuntimeError(f"benchmark child failed ({run.returncode}): {run.stderr.strip()[-2000:]}")
    return run.stdout.split()


def paired_samples(row: Row, repeat: int, code: str, pythonpath: str, *args: str) -> Row:
    """numpy's import as the peer and numpy's import with what follows it as ours, from one child each time."""
    for _ in range(repeat):
        numpy_only, everything = map(float, timed_child(code, pythonpath, *args))
        row.peer.append(numpy_only)
        row.ours.append(everything)
    return row


def run(python_dir: str, tools_dir: str, repeat: int) -> list[Row]:
    pythonpath = os.pathsep.join([python_dir, tools_dir])
    imports = paired_samples(
        Row("startup", "import numpy, core, tests", peer_name="import numpy", target=("over_max", 0.020), paired=True,
            note="fresh interpreter each time, numpy timed in it first; target on the difference"),
        repeat, IMPORT_ALL, pythonpath)
    # The HDF5 and MPI libraries among the tests extension's needed libraries: numpy plus loading them
    # is the floor of the first row, timed against numpy alone in the same way.
    extension = next(f for f in os.listdir(python_dir) if f.startswith("tests.") and f.endswith(".so"))
    needed = subprocess.run(["readelf", "-d", os.path.join(python_dir, extension)], capture_output=True, text=True,
                            check=True).stdout
    libraries = re.findall(r"Shared library: \[(lib(?:hdf5|mpi)[^\]]*)\]", needed)
    floor = paired_samples(
        Row("startup", "import numpy + load " + ", ".join(libraries), peer_name="import numpy", difference=True,
            paired=True, note="no target: what loading the needed HDF5 and MPI libraries (and theirs) costs any module"),
        repeat, IMPORT_LIBRARIES, pythonpath, *libraries)
    routines = Row("startup", "every routine called once", target=("abs_max", 0.5))
    for _ in range(repeat):
        elapsed, count, calls, failed = timed_child(ALL_ROUTINES, pythonpath)
        routines.ours.append(float(elapsed))
        if int(failed):
            raise RuntimeError(f"{failed} of {calls} routine calls failed; `make run` names them")
    routines.note = f"{count} routines, one call each"
    return [imports, floor, routines]
