"""Writes the seed files for the io::read fuzz target into a folder.

Seeds are valid files of every kind the reader meets: trees our writer makes (each element type,
layouts, text, links, several top nodes, deep and wide trees), the same files converted by the CGNS
library's own tools (to ADF and back, compressed, updated), files the CGNS library writes itself
(tools/cgns_corpus.py) and the CGNS sample files; and the crafted files of
pytests/test_io_hostile.py (attributes as arrays, of the wrong type, missing or overlong; data that
contradicts its type), so that the corpus starts next to the shapes that once crashed the reader.

    PYTHONPATH=build/python .venv/bin/python fuzz/make_seeds.py OUT_FOLDER
"""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np

import core
import tests

ROOT = Path(__file__).resolve().parent.parent
SAMPLES = ROOT.parent / "shared" / "cgns-samples"
sys.path.insert(0, str(ROOT / "tools"))
import cgns_corpus  # noqa: E402


def node(name, data=None, type_="DataArray_t"):
    n = core.Node(name, type_)
    if data is not None:
        n.setData(data)
    return n


def trees():
    """name -> tree to write."""
    out = {}
    for dtype in ("bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
                  "float32", "float64"):
        top = node("types")
        node("scalar", np.array(1, dtype=dtype)).attachTo(top)
        node("vector", np.arange(5).astype(dtype)).attachTo(top)
        node("c_order", np.arange(6).reshape(2, 3).astype(dtype)).attachTo(top)
        node("f_order", np.asfortranarray(np.arange(24).reshape(2, 3, 4).astype(dtype))).attachTo(top)
        out[f"type_{dtype}"] = top
    text = node("text", "toto")
    node("empty", "").attachTo(text)
    node("unicode", np.array(["héllo wörld"])).attachTo(text)
    node("strings", np.array([b"ab", b"cde", b"f"])).attachTo(text)
    node("unicode_strings", np.array([["é", "ab"], ["c", "ßß"]])).attachTo(text)
    out["text"] = text

    links = node("links")
    node("inside", np.array([b"", b"/links/target"]), "Link_t").attachTo(links)
    node("outside", np.array([b"other.cgns", b"/a/b"]), "Link_t").attachTo(links)
    node("target", np.arange(3, dtype=np.int32)).attachTo(links)
    out["links"] = links

    file_tree = node("file", type_="CGNSTree_t")
    for k in range(3):
        base = node(f"Base{k}", np.array([3, 3], dtype=np.int32), "CGNSBase_t")
        zone = node("Zone", np.array([[4, 3, 0]], dtype=np.int32), "Zone_t")
        zone.attachTo(base)
        node("ZoneType", "Unstructured", "ZoneType_t").attachTo(zone)
        base.attachTo(file_tree)
    out["several_top_nodes"] = file_tree

    deep = node("deep")
    parent = deep
    for k in range(40):
        child = node(f"level{k}", np.array([k], dtype=np.int64) if k % 3 == 0 else None)
        child.attachTo(parent)
        parent = child
    out["deep"] = deep

    wide = node("wide")
    for k in range(120):
        node(f"child{k:03}", np.full(2, k, dtype=np.float32) if k % 2 else None).attachTo(wide)
    out["wide"] = wide

    out["lone_node"] = node("lone")
    out["widened_out_of_range"] = node("widened", np.array([-1, 300], dtype=np.int16))
    return out


def crafted(out: Path) -> list[Path]:
    """The crafted files of test_io_hostile.py's CRAFTED table (made with h5py, when it is there)."""
    sys.path.insert(0, str(ROOT / "pytests"))
    try:
        import h5py
        import test_io_hostile
    except ImportError:
        return []
    written = []
    for case, (change, _) in test_io_hostile.CRAFTED.items():
        path = out / f"crafted_{case}.cgns"
        test_io_hostile.base_file(path)
        with h5py.File(path, "r+") as file:
            change(file)
        written.append(path)
    return written


def run_tool(*command: str) -> bool:
    if not shutil.which(command[0]):
        return False
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode == 0


def main(folder: str) -> int:
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    written = []
    tests.io.test_write_nodes(str(out / "routine_tree.cgns"))
    written.append(out / "routine_tree.cgns")
    for name, tree in trees().items():
        path = out / f"{name}.cgns"
        core.io.write_node(str(path), tree)
        written.append(path)
    # The CGNS tools' own renderings of some of them: ADF (the other format the library opens),
    # converted back to HDF5 by the library, compressed and updated in place.
    for name in ("routine_tree", "text", "links", "several_top_nodes", "type_float64"):
        source = out / f"{name}.cgns"
        adf = out / f"{name}.adf.cgns"
        if run_tool("cgnsconvert", "-a", str(source), str(adf)):
            hdf = out / f"{name}.adf2hdf.cgns"
            run_tool("cgnsconvert", "-h", str(adf), str(hdf))
        compressed = out / f"{name}.compressed.cgns"
        shutil.copy(source, compressed)
        run_tool("cgnscompress", str(compressed))
        updated = out / f"{name}.updated.cgns"
        shutil.copy(source, updated)
        run_tool("cgnsupdate", str(updated))
    written.extend(crafted(out))
    if not cgns_corpus.missing():
        written.extend(cgns_corpus.write_corpus(out))
    for sample in sorted(SAMPLES.glob("*.cgns")):
        shutil.copy(sample, out / sample.name)
        os.chmod(out / sample.name, 0o644)
        adf = out / (sample.stem + ".adf.cgns")
        run_tool("cgnsconvert", "-a", str(sample), str(adf))
    files = sorted(p for p in out.iterdir() if p.is_file())
    print(f"{len(files)} seed files in {out} ({sum(p.stat().st_size for p in files)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
