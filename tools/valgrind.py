"""Calls every registered routine once (each call `make run` makes), for `make valgrind`.

Runs under memcheck with PYTHONMALLOC=malloc. Routines that print write to /dev/null. The process
ends with os._exit once every routine has run: the interpreter is not finalized, so everything it
still holds stays reachable and memcheck's "definitely lost" means lost by the calls themselves, not
dropped by the interpreter's shutdown.

    python tools/valgrind.py [--only SUBSTRING]
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import core  # noqa: E402,F401  (registers Node and Array before tests needs them)
import tests  # noqa: E402

from routine_catalog import calls_for, registered_routines, run_call  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", default="", help="call only routines whose name contains this")
    args = parser.parse_args()
    failures = []
    count = 0
    with tempfile.TemporaryDirectory() as workdir:
        sys.stdout.flush()
        saved = os.dup(1)
        sink = os.open(os.devnull, os.O_WRONLY)
        os.dup2(sink, 1)
        try:
            for routine in registered_routines(tests):
                if args.only not in routine.qualname:
                    continue
                for call in calls_for(routine, workdir, lambda: core.Node("from_python")):
                    count += 1
                    problem = run_call(routine, call)
                    sys.stdout.flush()
                    if problem:
                        failures.append(f"{routine.qualname}{call.describe()}: {problem}")
        finally:
            os.dup2(saved, 1)
            os.close(sink)
            os.close(saved)
    for failure in failures:
        print("FAILED", failure)
    print(f"valgrind: {count} calls, {len(failures)} failed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    status = main()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
