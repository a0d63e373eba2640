"""`make run`: import core then tests, call every routine, print one line per submodule.

Routine output (py::print and std::cout) goes to a scratch file so the summary stays readable;
unexpected failures are listed with their exception type, message and the source line of the check
that failed (the note the routine's exception carries). Exit status 1 if any
routine failed unexpectedly.
"""
import contextlib
import os
import sys
import tempfile
import time

import core
import tests

from routine_catalog import SUBMODULES, calls_for, registered_routines, run_call


@contextlib.contextmanager
def routine_output_to(path):
    """Send fd 1 (C++ std::cout and Python's sys.stdout alike) to a file for the duration."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(path, "ab") as sink:
        os.dup2(sink.fileno(), 1)
        try:
            yield
        finally:
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)


def main() -> int:
    routines = registered_routines(tests)
    counts = {name: {"passed": 0, "refused": 0, "failed": 0} for name in SUBMODULES}
    failures = []
    started = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="routines-") as workdir:
        log = os.path.join(workdir, "routine-output.txt")
        with routine_output_to(log):
            for routine in routines:
                sub = routine.qualname.rsplit(".", 1)[0]
                for call in calls_for(routine, workdir, lambda: core.Node("caller")):
                    problem = run_call(routine, call)
                    if problem:
                        counts[sub]["failed"] += 1
                        failures.append(f"tests.{routine.qualname}{call.describe()}: {problem}")
                    elif call.refusal:
                        counts[sub]["refused"] += 1
                    else:
                        counts[sub]["passed"] += 1
    elapsed = time.perf_counter() - started

    width = max(len(name) for name in SUBMODULES) + 6
    for name in SUBMODULES:
        c = counts[name]
        print(f"{'tests.' + name:<{width}} {c['passed']:4d} passed  {c['refused']:3d} expected refusals"
              f"  {c['failed']:4d} failed")
    total = {key: sum(c[key] for c in counts.values()) for key in ("passed", "refused", "failed")}
    print(f"{len(routines)} routines, {sum(total.values())} calls in {elapsed:.2f} s: "
          f"{total['passed']} passed, {total['refused']} expected refusals, {total['failed']} failed")
    for line in failures:
        print("  FAILED " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
