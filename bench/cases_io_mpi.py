"""core.io from MPI ranks: one file written and read by 1, 2 and 4 ranks together (bench/mpi_worker.py
under mpirun), against serial core.io on the same data and against the disk's own limit measured in the
same run.

The disk's limit: for writes, `dd` of as many bytes from /dev/zero into a file beside ours with
conv=fsync, as durable as core.io's writes (which flush the file to disk before renaming it: MPI_File_sync
and fsync under MPI, fsync serially); for reads, the file read back by Python in 8 MiB pieces right after it
was written, so from the page cache, as the ranks' reads are. A rank's time is the slowest rank's: every
sample starts and ends at a barrier. Ranks are started once per sample, and their start is not timed.
"""
from __future__ import annotations

import json
import os
import subprocess
import sys
import time

import numpy as np

from common import Row

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
import mpi_launch  # noqa: E402

WORKER = os.path.join(HERE, "mpi_worker.py")
RANKS = (1, 2, 4)
TIMEOUT = 900


def _worker(core, ranks, kind, operation, path, size):
    # The ranks import the extensions measured here.
    env = mpi_launch.environment(PYTHONPATH=os.path.dirname(os.path.abspath(core.__file__)))
    done = subprocess.run(mpi_launch.command(ranks, WORKER, kind, operation, path, size, 1),
                          env=env, capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError(f"mpirun -n {ranks} {kind} {operation} failed:\n{done.stdout}\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])[0]


def _dd_write(path, size):
    block = 8 << 20
    count = max(1, size // block)
    begin = time.perf_counter()
    subprocess.run(["dd", "if=/dev/zero", f"of={path}", f"bs={block}", f"count={count}", "conv=fsync"],
                   check=True, capture_output=True)
    return time.perf_counter() - begin


def _page_cache_read(path):
    buffer = bytearray(8 << 20)
    view = memoryview(buffer)
    begin = time.perf_counter()
    with open(path, "rb", buffering=0) as source:
        while source.readinto(view):
            pass
    return time.perf_counter() - begin


def _timed(call):
    begin = time.perf_counter()
    call()
    return time.perf_counter() - begin


def run(core, quick: bool, repeat: int, workdir: str) -> list[Row]:
    size = (32 << 20) if quick else (1 << 30)
    nodes = 10**3 if quick else 10**4
    size_text = f"{size >> 20} MiB" if size < (1 << 30) else f"{size >> 30} GiB"
    target = os.path.join(workdir, "bench-mpi.cgns")
    dd_file = os.path.join(workdir, "bench-mpi-dd.bin")
    rows: list[Row] = []
    try:
        sys.path.insert(0, HERE)
        import mpi_worker
        # Serial core.io on the same array and tree.
        tree, _, _ = mpi_worker.array_tree(size, 0, 1)
        write_serial = Row("mpi", f"write {size_text} array, serial core.io", peer_name="dd conv=fsync, same bytes",
                           note="the disk's limit for a durable write of the same bytes, measured beside it")
        read_serial = Row("mpi", f"read {size_text} array, serial core.io", peer_name="Python read, page cache")
        for _ in range(repeat):
            write_serial.ours.append(_timed(lambda: core.io.write_node(target, tree)))
            write_serial.peer.append(_dd_write(dd_file, size))
            read_serial.ours.append(_timed(lambda: core.io.read(target)))
            read_serial.peer.append(_page_cache_read(target))
        del tree
        rows += [write_serial, read_serial]
        for ranks in RANKS:
            write = Row("mpi", f"write {size_text} array, {ranks} ranks", peer_name="dd conv=fsync, same bytes",
                        target=("ratio_max", 1.3) if ranks == 2 else None,
                        note=f"{ranks} ranks write their blocks of one array with collective MPI-IO")
            read = Row("mpi", f"read {size_text} array, {ranks} ranks, a block each",
                       peer_name="Python read, page cache")
            for _ in range(repeat):
                write.ours.append(_worker(core, ranks, "array", "write", target, size))
                write.peer.append(_dd_write(dd_file, size))
                read.ours.append(_worker(core, ranks, "array", "read", target, size))
                read.peer.append(_page_cache_read(target))
            rows += [write, read]
        os.remove(target)
        # Many small nodes: against serial core.io on the same tree.
        tree = mpi_worker.nodes_tree(nodes)
        serial_write = [_timed(lambda: core.io.write_node(target, tree)) for _ in range(repeat)]
        serial_read = [_timed(lambda: core.io.read(target)) for _ in range(repeat)]
        for ranks in RANKS:
            write = Row("mpi", f"write 10^{len(str(nodes)) - 1} small nodes, {ranks} ranks", peer_name="serial core.io",
                        peer=list(serial_write))
            read = Row("mpi", f"read 10^{len(str(nodes)) - 1} small nodes, {ranks} ranks", peer_name="serial core.io",
                       peer=list(serial_read))
            for _ in range(repeat):
                write.ours.append(_worker(core, ranks, "nodes", "write", target, nodes))
                read.ours.append(_worker(core, ranks, "nodes", "read", target, nodes))
            rows += [write, read]
    finally:
        for path in (target, dd_file):
            if os.path.exists(path):
                os.remove(path)
    return rows
