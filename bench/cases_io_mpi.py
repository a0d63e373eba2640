"""core.io from MPI ranks: one file written and read by 1, 2, 4 and 8 ranks together (bench/mpi_worker.py
under mpirun), against what a user would compare it with, measured in the same run; and the check of the
blocks that rank 0 makes before a write, on block lists of 1,000 and 10,000 simulated ranks.

- 10^4 small nodes: against serial core.io on the same tree, taken turn about with the ranks' runs.
- The 1 GiB array, written: against `dd` of as many bytes from /dev/zero into a file beside ours with
  conv=fsync, as durable as core.io's writes (which flush the file to disk before renaming it:
  MPI_File_sync and fsync under MPI, fsync serially).
- The 1 GiB array, read: against h5py reading the same dataset into a new array, as any reader must; the
  serial read is also shown beside Python reading the file into one reused 8 MiB buffer, which only
  measures the page cache.
- Ours and the peer take turns, who goes first alternating from one repetition to the next.
- The block check: io::blockTilingFault through core_api_probe on blocks of one-axis splits and of two- and
  three-axis grids, against the 2-rank write of the 1 GiB array.

The machine has fewer cores than the larger rank counts: those rows say "oversubscribed", and their ranks
run with OpenMPI's mpi_yield_when_idle, so that a rank waiting in MPI gives its core up. A rank's time is the
slowest rank's: every sample starts and ends at a barrier. Ranks are started once per sample, and their
start is not timed, nor their first call (bench/mpi_worker.py says why).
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
RANKS = (1, 2, 4, 8)
SIMULATED_RANKS = (1000, 10000)
TIMEOUT = 900


def _ranks_text(ranks):
    cores = os.cpu_count() or 1
    return f"{ranks} rank{'s' if ranks > 1 else ''}" + (f" on {cores} cores (oversubscribed)" if ranks > cores else "")


def _worker(core, ranks, kind, operation, path, size):
    # The ranks import the extensions measured here.
    extra = {"OMPI_MCA_mpi_yield_when_idle": 1} if ranks > (os.cpu_count() or 1) else {}
    env = mpi_launch.environment(PYTHONPATH=os.path.dirname(os.path.abspath(core.__file__)), **extra)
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


def _reused_buffer_read(path):
    buffer = bytearray(8 << 20)
    view = memoryview(buffer)
    begin = time.perf_counter()
    with open(path, "rb", buffering=0) as source:
        while source.readinto(view):
            pass
    return time.perf_counter() - begin


def _h5py_read(path):
    import h5py
    begin = time.perf_counter()
    with h5py.File(path, "r") as file:
        file["Base/Field/ data"][()]
    return time.perf_counter() - begin


def _timed(call):
    begin = time.perf_counter()
    call()
    return time.perf_counter() - begin


def _in_turn(repetition, *sides):
    """Takes one sample of each side, (samples, call returning seconds), first to last on even repetitions and last
    to first on odd ones, as common.compare does: a side that runs right after another (after a 1 GiB write
    flushed to disk, or a read that brought a file back into the page cache) is not always the same."""
    for samples, call in (sides if repetition % 2 == 0 else reversed(sides)):
        samples.append(call())


def _splits(ranks):
    """Block lists of `ranks` blocks, (name, global shape, starts, counts): split along one axis, and grids of two and
    three axes as near to square as the count allows."""
    def grid(parts, per_part=64):
        shape = [per_part * p for p in parts]
        starts, counts = [], []
        for index in np.ndindex(*reversed(parts)):
            for axis, k in enumerate(reversed(index)):
                starts.append(k * per_part)
                counts.append(per_part)
        return shape, starts, counts

    def factors(n, axes):
        parts = []
        for axis in range(axes, 0, -1):
            p = int(round(n ** (1 / axis)))
            while n % p:
                p -= 1
            parts.append(p)
            n //= p
        return parts

    return [("one axis", *grid([ranks], per_part=1 << 16)), ("grid of two axes", *grid(factors(ranks, 2))),
            ("grid of three axes", *grid(factors(ranks, 3)))]


def _block_check_rows(write_reference: Row, repeat: int) -> list[Row]:
    import core_api_probe
    rows = []
    for ranks in SIMULATED_RANKS:
        for name, shape, starts, counts in _splits(ranks):
            fault, seconds = core_api_probe.timeBlockTiling(shape, starts, counts, max(repeat, 5))
            assert fault == "", fault
            parts = "x".join(str(p) for p in shape)
            rows.append(Row("mpi", f"block check, {ranks:,} ranks, {name}", ours=seconds,
                            peer=list(write_reference.ours), peer_name=write_reference.name.replace("write ", "writing "),
                            target=("ratio_max", 0.01) if ranks == max(SIMULATED_RANKS) else None,
                            note=f"rank 0's check of one node's blocks before a write (overlap and cover), global "
                                 f"shape {parts}, in processor time; the peer is the 2-rank write of the array, of "
                                 f"which it may take 1%"))
    return rows


def run(core, quick: bool, repeat: int, workdir: str) -> list[Row]:
    size = (32 << 20) if quick else (1 << 30)
    nodes = 10**3 if quick else 10**4
    size_text = f"{size >> 20} MiB" if size < (1 << 30) else f"{size >> 30} GiB"
    nodes_text = f"10^{len(str(nodes)) - 1}"
    target = os.path.join(workdir, "bench-mpi.cgns")
    dd_file = os.path.join(workdir, "bench-mpi-dd.bin")
    rows: list[Row] = []
    try:
        sys.path.insert(0, HERE)
        import mpi_worker
        # Serial core.io on the same array.
        tree, _, _ = mpi_worker.array_tree(size, 0, 1)
        write_serial = Row("mpi", f"write {size_text} array, serial core.io", peer_name="dd conv=fsync, same bytes",
                           note="the disk's limit for a durable write of the same bytes, measured beside it")
        read_serial = Row("mpi", f"read {size_text} array, serial core.io", peer_name="h5py read into a new array")
        read_cache = Row("mpi", f"read {size_text} array, serial core.io, against the page cache",
                         peer_name="Python read, one 8 MiB buffer",
                         note="the file read into one reused buffer: the page cache's speed, which no reader of a new "
                              "array reaches")
        for i in range(repeat):
            _in_turn(i, (write_serial.ours, lambda: _timed(lambda: core.io.write_node(target, tree))),
                     (write_serial.peer, lambda: _dd_write(dd_file, size)))
            _in_turn(i, (read_serial.ours, lambda: _timed(lambda: core.io.read(target))),
                     (read_serial.peer, lambda: _h5py_read(target)),
                     (read_cache.peer, lambda: _reused_buffer_read(target)))
        read_cache.ours = list(read_serial.ours)
        del tree
        rows += [write_serial, read_serial, read_cache]
        for ranks in RANKS:
            shared = " The ranks share the cores: more of them than cores." if ranks > (os.cpu_count() or 1) else ""
            write = Row("mpi", f"write {size_text} array, {_ranks_text(ranks)}", peer_name="dd conv=fsync, same bytes",
                        target=("ratio_max", 1.3) if ranks == 2 else None,
                        note="rank 0 makes the file, then each rank writes its block of the array with collective "
                             "MPI-IO." + shared)
            read = Row("mpi", f"read {size_text} array, {_ranks_text(ranks)}, a block each",
                       peer_name="h5py read into a new array", target=("ratio_max", 1.1) if ranks == 2 else None,
                       note="rank 0 reads the tree and sends it, then each rank reads its block of the array with "
                            "collective MPI-IO." + shared)
            for i in range(repeat):
                _in_turn(i, (write.ours, lambda: _worker(core, ranks, "array", "write", target, size)),
                         (write.peer, lambda: _dd_write(dd_file, size)))
                _in_turn(i, (read.ours, lambda: _worker(core, ranks, "array", "read", target, size)),
                         (read.peer, lambda: _h5py_read(target)))
            rows += [write, read]
            if ranks == 2:
                rows += _block_check_rows(write, repeat)
        os.remove(target)
        # Many small nodes: against serial core.io on the same tree, taken turn about.
        tree = mpi_worker.nodes_tree(nodes)
        for ranks in RANKS:
            write = Row("mpi", f"write {nodes_text} small nodes, {_ranks_text(ranks)}", peer_name="serial core.io",
                        target=("ratio_max", 1.2) if ranks in (2, 4) else None)
            read = Row("mpi", f"read {nodes_text} small nodes, {_ranks_text(ranks)}", peer_name="serial core.io",
                       target=("ratio_max", 1.2) if ranks in (2, 4) else None)
            for i in range(repeat):
                _in_turn(i, (write.ours, lambda: _worker(core, ranks, "nodes", "write", target, nodes)),
                         (write.peer, lambda: _timed(lambda: core.io.write_node(target, tree))))
                _in_turn(i, (read.ours, lambda: _worker(core, ranks, "nodes", "read", target, nodes)),
                         (read.peer, lambda: _timed(lambda: core.io.read(target))))
            rows += [write, read]
    finally:
        for path in (target, dd_file):
            if os.path.exists(path):
                os.remove(path)
    return rows
