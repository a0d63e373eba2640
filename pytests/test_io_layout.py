"""The CGNS/HDF5 layout of our files: the CGNS tools (cgnscheck, cgnslist) accept every file we
write and list the tree as written, and the HDF5 structure is the one the CGNS library itself
writes for the same nodes (compared with a file written through its node API)."""
import ctypes
import shutil
import subprocess

import numpy as np
import pytest

import core
from test_io import cgnslist, node_with

h5py = pytest.importorskip("h5py")

needs_cgns_tools = pytest.mark.skipif(
    not (shutil.which("cgnslist") and shutil.which("cgnscheck")),
    reason="cgnslist and cgnscheck (Debian package cgns-convert, installed by tools/setup.sh) are missing",
)

CGNS_TYPES = {"int32": "I4", "int64": "I8", "uint32": "U4", "uint64": "U8", "float32": "R4", "float64": "R8"}
WIDENED = {"bool", "int8", "int16", "uint8", "uint16"}


def text_dimensions(array):
    """The C1 dimensions of a text array: one text is its bytes (padding included, the empty text one
    NUL), an S1 array is characters with the array's own shape, any other is (item bytes, *shape)."""
    items = np.char.encode(array, "utf-8") if array.dtype.kind == "U" else array
    if array.size == 1 and array.ndim <= 1:
        text = items.reshape(-1)[0] if array.dtype.kind == "U" else items.tobytes()
        return (max(len(text), 1),)
    if array.dtype.kind == "S" and array.dtype.itemsize == 1:
        return array.shape
    return (items.dtype.itemsize,) + array.shape


def expected_listing(top):
    """(path, label, type, dims) of each node as cgnslist should list the file write_node makes of
    `top`: CGNS dimensions are the array's shape (an array without items included), text as
    text_dimensions says, widened types are I4 with their record, and a node with a link is listed
    by cgnslist on its own line (not parsed here), so it is left out with its subtree."""
    entries = [("/CGNSLibraryVersion", "CGNSLibraryVersion_t", "R4", (1,))]
    pending = [("", top)]
    while pending:
        parent, node = pending.pop()
        path = parent + "/" + node.name()
        data = node.data()
        array = None if data is None else data.numpy()
        record = None
        if array is None:
            entries.append((path, node.type(), "MT", ()))
        elif array.dtype.kind in "SU":
            entries.append((path, node.type(), "C1", text_dimensions(array)))
            record = "unicode" if array.dtype.kind == "U" else None
        elif array.dtype.name in WIDENED:
            entries.append((path, node.type(), "I4", array.shape or (1,)))
            record = array.dtype.name
        else:
            entries.append((path, node.type(), CGNS_TYPES[array.dtype.name], array.shape or (1,)))
        if record:
            entries.append((path + "/OriginalDataType", "Descriptor_t", "C1", (len(record),)))
        pending.extend((path, child) for child in reversed(node.children()))
    return entries


def tree_of_every_kind():
    top = core.Node("top", "UserDefinedData_t")
    for dtype in ["bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "float32", "float64"]:
        node_with(np.arange(6).astype(dtype).reshape(2, 3), dtype).attachTo(top)
    node_with(np.zeros((2, 3, 4), order="F"), "fortran").attachTo(top)
    node_with(np.float64(2.5), "scalar").attachTo(top)
    node_with("text", "text", "Descriptor_t").attachTo(top)
    node_with(np.array(["é", "ab"]), "unicode").attachTo(top)
    node_with(np.array([b"ab", b"cde", b"f"]), "texts").attachTo(top)
    node_with(np.array([b"name"], "S32"), "padded").attachTo(top)
    node_with(np.frombuffer(b"abcdef", "S1").reshape(3, 2, order="F"), "characters").attachTo(top)
    node_with(np.zeros((0, 3)), "no_items").attachTo(top)
    parent = top
    for level in range(40):
        child = node_with(np.array([level], np.int32), f"level{level}")
        child.attachTo(parent)
        parent = child
    return top


def wide_tree():
    top = core.Node("wide", "UserDefinedData_t")
    for i in range(300):
        node_with(np.full(8, i, np.float64), f"n{i:04d}").attachTo(top)
    return top


TREES = {"every_kind": tree_of_every_kind, "wide": wide_tree, "single_empty_node": lambda: core.Node("alone")}


@needs_cgns_tools
@pytest.mark.parametrize("case", TREES)
def test_cgns_tools_check_and_list_our_files_as_the_tree(tmp_path, case):
    top = TREES[case]()
    path = tmp_path / f"{case}.cgns"
    core.io.write_node(str(path), top)
    check = subprocess.run(["cgnscheck", str(path)], capture_output=True, text=True)
    assert check.returncode == 0 and "ERROR" not in check.stdout + check.stderr, check.stdout + check.stderr
    assert cgnslist(path) == expected_listing(top)


def write_with_the_library(lib, path):
    """The tree `reference_tree` gives, written through the CGNS library's node API."""
    handle, root = ctypes.c_int(), ctypes.c_double()
    assert lib.cgio_open_file(str(path).encode(), 1, 2, ctypes.byref(handle)) == 0
    assert lib.cgio_get_root_id(handle, ctypes.byref(root)) == 0

    def node(parent, name, label, cgns_type="MT", data=None):
        node_id = ctypes.c_double()
        dims = None if data is None else np.array(data.shape, np.int32)  # first index fastest; cgsize_t is 32-bit here
        buffer = None if data is None else np.asfortranarray(data)
        status = lib.cgio_new_node(handle, parent, name.encode().ljust(33, b"\0"), label.encode().ljust(33, b"\0"),
                                   cgns_type.encode(), 0 if dims is None else len(dims),
                                   None if dims is None else dims.ctypes.data,
                                   None if buffer is None else buffer.ctypes.data, ctypes.byref(node_id))
        assert status == 0
        return node_id

    node(root, "CGNSLibraryVersion", "CGNSLibraryVersion_t", "R4", np.array([3.4], np.float32))
    top = node(root, "top", "CGNSBase_t")
    node(top, "matrix", "DataArray_t", "R8", np.arange(6.0).reshape(3, 2).T)
    node(top, "name", "Descriptor_t", "C1", np.frombuffer(b"grid", np.int8))
    node(top, "empty", "UserDefinedData_t")
    link = ctypes.c_double()
    assert lib.cgio_create_link(handle, top, b"inside".ljust(33, b"\0"), b"", b"/top/matrix", ctypes.byref(link)) == 0
    assert lib.cgio_create_link(handle, top, b"outside".ljust(33, b"\0"), b"grid.cgns", b"/Base/Zone",
                                ctypes.byref(link)) == 0
    assert lib.cgio_close_file(handle) == 0


def reference_tree():
    top = core.Node("top", "CGNSBase_t")
    node_with(np.arange(6.0).reshape(3, 2).T, "matrix").attachTo(top)  # CGNS dims (2, 3)
    node_with("grid", "name", "Descriptor_t").attachTo(top)
    core.Node("empty", "UserDefinedData_t").attachTo(top)
    inside = core.Node("inside", "Link_t")
    inside.setLink("", "/top/matrix")
    inside.attachTo(top)
    outside = core.Node("outside", "Link_t")
    outside.setLink("grid.cgns", "/Base/Zone")
    outside.attachTo(top)
    return top


def structure(path):
    """Every HDF5 object below the root with what the CGNS layout fixes: for groups their links in
    creation order and their attributes (type, shape, value); for datasets their type, shape and
    bytes; for soft and external links their targets. The root's HDF5 version record is left out
    and so is our own root attribute top_node."""
    out = {}

    def attributes(obj):
        return {name: (obj.attrs.get_id(name).dtype.str, obj.attrs.get_id(name).shape, obj.attrs[name].tobytes()
                       if isinstance(obj.attrs[name], np.ndarray) else obj.attrs[name])
                for name in obj.attrs if name != "top_node"}

    def visit(path, group):
        out[path] = ("group", list(group.keys()), attributes(group), group.id.get_create_plist().get_link_creation_order())
        for name in group:
            link = group.get(name, getlink=True)
            child = path.rstrip("/") + "/" + name
            if isinstance(link, h5py.SoftLink):
                out[child] = ("soft", link.path)
            elif isinstance(link, h5py.ExternalLink):
                out[child] = ("external", link.filename, link.path)
            elif isinstance(group[name], h5py.Group):
                visit(child, group[name])
            elif name != " hdf5version":
                data = group[name]
                out[child] = ("dataset", data.dtype.str, data.shape, data[()].tobytes(), data.id.get_create_plist().get_layout())

    with h5py.File(path, "r", track_order=True) as file:
        visit("/", file)
    return out


def test_our_hdf5_structure_is_the_cgns_librarys(tmp_path, cgns_library):
    theirs, ours = tmp_path / "library.cgns", tmp_path / "ours.cgns"
    write_with_the_library(cgns_library, theirs)
    core.io.write_node(str(ours), reference_tree())
    assert structure(ours) == structure(theirs)
