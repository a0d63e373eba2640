"""Start-up costs, each measured in a fresh interpreter: the import of core and tests against
numpy's own import, and one pass over every routine (the calls `make run` makes)."""
from __future__ import annotations

import os
import subprocess
import sys

from common import Row

IMPORT_NUMPY = """
import time
t = time.perf_counter()
import numpy
print(time.perf_counter() - t)
"""

IMPORT_ALL = """
import time
t = time.perf_counter()
import numpy, core, tests
print(time.perf_counter() - t)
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


def timed_child(code: str, pythonpath: str) -> list[str]:
    env = dict(os.environ, PYTHONPATH=pythonpath, PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=False)
    if run.returncode != 0:
        raise RuntimeError(f"benchmark child failed ({run.returncode}): {run.stderr.strip()[-2000:]}")
    return run.stdout.split()


def run(python_dir: str, tools_dir: str, repeat: int) -> list[Row]:
    pythonpath = os.pathsep.join([python_dir, tools_dir])
    imports = Row("startup", "import numpy, core, tests", peer_name="import numpy", target=("over_max", 0.020),
                  note="fresh interpreter each time; target on the difference")
    for _ in range(repeat):
        imports.ours.append(float(timed_child(IMPORT_ALL, pythonpath)[0]))
        imports.peer.append(float(timed_child(IMPORT_NUMPY, pythonpath)[0]))
    routines = Row("startup", "every routine called once", target=("abs_max", 0.5))
    for _ in range(repeat):
        elapsed, count, calls, failed = timed_child(ALL_ROUTINES, pythonpath)
        routines.ours.append(float(elapsed))
        if int(failed):
            raise RuntimeError(f"{failed} of {calls} routine calls failed; `make run` names them")
    routines.note = f"{count} routines, one call each"
    return [imports, routines]
