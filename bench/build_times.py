"""Build times, measured in a build folder of their own with ccache turned off (CCACHE_DISABLE=1),
so every compile really happens: a clean configure and build of everything, then rebuilds after
touching one routine source (one object compiled again, the tests extension linked again)."""
from __future__ import annotations

import os
import shutil
import subprocess
import time

from common import Row

# A routine source of middling size: per-type families over the eleven element types.
TOUCHED_SOURCE = "tests_module/array/classification.cpp"


def _env(root: str) -> dict:
    env = dict(os.environ, CCACHE_DISABLE="1")
    env["PATH"] = os.path.join(root, ".venv", "bin") + os.pathsep + env.get("PATH", "")
    return env


def _timed(command: list[str], root: str, env: dict) -> float:
    start = time.perf_counter()
    run = subprocess.run(command, cwd=root, env=env, capture_output=True, text=True, check=False)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
    return elapsed


def run(root: str, build_dir: str, rebuilds: int) -> list[Row]:
    env = _env(root)
    shutil.rmtree(os.path.join(root, build_dir), ignore_errors=True)
    python = os.path.join(root, ".venv", "bin", "python")
    configure = _timed(["cmake", "-S", ".", "-B", build_dir, "-G", "Ninja", f"-DPython_EXECUTABLE={python}"],
                       root, env)
    compile_link = _timed(["cmake", "--build", build_dir], root, env)
    clean = Row("build", "clean build of everything, ccache off", note=f"configure {configure:.1f} s + "
                f"compile and link {compile_link:.1f} s, {os.cpu_count()} cores")
    clean.ours.append(configure + compile_link)

    rebuild = Row("build", "rebuild after touching one routine source", target=("abs_max", 15.0),
                  note=f"{TOUCHED_SOURCE}, ccache off")
    source = os.path.join(root, TOUCHED_SOURCE)
    for _ in range(rebuilds):
        os.utime(source)
        rebuild.ours.append(_timed(["cmake", "--build", build_dir], root, env))
    return [clean, rebuild]
