"""One timed parallel write or read of core.io, run by cases_io_mpi.py under mpirun.

    mpirun -n N python mpi_worker.py KIND OPERATION FILE SIZE REPEAT

KIND is "array" (a float64 array of SIZE bytes split along its last axis, each rank holding its
block, Fortran-ordered as the file stores it) or "nodes" (a tree of SIZE small nodes, the same on
every rank, written once). OPERATION is "write" or "read" (read: each rank reads its block of the
array, or the whole tree). Every sample starts and ends at a barrier, so it is the time of the
slowest rank; rank 0 prints the samples in seconds as JSON. Writes are durable when they return:
core.io flushes the file to disk (MPI_File_sync, then fsync) before renaming it.

The ranks make one call untimed before the samples, as the serial peers run in a process that has
made such calls before: a process's first MPI-IO opening loads OpenMPI's io components and sets up
their shared buffers, once per process.
"""
import json
import sys
import time

import numpy as np
from mpi4py import MPI

import core
from rank_trees import child, split

ROWS = 1024  # the array's first axis; the last one is split among the ranks


def array_tree(size_bytes, rank, ranks):
    columns = max(1, size_bytes // 8 // ROWS)
    start, count = split(columns, ranks, rank)
    block = np.empty((ROWS, count), dtype=np.float64, order="F")
    block[...] = np.arange(start, start + count, dtype=np.float64)[None, :]
    base = core.Node("Base", "CGNSBase_t")
    node = child(base, "Field", "DataArray_t")
    node.setData(block)
    return base, {node.path(): ((0, start), (ROWS, columns))}, columns


def nodes_tree(count):
    base = core.Node("Base", "CGNSBase_t")
    per_zone = 100
    for z in range(max(1, count // per_zone)):
        zone = child(base, f"Zone{z}", "Zone_t")
        for k in range(per_zone):
            child(zone, f"N{k}", "DataArray_t").setData(np.arange(4, dtype=np.float64) + k)
    return base


def main():
    kind, operation, path, size, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    comm = MPI.COMM_WORLD
    rank, ranks = comm.Get_rank(), comm.Get_size()
    if kind == "array":
        tree, blocks, columns = array_tree(size, rank, ranks)
        start, count = split(columns, ranks, rank)
        read_blocks = {"Base/Field": ((0, start), (ROWS, count))}
    else:
        tree, blocks, read_blocks = nodes_tree(size), {}, {}
    samples = []
    for sample in range(repeat + 1):
        comm.Barrier()
        begin = time.perf_counter()
        if operation == "write":
            core.io.write_node(path, tree, comm=comm, blocks=blocks)
        else:
            core.io.read(path, comm=comm, blocks=read_blocks)
        comm.Barrier()
        if sample:
            samples.append(time.perf_counter() - begin)
    if rank == 0:
        print(json.dumps(samples))


if __name__ == "__main__":
    main()
