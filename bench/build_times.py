"""Build times, measured in a build folder of their own with ccache turned off (CCACHE_DISABLE=1),
so every compile really happens: a clean configure and build of everything, then rebuilds after
touching one routine source (one object compiled again, the tests extension linked again)."""
from __future__ import annotations

import os
import resource
import shutil
import subprocess
import time

from common import Row

# Routine sources touched one at a time: one of middling size compiled alone (per-type families over
# the eleven element types), and the largest of the short sources compiled in a group of four.
TOUCHED_SOURCES = ("tests_module/array/classification.cpp", "tests_module/tree/node_tests.cpp")


def _env(root: str) -> dict:
    env = dict(os.environ, CCACHE_DISABLE="1")
    env["PATH"] = os.path.join(root, ".venv", "bin") + os.pathsep + env.get("PATH", "")
    return env


def _cpu_of_children() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def _timed(command: list[str], root: str, env: dict) -> tuple[float, float]:
    """Wall time and processor time (all processes the command ran) of one command."""
    start, cpu = time.perf_counter(), _cpu_of_children()
    run = subprocess.run(command, cwd=root, env=env, capture_output=True, text=True, check=False)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
    return elapsed, _cpu_of_children() - cpu


def slowest_units(build_path: str, count: int = 5) -> str:
    """The units that took longest in the last build, from ninja's log (start and end in ms)."""
    took = {}
    with open(os.path.join(build_path, ".ninja_log")) as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, _ = line.rstrip("\n").split("\t")
            took[output] = (int(end) - int(start)) / 1000  # a later entry for the same output wins
    slowest = sorted(took.items(), key=lambda item: -item[1])[:count]
    return ", ".join(f"{os.path.basename(output).removesuffix('.o')} {seconds:.0f} s" for output, seconds in slowest)


def run(root: str, build_dir: str, rebuilds: int) -> list[Row]:
    env = _env(root)
    shutil.rmtree(os.path.join(root, build_dir), ignore_errors=True)
    python = os.path.join(root, ".venv", "bin", "python")
    configure, configure_cpu = _timed(
        ["cmake", "-S", ".", "-B", build_dir, "-G", "Ninja", f"-DPython_EXECUTABLE={python}"], root, env)
    compile_link, compile_cpu = _timed(["cmake", "--build", build_dir], root, env)
    clean = Row("build", "clean build of everything, ccache off", target=("abs_max", 90.0),
                note=f"configure {configure:.1f} s + compile and link {compile_link:.1f} s on {os.cpu_count()} "
                     f"cores; processor time {configure_cpu + compile_cpu:.0f} s; slowest units (wall, while "
                     f"others ran beside them): {slowest_units(os.path.join(root, build_dir))}")
    clean.ours.append(configure + compile_link)

    rows = [clean]
    for touched in TOUCHED_SOURCES:
        rebuild = Row("build", f"rebuild after touching {os.path.basename(touched)}", target=("abs_max", 5.0))
        source = os.path.join(root, touched)
        cpu = []
        for _ in range(rebuilds):
            os.utime(source)
            wall, used = _timed(["cmake", "--build", build_dir], root, env)
            rebuild.ours.append(wall)
            cpu.append(used)
        rebuild.note = (f"{touched} compiled again (with its group, if it has one) and the tests extension "
                        f"linked, ccache off; processor time {sorted(cpu)[len(cpu) // 2]:.1f} s")
        rows.append(rebuild)
    return rows
