"""core.io on trees of many small nodes, against the floor of the CGNS/HDF5 layout and h5py.

The floor is bench/hdf5_floor.c, built here with the system's C compiler: a plain C program making
the same HDF5 calls in the same layout (a group per node with its four attributes, links in
creation order, data in " data"), nothing else; it times its own write (flushed to disk) and read.
h5py writes and reads the same groups, attributes and datasets. The shapes: 1000 zones of 100
eight-item float64 arrays (10^5 nodes), 10^4 siblings under one node, a chain 10^4 deep; the rows
for the latter two compare their cost per node with the 10^5-node tree's. Then a read of the
skeleton (every array left on disk) of a tree carrying large arrays, against its full read.
"""
from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import time

import numpy as np

from common import Row, compare, flush_to_disk, sample

HERE = os.path.dirname(os.path.abspath(__file__))


def build_floor(folder: str) -> str | None:
    """The floor program, or None when no C compiler or HDF5 is at hand."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        return None
    program = os.path.join(folder, "hdf5_floor")
    # The HDF5 the core links: Debian's parallel build (its flags name OpenMPI's headers and library too).
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "hdf5-openmpi"], capture_output=True, text=True)
    if flags.returncode != 0:
        return None
    command = [compiler, "-O2", "-o", program, os.path.join(HERE, "hdf5_floor.c"), *flags.stdout.split()]
    done = subprocess.run(command, capture_output=True, text=True)
    return program if done.returncode == 0 else None


def floor_times(program: str, path: str, zones: int, arrays: int, items: int) -> tuple[float, float]:
    out = subprocess.run([program, path, str(zones), str(arrays), str(items)], capture_output=True, text=True,
                         check=True, timeout=3600).stdout.split()
    return float(out[0]), float(out[1])


def zones_tree(core, zones: int, arrays: int, items: int):
    values = np.arange(items, dtype=np.float64)
    top = core.Node("Base", "CGNSBase_t")
    for z in range(zones):
        zone = core.Node(f"Zone{z}", "Zone_t")
        top.addChild(zone)
        for a in range(arrays):
            node = core.Node(f"Array{a}", "DataArray_t")
            node.setData(values)
            zone.addChild(node)
    return top


def siblings_tree(core, count: int):
    values = np.arange(8, dtype=np.float64)
    top = core.Node("Base", "UserDefinedData_t")
    for k in range(count):
        node = core.Node(f"n{k}", "DataArray_t")
        node.setData(values)
        top.addChild(node)
    return top


def chain_tree(core, depth: int):
    values = np.arange(8, dtype=np.float64)
    top = core.Node("n0", "DataArray_t")
    node = top
    for k in range(1, depth):
        child = core.Node(f"n{k}", "DataArray_t")
        child.setData(values)
        node.addChild(child)
        node = child
    return top


def h5_write(h5py, path, zones, arrays, items):
    values = np.arange(items, dtype=np.float64)
    with h5py.File(path, "w", track_order=True) as f:
        base = f.create_group("Base", track_order=True)
        base.attrs["name"], base.attrs["label"], base.attrs["type"] = "Base", "CGNSBase_t", "MT"
        for z in range(zones):
            zone = base.create_group(f"Zone{z}", track_order=True)
            zone.attrs["name"], zone.attrs["label"], zone.attrs["type"] = f"Zone{z}", "Zone_t", "MT"
            for a in range(arrays):
                group = zone.create_group(f"Array{a}", track_order=True)
                group.attrs["name"], group.attrs["label"], group.attrs["type"] = f"Array{a}", "DataArray_t", "R8"
                group.attrs["flags"] = np.array([1], np.int32)
                group.create_dataset(" data", data=values)
    flush_to_disk(path)


def h5_read(h5py, path):
    out = []
    with h5py.File(path, "r") as f:
        for zone in f["Base"].values():
            for group in zone.values():
                out.append((group.attrs["name"], group.attrs["label"], group[" data"][()]))
    return out


def floor_rows(core, top, program: str, ours_path: str, floor_path: str, shape: tuple[int, int, int], label: str,
               repeat: int) -> list[Row]:
    """Our write and read of `top` against the C floor's, timed alternately in the same run."""
    write = Row("io", f"write_node, {label}", peer_name="C floor, same HDF5 calls", target=("ratio_max", 1.2))
    read = Row("io", f"read, {label}", peer_name="C floor, same HDF5 calls", target=("ratio_max", 1.2))
    for i in range(repeat):
        if i % 2:
            written, loaded = floor_times(program, floor_path, *shape)
        write.ours.append(sample(lambda: core.io.write_node(ours_path, top), 1))
        read.ours.append(sample(lambda: core.io.read(ours_path), 1))
        if not i % 2:
            written, loaded = floor_times(program, floor_path, *shape)
        write.peer.append(written)
        read.peer.append(loaded)
    return [write, read]


def per_node(seconds: list[float], nodes: int) -> list[float]:
    return [s / nodes for s in seconds]


def run(core, quick: bool, repeat: int, workdir: str) -> list[Row]:
    import h5py

    zones, arrays, items = (100, 100, 8) if quick else (1000, 100, 8)
    shape_count = 10**3 if quick else 10**4
    nodes = 1 + zones * (1 + arrays)
    folder = tempfile.mkdtemp(prefix="bench-io-nodes-", dir=workdir)
    rows: list[Row] = []
    try:
        ours_path, peer_path, floor_path = (os.path.join(folder, n) for n in ("tree.cgns", "tree.h5", "floor.cgns"))
        top = zones_tree(core, zones, arrays, items)
        label = f"{nodes} nodes ({zones} zones x {arrays} arrays of {items} float64)"
        write_h5 = compare(Row("io", f"write_node, {label}", peer_name="h5py write + fsync", target=("speedup_min", 3.0)),
                           lambda: core.io.write_node(ours_path, top),
                           lambda: h5_write(h5py, peer_path, zones, arrays, items), repeat, min_time=0, warmup=False)
        read_h5 = compare(Row("io", f"read, {label}", peer_name="h5py read", target=("speedup_min", 3.0)),
                          lambda: core.io.read(ours_path), lambda: h5_read(h5py, peer_path), repeat, min_time=0,
                          warmup=False)
        program = build_floor(folder)
        if program:
            rows += floor_rows(core, top, program, ours_path, floor_path, (zones, arrays, items), label, repeat)
        rows += [write_h5, read_h5]

        # Linear in the tree's shape: the cost per node of wide and deep trees against the 10^5-node tree's.
        for shape, tree in (("siblings under one node", siblings_tree(core, shape_count)),
                            ("-deep chain", chain_tree(core, shape_count))):
            path = os.path.join(folder, "shape.cgns")
            name = f"{shape_count} {shape}" if shape.startswith("sib") else f"{shape_count}{shape}"
            note = ("--quick: files of 10^3 nodes against 10^4, whose fixed costs (creating, flushing and "
                    "renaming the file, the fsync) weigh ten times more per node; only the full sizes say "
                    "whether the cost per node grows with the shape") if quick else ""
            write = Row("io", f"write_node per node, {name}", peer_name=f"per node, {nodes} nodes",
                        target=("ratio_max", 2.0), note=note)
            read = Row("io", f"read per node, {name}", peer_name=f"per node, {nodes} nodes", target=("ratio_max", 2.0),
                       note=note)
            for _ in range(repeat):
                write.ours.append(sample(lambda: core.io.write_node(path, tree), 1) / shape_count)
                read.ours.append(sample(lambda: core.io.read(path), 1) / shape_count)
            write.peer, read.peer = per_node(write_h5.ours, nodes), per_node(read_h5.ours, nodes)
            rows += [write, read]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return rows


def skeleton_rows(core, path: str, shape: tuple[int, int], repeat: int, quick: bool, folder: str) -> list[Row]:
    """Reading the skeleton of a file (every array above 1 KiB left on disk) against its full read, and
    the C floor of the skeleton (bench/hdf5_floor.c --skeleton: the same HDF5 calls, no data read) of
    the same file against the same full read. `shape` is the file's (zones, arrays)."""
    note = ("each node still costs HDF5 1.10 the opening of its group, attributes and dataset (the dataset "
            "for its shape): about 185,000 instructions a node (callgrind), some 40 to 60 us on an idle core")
    if quick:
        note = ("--quick: the tree carries 20 MB, so its full read is mostly the same per-node work as the "
                "skeleton's and the ratio says nothing; the target is about the 1 GB tree. " + note)
    skeleton = compare(Row("io", "read skeleton (threshold 1 KiB)", peer_name="full read", target=("ratio_max", 0.02),
                           note=note),
                       lambda: core.io.read(path, threshold=1024), lambda: core.io.read(path), repeat, min_time=0,
                       warmup=False)
    program = build_floor(folder)
    if not program:
        return [skeleton]
    floor = Row("io", "C floor of the skeleton: the same HDF5 calls, no data read", peer_name="full read",
                note="no target: the share of the full read that the HDF5 calls of a skeleton take by themselves")
    command = [program, "--skeleton", path, *map(str, shape)]
    for _ in range(repeat):
        floor.ours.append(float(subprocess.run(command, capture_output=True, text=True, check=True,
                                               timeout=3600).stdout))
        floor.peer.append(sample(lambda: core.io.read(path), 1))
    return [skeleton, floor]
