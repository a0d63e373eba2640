"""Two ranks writing onto a small full file system, run by test_io_mpi.py as `mpirun -n 2 python mpi_full_disk.py
FOLDER` with FOLDER a 2 MB tmpfs. Rank 0 prints one JSON line per rank and tree size: what its write raised, and whether
the previous file and the folder stayed as they were."""
import json
import os
import sys

import numpy as np
from mpi4py import MPI

import core

# (global items of each distributed node, nodes): data in blocks, and as much again written by rank 0 alone.
SIZES = [(100000, 4), (30000, 8), (60000, 4), (250000, 1), (20000, 12), (10000, 40), ("fits", (2000, 4))]


def tree(items, nodes, comm):
    rank, size = comm.Get_rank(), comm.Get_size()
    base = core.Node("Base", "CGNSBase_t")
    blocks = {}
    for i in range(nodes):
        start, stop = items * rank // size, items * (rank + 1) // size
        block = core.Node(f"Block{i}", "DataArray_t")
        block.setData(np.arange(start, stop, dtype=np.float64))
        block.attachTo(base)
        blocks[block.path()] = ((start,), (items,))
        shared = core.Node(f"Shared{i}", "DataArray_t")
        shared.setData(np.zeros(items // 4))
        shared.attachTo(base)
    return base, blocks


def main():
    comm = MPI.COMM_WORLD
    folder = sys.argv[1]
    path = os.path.join(folder, "kept.cgns")
    if comm.Get_rank() == 0:
        with open(path, "wb") as out:
            out.write(b"the previous file")
    for entry in SIZES:
        name, (items, nodes) = (entry[0], entry[1]) if entry[0] == "fits" else (str(entry), entry)
        node, blocks = tree(items, nodes, comm)
        outcome = {"size": name, "error": None}
        comm.Barrier()
        try:
            core.io.write_node(path, node, comm=comm, blocks=blocks)
        except Exception as error:
            outcome.update(error=str(error), type=type(error).__name__, errno=getattr(error, "errno", None))
        comm.Barrier()
        with open(path, "rb") as kept:
            outcome["kept"] = kept.read() == b"the previous file"
        outcome["folder"] = sorted(os.listdir(folder))
        if not outcome["error"]:
            read = core.io.read(path)
            outcome["read back"] = all(np.array_equal(np.asarray(read.byName(f"Block{i}").data()), np.arange(items))
                                       for i in range(nodes))
        outcomes = comm.gather(outcome)  # printed by rank 0 alone: the ranks' lines would mix
        if comm.Get_rank() == 0:
            for each in outcomes:
                print(json.dumps(each), flush=True)


if __name__ == "__main__":
    main()
