"""`make bench`: the core against numpy, h5py and plain Python, the build, and the routines.

Prints one table (each row the median of repeated runs, its spread, the peer measured in the same
run, the ratio and the target), writes it with a description of the machine to
bench/results/results.md (raw samples in results.json) and draws the ratios in ratios.png.
Nothing here asserts anything about time: a missed target is shown, not failed.

    .venv/bin/python bench/run.py                       # everything, as `make bench` runs it
    .venv/bin/python bench/run.py --build build-bench --no-build-times --quick   # while developing
"""
from __future__ import annotations

import argparse
import datetime
import json
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from common import Row, seconds_text, spread  # noqa: E402

GROUPS = ("build", "startup", "compare", "arithmetic", "print", "search", "io", "mpi")


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench-build",
                        help="build folder whose extensions are measured (made clean there unless --no-build-times)")
    parser.add_argument("--no-build-times", action="store_true",
                        help="skip the timed clean build and rebuilds; use the build folder as it is")
    parser.add_argument("--quick", action="store_true", help="small sizes and few repetitions, for trying the harness")
    parser.add_argument("--only", default=",".join(GROUPS), help="comma-separated groups: " + ", ".join(GROUPS))
    parser.add_argument("--out", default=os.path.join(HERE, "results"), help="folder of the results files")
    parser.add_argument("--workdir", default=None, help="folder for the io files (default: the build folder)")
    return parser.parse_args(argv)


# ---------------------------------------------------------------- machine

def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def _first_line(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "unknown"


def machine(build_dir):
    import numpy

    cpu = next((line.split(":", 1)[1].strip() for line in _read("/proc/cpuinfo").splitlines()
                if line.startswith("model name")), platform.processor() or "unknown")
    mem_kb = next((int(line.split()[1]) for line in _read("/proc/meminfo").splitlines()
                   if line.startswith("MemTotal:")), 0)
    os_name = next((line.split("=", 1)[1].strip('"') for line in _read("/etc/os-release").splitlines()
                    if line.startswith("PRETTY_NAME=")), platform.platform())
    cache = _read(os.path.join(build_dir, "CMakeCache.txt"))
    compiler = next((line.split("=", 1)[1] for line in cache.splitlines()
                     if line.startswith("CMAKE_CXX_COMPILER:")), "c++")
    ninja = _read(os.path.join(build_dir, "build.ninja"))
    flags = next((line.split("=", 1)[1].strip() for line in ninja.splitlines()
                  if line.strip().startswith("FLAGS = ")), "")
    build_type = " ".join(flag for flag in flags.split() if flag.startswith(("-O", "-g", "-march", "-DNDEBUG")))
    try:
        import h5py
        h5 = f"h5py {h5py.__version__} (its HDF5 {h5py.version.hdf5_version})"
    except ImportError:
        h5 = "h5py missing"
    return {
        "cpu": cpu,
        "cores": os.cpu_count(),
        "memory": f"{mem_kb / 1024 / 1024:.1f} GiB",
        "os": f"{os_name}, kernel {platform.release()}",
        "compiler": f"{_first_line([compiler, '--version'])}, {build_type}",
        "python": platform.python_version(),
        "numpy": numpy.__version__,
        "h5py": h5,
        "hdf5 (core)": _hdf5_of_core(),
        "OPENBLAS_CORETYPE": os.environ.get("OPENBLAS_CORETYPE", "(not set)"),
        "commit": _first_line(["git", "-C", ROOT, "log", "-1", "--format=%h %s"]),
        "uncommitted changes": "yes" if _first_line(["git", "-C", ROOT, "status", "--porcelain",
                                                     "--untracked-files=no"]) != "unknown" else "no",
    }


def _hdf5_of_core():
    header = "/usr/include/hdf5/openmpi/H5public.h"
    for line in _read(header).splitlines():
        if line.startswith("#define H5_VERS_INFO"):
            return line.split('"')[1]
    return "see the Debian package libhdf5-openmpi-dev"


# ---------------------------------------------------------------- table

HEADER = ("group", "case", "ours", "±", "peer", "±", "peer is", "ours/peer", "target", "met")


def table_rows(rows: list[Row]):
    for r in rows:
        ratio = r.ratio
        if ratio is None:
            ratio_text = ""
        elif ratio >= 0.1 or r.target and r.target[0] == "ratio_max":
            ratio_text = f"{ratio:.3f}"
        else:
            ratio_text = f"{ratio:.4f} ({1 / ratio:.0f}x faster)"
        if r.difference or r.target and r.target[0] == "over_max":
            ratio_text = f"+{seconds_text(r.over_peer)}"
        met = r.met()
        yield (r.group, r.name, seconds_text(r.ours_median), f"{spread(r.ours) * 100:.0f}%",
               seconds_text(r.peer_median) if r.peer else "", f"{spread(r.peer) * 100:.0f}%" if r.peer else "",
               r.peer_name, ratio_text, r.target_text(), "" if met is None else ("yes" if met else "NO"))


def render(rows: list[Row]) -> str:
    body = list(table_rows(rows))
    widths = [max(len(h), *(len(b[i]) for b in body)) for i, h in enumerate(HEADER)]
    lines = ["| " + " | ".join(h.ljust(w) for h, w in zip(HEADER, widths)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    lines += ["| " + " | ".join(c.ljust(w) for c, w in zip(b, widths)) + " |" for b in body]
    return "\n".join(lines)


# ---------------------------------------------------------------- chart

def chart(rows: list[Row], path: str):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    relative = [r for r in rows if r.peer and r.target and r.target[0] in ("ratio_max", "speedup_min")]
    budget = [r for r in rows if r.target and r.target[0] in ("abs_max", "over_max")]
    heights = [max(len(relative), 1) * 0.42 + 1.2, max(len(budget), 1) * 0.42 + 1.2]
    fig, axes = plt.subplots(2, 1, figsize=(10, sum(heights)), gridspec_kw={"height_ratios": heights})

    ax = axes[0]
    labels = [r.name for r in relative]
    values = [r.ratio for r in relative]
    colors = ["#2e7d32" if r.met() else "#c62828" for r in relative]
    y = range(len(relative))
    ax.barh(y, values, color=colors)
    for i, r in enumerate(relative):
        limit = r.target[1] if r.target[0] == "ratio_max" else 1.0 / r.target[1]
        ax.plot([limit, limit], [i - 0.45, i + 0.45], color="black", linewidth=2)
        ax.text(values[i], i, f" {values[i]:.3g}", va="center", fontsize=8)
    ax.set_xscale("log")
    ax.axvline(1.0, color="grey", linestyle=":", linewidth=1)
    ax.set_yticks(list(y), labels, fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("our time / peer's time (log scale; left of 1 = faster than the peer; black tick = target)")
    ax.set_title("core against numpy, h5py and plain Python (green: target met, red: missed)")

    ax = axes[1]
    labels = [r.name for r in budget]
    values = []
    for r in budget:
        used = r.over_peer if r.target[0] == "over_max" else r.ours_median
        values.append(used / r.target[1])
    colors = ["#2e7d32" if r.met() else "#c62828" for r in budget]
    y = range(len(budget))
    ax.barh(y, values, color=colors)
    for i, r in enumerate(budget):
        used = values[i] * r.target[1]
        ax.text(max(values[i], 0), i, f" {seconds_text(used)} of {seconds_text(r.target[1])}", va="center",
                fontsize=8)
    ax.axvline(1.0, color="black", linewidth=2)
    ax.set_yticks(list(y), labels, fontsize=8)
    ax.invert_yaxis()
    ax.set_xlim(0, max([1.3] + [v * 1.3 for v in values]))
    ax.set_xlabel("share of the time budget used (1 = the target)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ---------------------------------------------------------------- main

def main(argv=None) -> int:
    args = parse_args(argv)
    groups = [g.strip() for g in args.only.split(",") if g.strip()]
    unknown = set(groups) - set(GROUPS)
    if unknown:
        print(f"unknown groups: {', '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    build_dir = os.path.join(ROOT, args.build)
    quick = args.quick
    started = time.perf_counter()
    load_start = os.getloadavg()
    rows: list[Row] = []

    def note(text):
        print(f"[bench {time.perf_counter() - started:6.1f} s] {text}", flush=True)

    if "build" in groups and not args.no_build_times:
        import build_times
        note(f"clean build in {args.build} (ccache off), then one-file rebuilds")
        rows += build_times.run(ROOT, args.build, rebuilds=1 if quick else 3)
    if not os.path.isdir(os.path.join(build_dir, "python")):
        print(f"no extensions in {build_dir}/python: build it first (make build BUILD={args.build})", file=sys.stderr)
        return 2
    sys.path.insert(0, os.path.join(build_dir, "python"))
    import core  # noqa: E402

    if "startup" in groups:
        import cases_startup
        note("imports and routines, in fresh interpreters")
        rows += cases_startup.run(os.path.join(build_dir, "python"), os.path.join(ROOT, "tools"),
                                  repeat=3 if quick else 31)
    if {"compare", "arithmetic", "print"} & set(groups):
        import cases_array
        note("arrays against numpy")
        array_rows = cases_array.run(core, size=10**5 if quick else 10**7, repeat=3 if quick else 9)
        rows += [r for r in array_rows if r.group in groups]
    if "search" in groups:
        import cases_tree
        note("searches against a Python traversal (building the trees takes a while)")
        rows += cases_tree.run(core, count=10**4 if quick else 10**6, repeat=3 if quick else 7,
                               cached_count=0 if quick else 10**4)
    if "io" in groups:
        import cases_io
        note("CGNS files against h5py")
        rows += cases_io.run(core, total_bytes=20 * 10**6 if quick else 10**9, repeat=2 if quick else 5,
                             workdir=args.workdir or build_dir, quick=quick)
        import cases_io_nodes
        note("CGNS files of many small nodes against the C floor of the layout and h5py")
        rows += cases_io_nodes.run(core, quick, repeat=2 if quick else 3, workdir=args.workdir or build_dir)

    if "mpi" in groups:
        import cases_io_mpi
        note("one CGNS file from 1, 2, 4 and 8 MPI ranks against serial core.io, h5py and the disk")
        rows += cases_io_mpi.run(core, quick, repeat=2 if quick else 5, workdir=args.workdir or build_dir)

    load_end = os.getloadavg()
    elapsed = time.perf_counter() - started
    table = render(rows)
    print()
    print(table)
    missed = [r.name for r in rows if r.met() is False]
    print(f"\n{len(rows)} rows in {elapsed:.0f} s; load average {load_start[0]:.1f} at the start, "
          f"{load_end[0]:.1f} at the end; targets missed: {', '.join(missed) if missed else 'none'}")

    os.makedirs(args.out, exist_ok=True)
    description = machine(build_dir)
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(f"# Benchmark results, {stamp}{' (quick sizes)' if quick else ''}\n\n")
        f.write("Each row: median of repeated runs, spread = interquartile range / median; ours and the peer\n"
                "timed interleaved in the same run; ours/peer = ratio of the medians.\n\n")
        f.write(table + "\n\n")
        f.write(f"Command: `{' '.join(['bench/run.py'] + (argv if argv is not None else sys.argv[1:]))}`. "
                f"Whole run {elapsed:.0f} s. Load average (1 min) {load_start[0]:.1f} at the start, "
                f"{load_end[0]:.1f} at the end, on {os.cpu_count()} cores.\n\n")
        f.write("Notes:\n\n")
        for r in rows:
            if r.note:
                f.write(f"- {r.name}: {r.note}\n")
        f.write("\nMachine:\n\n")
        for key, value in description.items():
            f.write(f"- {key}: {value}\n")
        f.write("\n![ratios](ratios.png)\n")
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"when": stamp, "quick": quick, "elapsed_s": elapsed, "load": [load_start, load_end],
                   "machine": description,
                   "rows": [{"group": r.group, "name": r.name, "ours_s": r.ours, "peer_s": r.peer,
                             "peer": r.peer_name, "target": r.target, "met": r.met(), "note": r.note}
                            for r in rows]}, f, indent=1)
    chart(rows, os.path.join(args.out, "ratios.png"))
    print(f"written: {os.path.relpath(os.path.join(args.out, 'results.md'), ROOT)}, results.json, ratios.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
