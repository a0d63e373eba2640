"""How many HDF5 and MPI calls each rank makes in one parallel write and one read of core.io: bench/mpi_worker.py
under mpirun with bench/call_counter.c preloaded, which counts the calls libcore_shared makes to HDF5, and those it
and HDF5 make to MPI (collectives, messages and MPI-IO, each counted once whatever its size).

    .venv/bin/python bench/count_calls.py                          # 10^4 small nodes and a 64 MiB array
    .venv/bin/python bench/count_calls.py --build build --ranks 1,2,4,8 --nodes 10000

Prints, per case and rank count, the calls of each rank, and of rank 0 and the others apart.
"""
from __future__ import annotations

import argparse
import collections
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
import mpi_launch  # noqa: E402

# What the counts are grouped by in the table: HDF5's calls that read or write the file's structure (groups,
# attributes, links, datasets opened or made), its data transfers, and MPI's calls.
DATA = {"H5Dread", "H5Dwrite"}


def counts_of(folder, ranks):
    by_rank = []
    for rank in range(ranks):
        counts = collections.Counter()
        path = os.path.join(folder, f"rank-{rank}.txt")
        if os.path.exists(path):
            with open(path) as listing:
                for line in listing:
                    name, count = line.split()
                    counts[name] = int(count)
            os.remove(path)
        by_rank.append(counts)
    return by_rank


def summary(counts):
    hdf5 = sum(count for name, count in counts.items() if name.startswith("H5"))
    data = sum(count for name, count in counts.items() if name in DATA)
    mpi = sum(count for name, count in counts.items() if name.startswith("MPI_"))
    return hdf5, data, mpi


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build folder whose extensions are measured")
    parser.add_argument("--ranks", default="1,2,4,8")
    parser.add_argument("--nodes", type=int, default=10**4)
    parser.add_argument("--array-bytes", type=int, default=64 << 20)
    args = parser.parse_args(argv)
    python_dir = os.path.join(ROOT, args.build, "python")
    with tempfile.TemporaryDirectory() as folder:
        counter = os.path.join(folder, "call_counter.so")
        subprocess.run(["cc", "-O1", "-shared", "-fPIC", "-o", counter, os.path.join(HERE, "call_counter.c"), "-ldl"],
                       check=True)
        target = os.path.join(folder, "counted.cgns")
        print("| case | ranks | rank 0: HDF5 calls (of them data) | others: HDF5 calls, most | rank 0: MPI calls "
              "| others: MPI calls, most |")
        print("|---|---|---|---|---|---|")
        for kind, size in (("nodes", args.nodes), ("array", args.array_bytes)):
            for ranks in (int(r) for r in args.ranks.split(",")):
                for operation in ("write", "read"):
                    env = mpi_launch.environment(PYTHONPATH=python_dir, LD_PRELOAD=counter, CALL_COUNTS_DIR=folder)
                    done = subprocess.run(mpi_launch.command(ranks, os.path.join(HERE, "mpi_worker.py"), kind,
                                                             operation, target, size, 1),
                                          env=env, capture_output=True, text=True, timeout=900)
                    if done.returncode:
                        raise RuntimeError(done.stdout + done.stderr)
                    sums = [summary(counts) for counts in counts_of(folder, ranks)]
                    others = sums[1:] or [(0, 0, 0)]
                    what = f"{operation} {args.nodes} small nodes" if kind == "nodes" else \
                        f"{operation} a {size >> 20} MiB array in blocks"
                    print(f"| {what} | {ranks} | {sums[0][0]} ({sums[0][1]}) | {max(s[0] for s in others)} "
                          f"({max(s[1] for s in others)}) | {sums[0][2]} | {max(s[2] for s in others)} |", flush=True)


if __name__ == "__main__":
    main()
