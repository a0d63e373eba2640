"""A user's script with type annotations: test_docs_and_stubs.py checks it against the stubs of core
with mypy --strict, then runs it. What it calls must type-check as written; `refused` holds calls
the binding refuses, each of which the stubs must refuse too (an ignore comment that mypy finds
unused fails the check)."""
from __future__ import annotations

import copy
import os
import sys
from pathlib import Path

import numpy as np
import numpy.typing as npt

import core


def child(parent: core.Node, name: str, label: str, data: object = None) -> core.Node:
    node = core.Node(name, label)
    node.setData(data)
    node.attachTo(parent)
    return node


def write_mesh(folder: Path) -> Path:
    top = core.Node("ignored", "CGNSTree_t")
    base = child(top, "Base", "CGNSBase_t", np.array([2, 2], np.int32))
    zone = child(base, "Zone", "Zone_t", np.array([[3, 2, 0], [2, 1, 0]], np.int32))
    grid = child(zone, "GridCoordinates", "GridCoordinates_t")
    for axis in "XY":
        child(grid, "Coordinate" + axis, "DataArray_t", np.asfortranarray(np.arange(6.0).reshape(3, 2)))
    path = folder / "mesh.cgns"
    core.io.write_node(path, top)
    return path


def work(folder: Path) -> None:
    path = write_mesh(folder)
    seen: list[core.io.Progress] = []

    def report(now: core.io.Progress) -> None:
        assert now.bytes_done <= now.bytes_total and now.nodes_done <= now.nodes_total
        seen.append(now)

    tree = core.io.read(path, threshold=0, progress=report)
    assert seen and seen[-1].nodes_done == seen[-1].nodes_total
    grid: core.Node = tree["Base/Zone/GridCoordinates"]
    names: list[str] = [node.name() for node in grid]
    assert len(grid) == 2 and "CoordinateX" in grid and names == ["CoordinateX", "CoordinateY"]
    arrays = [node for node in tree.descendants(type="DataArray_t", depth=None)]
    assert [node.path() for node in arrays][0] == "mesh.cgns/Base/Zone/GridCoordinates/CoordinateX"

    on_disk = grid["CoordinateX"].data()
    assert isinstance(on_disk, core.DataOnDisk)
    shape: tuple[int, ...] = on_disk.shape
    first_row: npt.NDArray[np.float64] = np.asarray(on_disk[0], dtype=np.float64)
    block: core.Array = on_disk.loadBlock((0, 0), (2, 1), step=(2, 1))
    assert shape == (3, 2) and on_disk.ndim == 2 and on_disk.dtype == np.float64
    assert first_row.tolist() == [0.0, 1.0] and block.numpy() is not None

    loaded = on_disk.load()
    items: npt.NDArray[np.float64] = np.asarray(loaded, dtype=np.float64)
    assert loaded.shape == items.shape and len(loaded) == 3 and loaded.size == 6
    assert loaded == items and np.shares_memory(np.asarray(loaded), loaded.numpy())

    links: list[tuple[str, str, str]] = core.io.links(os.fsencode(path))
    copied: core.Node = copy.deepcopy(grid)
    zeros = core.arrayfactory.zeros((2, 3), "int32", "F")
    assert links == [] and copied.parent() is None and zeros.getFlatIndex((1, 2)) == 5


def refused(node: core.Node, on_disk: core.DataOnDisk) -> None:
    core.io.links(3)  # type: ignore[arg-type]
    core.io.read(path=3)  # type: ignore[call-arg]
    on_disk.loadBlock(["0"], [1])  # type: ignore[list-item]
    node[0]  # type: ignore[index]
    node.descendants("Zone")  # type: ignore[call-arg]
    core.io.read("x.cgns", progress=3)  # type: ignore[arg-type]
    extent: str = on_disk.shape[0]  # type: ignore[assignment]


if __name__ == "__main__":
    work(Path(sys.argv[1]))
    print("done")
