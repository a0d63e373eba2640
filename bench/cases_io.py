"""core.io against h5py: one tree of about 10^3 nodes carrying about 1 GB, written and read back.

h5py writes and reads the same groups and datasets as the CGNS file holds: one HDF5 group per
node with its name, label and data type as attributes and its data as the dataset " data". Both
sides end their write with the file flushed to disk (write_node replaces a file only once it is
on disk, so h5py's file gets the same fsync), and both read back every array into new memory.

Then two threads, one writing the tree to a file while the other reads another, against one thread
doing both in turn: the HDF5 calls of the two take turns under the core's lock around HDF5, and the
rest (the flush to disk, planning, making the numpy arrays) runs side by side. The GIL is let go
during the io, so other Python threads run meanwhile.
"""
from __future__ import annotations

import os
import shutil
import tempfile
import threading

import numpy as np

from common import Row, compare, flush_to_disk


def build(core, zones: int, arrays: int, items: int):
    """A CGNSBase_t with `zones` Zone_t children of `arrays` float64 arrays each, and the same as dicts."""
    rng = np.random.default_rng(1)
    top = core.Node("Base", "CGNSBase_t")
    py_top = []
    for z in range(zones):
        zone = core.Node(f"Zone{z}", "Zone_t")
        top.addChild(zone)
        py_arrays = []
        for a in range(arrays):
            data = rng.random(items)
            node = core.Node(f"Array{a}", "DataArray_t")
            node.setData(data)
            zone.addChild(node)
            py_arrays.append((f"Array{a}", data))
        py_top.append((f"Zone{z}", py_arrays))
    return top, py_top


def h5_write(h5py, path, py_top):
    with h5py.File(path, "w") as f:
        base = f.create_group("Base")
        base.attrs["label"] = "CGNSBase_t"
        base.attrs["type"] = "MT"
        for zone_name, arrays in py_top:
            zone = base.create_group(zone_name)
            zone.attrs["label"] = "Zone_t"
            zone.attrs["type"] = "MT"
            for name, data in arrays:
                group = zone.create_group(name)
                group.attrs["label"] = "DataArray_t"
                group.attrs["type"] = "R8"
                group.create_dataset(" data", data=data)
    flush_to_disk(path)


def h5_read(h5py, path):
    tree = []
    with h5py.File(path, "r") as f:
        base = f["Base"]
        for zone_name, zone in base.items():
            arrays = []
            for name, group in zone.items():
                label = group.attrs["label"]
                arrays.append((name, label, group[" data"][()]))
            tree.append((zone_name, dict(zone.attrs), arrays))
    return tree


def at_once(first, second):
    """Runs first() in a thread of its own while this thread runs second(); raises what either raised."""
    raised = []

    def guarded():
        try:
            first()
        except BaseException as error:  # noqa: BLE001 - raised below, in the caller's thread
            raised.append(error)

    thread = threading.Thread(target=guarded)
    thread.start()
    try:
        second()
    finally:
        thread.join()
    if raised:
        raise raised[0]


def run(core, total_bytes: int, repeat: int, workdir: str, quick: bool = False) -> list[Row]:
    import h5py

    zones, arrays = 10, 99                                    # 1 + 10 + 990 nodes
    items = max(total_bytes // (zones * arrays * 8), 1)
    total = zones * arrays * items * 8
    top, py_top = build(core, zones, arrays, items)
    folder = tempfile.mkdtemp(prefix="bench-io-", dir=workdir)
    ours_path, peer_path = os.path.join(folder, "tree.cgns"), os.path.join(folder, "tree.h5")
    size_text = f"{total / 1e9:.2f} GB" if total >= 1e8 else f"{total / 1e6:.1f} MB"
    rows = []
    try:
        rows.append(compare(
            Row("io", f"write_node, 1001 nodes, {size_text}", peer_name="h5py write + fsync",
                target=("ratio_max", 1.1)),
            lambda: core.io.write_node(ours_path, top), lambda: h5_write(h5py, peer_path, py_top),
            repeat, min_time=0, warmup=False))
        check = core.io.read(ours_path)
        assert check.byName("Array98", 3).data().size == items
        del check
        rows.append(compare(
            Row("io", f"read, 1001 nodes, {size_text}", peer_name="h5py read", target=("ratio_max", 1.1),
                note="both files were just written: read from the page cache"),
            lambda: core.io.read(ours_path), lambda: h5_read(h5py, peer_path), repeat, min_time=0,
            warmup=False))
        other_path = os.path.join(folder, "other.cgns")
        rows.append(compare(
            Row("io", f"two threads: write_node and read, {size_text} each, on two files",
                peer_name="one thread, one after the other", target=("ratio_max", 1.1),
                note="the HDF5 calls of the two threads take turns under the core's lock (handed over every "
                     "0.1 s, so that neither waits for the other's whole io); what runs beside them, the flush "
                     "to disk, planning and making the numpy arrays, is small here: no slower than in turn"),
            lambda: at_once(lambda: core.io.write_node(other_path, top), lambda: core.io.read(ours_path)),
            lambda: (core.io.write_node(other_path, top), core.io.read(ours_path)), repeat, min_time=0,
            warmup=False))
        from cases_io_nodes import skeleton_rows
        rows += skeleton_rows(core, ours_path, (zones, arrays), repeat, quick, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return rows
