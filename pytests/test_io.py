"""CGNS files: core.io.write_node / core.io.read, the tests.io routines, files of other programs,
CGNS tools on our files, and damaged or unwritable files."""
import ctypes
import errno
import os
import re
import shutil
import stat
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

import core
import tests

SAMPLES = Path(__file__).resolve().parent.parent.parent / "shared" / "cgns-samples"
SAMPLE_FILES = ["tut21_hdf5.cgns", "multi_hdf5.cgns"]

needs_cgns_tools = pytest.mark.skipif(
    not (shutil.which("cgnslist") and shutil.which("cgnscheck")),
    reason="cgnslist and cgnscheck (Debian package cgns-convert, installed by tools/setup.sh) are missing",
)


def sample(name):
    if not SAMPLES.is_dir():
        pytest.skip(f"the sample CGNS files are not next to the repository ({SAMPLES} is absent)")
    return SAMPLES / name


def round_trip(tmp_path, node, name="t.cgns"):
    path = tmp_path / name
    core.io.write_node(str(path), node)
    return core.io.read(str(path))


def node_with(data, name="x", type="DataArray_t"):
    node = core.Node(name, type)
    node.setData(data)
    return node


def array_of(node):
    data = node.data()
    return None if data is None else data.numpy()


def names(nodes):
    return [n.name() for n in nodes]


def leftovers(folder, keep):
    """Files in the folder other than the ones expected: a temporary left behind shows up here."""
    return sorted(set(os.listdir(folder)) - set(keep))


# ---------------------------------------------------------------- cgnslist as the reference


LINE = re.compile(r"^(?P<lead>[ |]*)\+-(?P<name>.*?)  -- (?P<label>.*) (?P<type>[A-Z][A-Z0-9]) \((?P<dims>[0-9,]*)\) \d+$")


def cgnslist(path):
    """Every node below the root as (path, label, data type, dimensions), as `cgnslist -a` prints it."""
    out = subprocess.run(["cgnslist", "-a", str(path)], capture_output=True, text=True, check=True).stdout
    entries, stack = [], []
    for line in out.splitlines()[1:]:
        match = LINE.match(line)
        assert match, f"unexpected cgnslist line: {line!r}"
        depth = len(match["lead"]) // 2
        del stack[depth - 1:]
        stack.append(match["name"])
        dims = tuple(int(d) for d in match["dims"].split(",")) if match["dims"] else ()
        entries.append(("/" + "/".join(stack), match["label"], match["type"], dims))
    return entries


CGNS_TYPES = {"int32": "I4", "int64": "I8", "uint32": "U4", "uint64": "U8", "float32": "R4", "float64": "R8"}


def described(node):
    """(data type, dimensions) of a node read back, in the terms cgnslist uses."""
    array = array_of(node)
    if array is None:
        return "MT", ()
    if array.dtype.kind == "S":
        if array.dtype.itemsize == 1:
            return "C1", array.shape  # characters: the file's own dimensions
        if array.size == 1 and array.ndim <= 1:
            return "C1", (array.dtype.itemsize,)  # one text
        return "C1", (array.dtype.itemsize,) + array.shape
    if array.dtype.metadata and array.dtype.metadata.get("cgns_type"):
        return array.dtype.metadata["cgns_type"], array.shape
    return CGNS_TYPES[array.dtype.name], array.shape


def entries_of(top_nodes):
    entries, stack = [], [("", node) for node in reversed(top_nodes)]
    while stack:
        parent, node = stack.pop()
        path = parent + "/" + node.name()
        entries.append((path, node.type()) + described(node))
        stack.extend((path, child) for child in reversed(node.children()))
    return entries


# ---------------------------------------------------------------- the tests.io routines


def test_read_routine_gives_back_the_four_node_tree(tmp_path):
    a = tests.io.test_read(str(tmp_path / "four.cgns"))
    assert isinstance(a, core.Node)
    assert (a.name(), a.type(), a.parent()) == ("a", "DataArray_t", None)
    assert names(a.children()) == ["b", "c"]
    b, c = a.children()
    assert names(b.children()) == ["d"]
    assert c.children() == []
    d = b.children()[0]
    assert [n.type() for n in (b, c, d)] == ["DataArray_t"] * 3
    assert d.path() == "a/b/d"

    a_data, b_data = array_of(a), array_of(b)
    assert a_data.dtype == np.int32 and a_data.tolist() == list(range(10))
    assert b_data.dtype == np.float32 and b_data.tolist() == [-1.0, -0.5, 0.0, 0.5, 1.0]
    assert c.data().hasString() and c.data().extractString() == "toto"
    assert d.noData() and d.data() is None


def test_routines_default_file_names(in_tmp_path):
    assert tests.io.test_write_nodes() is None
    assert core.io.read("test.cgns").name() == "a"
    assert tests.io.test_read().name() == "a"
    assert sorted(os.listdir(in_tmp_path)) == ["test.cgns", "test_read.cgns"]


def test_write_routine_error_reaches_python(tmp_path):
    with pytest.raises(FileNotFoundError, match="missing"):
        tests.io.test_read(str(tmp_path / "missing" / "x.cgns"))


# ---------------------------------------------------------------- CGNS tools on our files


@needs_cgns_tools
def test_cgns_tools_accept_our_file(tmp_path):
    path = tmp_path / "four.cgns"
    tests.io.test_write_nodes(str(path))
    check = subprocess.run(["cgnscheck", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert "ERROR" not in check.stdout + check.stderr
    assert cgnslist(path) == [
        ("/CGNSLibraryVersion", "CGNSLibraryVersion_t", "R4", (1,)),
        ("/a", "DataArray_t", "I4", (10,)),
        ("/a/b", "DataArray_t", "R4", (5,)),
        ("/a/b/d", "DataArray_t", "MT", ()),
        ("/a/c", "DataArray_t", "C1", (4,)),
    ]


@needs_cgns_tools
def test_file_dimensions_are_the_logical_shape_and_widened_types_are_recorded(tmp_path):
    top = core.Node("top")
    for name, data in [
        ("c_order", np.zeros((2, 3, 4), np.float64)),
        ("f_order", np.zeros((2, 3, 4), np.float64, order="F")),
        ("int8", np.zeros((5, 7), np.int8)),
        ("texts", np.array([b"ab", b"cde", b"f"])),
    ]:
        top.addChild(node_with(data, name))
    path = tmp_path / "dims.cgns"
    core.io.write_node(str(path), top)
    assert cgnslist(path)[1:] == [
        ("/top", "DataArray_t", "MT", ()),
        ("/top/c_order", "DataArray_t", "R8", (2, 3, 4)),
        ("/top/f_order", "DataArray_t", "R8", (2, 3, 4)),
        ("/top/int8", "DataArray_t", "I4", (5, 7)),
        ("/top/int8/OriginalDataType", "Descriptor_t", "C1", (4,)),
        ("/top/texts", "DataArray_t", "C1", (3, 3)),
    ]
    assert subprocess.run(["cgnscheck", str(path)], capture_output=True).returncode == 0


# ---------------------------------------------------------------- files written by other programs


@needs_cgns_tools
@pytest.mark.parametrize("name", SAMPLE_FILES)
def test_sample_reads_whole_as_cgnslist_reports_it(name):
    path = sample(name)
    tree = core.io.read(str(path))
    assert (tree.name(), tree.type(), tree.noData()) == (name, "CGNSTree_t", True)
    assert names(tree.children())[0] == "CGNSLibraryVersion"
    assert entries_of(tree.children()) == cgnslist(path)


@pytest.mark.parametrize("name", SAMPLE_FILES)
def test_sample_values_match_hdf5(name):
    """Values and index order checked against HDF5 itself: CGNS dimensions are HDF5's reversed."""
    h5py = pytest.importorskip("h5py")
    path = sample(name)
    tree = core.io.read(str(path))
    checked = 0
    with h5py.File(path, "r") as file:
        stack = list(tree.children())
        while stack:
            node = stack.pop()
            stack.extend(node.children())
            array = array_of(node)
            if array is None:
                continue
            stored = file[node.path().split("/", 1)[1] + "/ data"][()]
            if array.dtype.kind == "S":
                assert array.tobytes(order="F") == stored.tobytes(), node.path()
            else:
                assert array.flags.f_contiguous, node.path()
                assert array.dtype == stored.dtype and np.array_equal(array, stored.T), node.path()
            checked += 1
    assert checked > 10


@needs_cgns_tools
@pytest.mark.parametrize("name", SAMPLE_FILES)
def test_sample_writes_back_as_the_same_file(tmp_path, name):
    tree = core.io.read(str(sample(name)))
    copy = tmp_path / name
    core.io.write_node(str(copy), tree)
    assert cgnslist(copy) == cgnslist(sample(name))
    again = core.io.read(str(copy))
    assert again.type() == "CGNSTree_t" and entries_of(again.children()) == entries_of(tree.children())
    for node_read, node_copied in zip(tree.byName("CoordinateX", 100).parent().children(),
                                      again.byName("CoordinateX", 100).parent().children()):
        assert np.array_equal(array_of(node_read), array_of(node_copied))


# ---------------------------------------------------------------- round trips of data

ELEMENT_VALUES = [
    ("bool", [True, False, True]),
    ("float32", [-1.5, np.finfo(np.float32).max, np.finfo(np.float32).tiny, np.inf]),
    ("float64", [-1.5, np.finfo(np.float64).max, 5e-324, -np.inf]),
    ("int8", [-128, 127, 0]),
    ("int16", [-32768, 32767, -1]),
    ("int32", [-(2**31), 2**31 - 1, 0]),
    ("int64", [-(2**63), 2**63 - 1, 1]),
    ("uint8", [0, 255, 1]),
    ("uint16", [0, 65535, 1]),
    ("uint32", [0, 2**32 - 1, 1]),
    ("uint64", [0, 2**64 - 1, 1]),
]


@pytest.mark.parametrize("dtype, values", ELEMENT_VALUES, ids=[e[0] for e in ELEMENT_VALUES])
def test_each_element_type_comes_back_exactly(tmp_path, dtype, values):
    original = np.array(values, dtype=dtype)
    node = round_trip(tmp_path, node_with(original))
    back = array_of(node)
    assert back.dtype == original.dtype
    assert back.tobytes() == original.tobytes()
    assert node.children() == []  # the record of a widened type is not a child


def test_nan_survives(tmp_path):
    back = array_of(round_trip(tmp_path, node_with(np.array([np.nan, 1.0], np.float32))))
    assert np.isnan(back[0]) and back[1] == 1.0


BASE = np.arange(2 * 3 * 4, dtype=np.float64).reshape(2, 3, 4)
LAYOUTS = {
    "2d_c": BASE[0],
    "2d_f": np.asfortranarray(BASE[0]),
    "3d_c": BASE,
    "3d_f": np.asfortranarray(BASE),
    "3d_view_with_gaps": BASE[:, ::2, ::-1],
    "3d_transposed": BASE.transpose(1, 2, 0),
    "3d_int16_c": BASE.astype(np.int16),
    "3d_bool_f": np.asfortranarray(BASE % 3 == 0),
    "zero_dimensional": np.float32(2.5),
}


@pytest.mark.parametrize("name", LAYOUTS)
def test_arrays_keep_logical_shape_and_values_in_any_layout(tmp_path, name):
    original = np.asarray(LAYOUTS[name])
    back = array_of(round_trip(tmp_path, node_with(original)))
    assert back.flags.f_contiguous
    assert back.dtype == original.dtype.newbyteorder("=")
    # A zero-dimensional array is stored as CGNS stores a scalar: one item of dimension (1).
    assert back.shape == (original.shape or (1,))
    assert np.array_equal(back.reshape(original.shape), original)


def test_blocks_of_a_large_c_ordered_array_land_in_place(tmp_path):
    """C-ordered data is copied block by block (a few MB each) into Fortran order."""
    original = np.arange(3 * 700 * 1100, dtype=np.int64).reshape(3, 700, 1100)
    views = {"c": original, "strided": original[:, ::3, ::-2], "narrow": original.reshape(-1, 3)}
    top = core.Node("top")
    for name, data in views.items():
        top.addChild(node_with(data, name))
    back = round_trip(tmp_path, top)
    for child in back.children():
        assert np.array_equal(array_of(child), views[child.name()]), child.name()


TEXTS = {
    "bytes": "toto",
    "utf8": "été ☃ 𝄞",
    "empty": "",
    "blanks_kept": "  a b  ",
}


@pytest.mark.parametrize("name", TEXTS)
def test_text_comes_back_intact(tmp_path, name):
    node = round_trip(tmp_path, node_with(TEXTS[name]))
    assert node.data().hasString()
    assert node.data().extractString() == TEXTS[name]
    assert array_of(node).dtype.kind == "S"


@pytest.mark.parametrize(
    "original",
    [
        np.array(["été"]),
        np.array([""]),
        np.array(["ab", "☃☃☃", "c"]),
        np.array([["é", "x"], ["yy", "𝄞z"]]),
    ],
    ids=["unicode_one", "unicode_empty", "unicode_items", "unicode_2d"],
)
def test_unicode_arrays_keep_kind_shape_and_items(tmp_path, original):
    node = round_trip(tmp_path, node_with(original))
    back = array_of(node)
    assert back.dtype.kind == "U"
    assert back.shape == original.shape
    assert back.tolist() == original.tolist()
    assert node.children() == []


def characters(array):
    """The bytes of a byte-text array as C1 holds them: each item's bytes, items in Fortran order."""
    return np.asfortranarray(array).tobytes(order="F")


# (byte-text array, its dimensions in the file). Items keep their NUL padding; an S1 array is
# characters with its own shape; an array of several texts leads with their item size.
BYTE_TEXTS = {
    "one_text": (np.array([b"toto"]), (4,)),
    "padded_text": (np.array([b"abc"], "S32"), (32,)),
    "zero_dimensional": (np.array(b"ab\0\0"), (4,)),
    "items": (np.array([b"ab", b"cdef", b"g"]), (4, 3)),
    "items_2d_view": (np.array([[b"ab", b"c"], [b"d", b"efg"]], order="F")[:, ::-1], (3, 2, 2)),
    "one_name_of_an_array": (np.array([[b"SixteenCharsName"]], "S32"), (32, 1, 1)),
    "characters_2d": (np.frombuffer(b"Solution" + b"\0" * 24, "S1").reshape(32, 1), (32, 1)),
    "characters_1d": (np.frombuffer(b"xyz", "S1"), (3,)),
    "not_utf8": (np.array([b"caf\xe9\xff"]), (5,)),
}


@needs_cgns_tools
@pytest.mark.parametrize("name", BYTE_TEXTS)
def test_byte_texts_keep_their_dimensions_and_bytes(tmp_path, name):
    original, dims = BYTE_TEXTS[name]
    path = tmp_path / "t.cgns"
    core.io.write_node(str(path), node_with(original))
    assert cgnslist(path)[-1][2:] == ("C1", dims)
    back = array_of(core.io.read(str(path)))
    if len(dims) == 1:  # one line of characters reads as one text
        assert (back.dtype, back.shape) == (np.dtype(f"S{dims[0]}"), (1,))
    else:  # more reads as characters of the file's dimensions
        assert (back.dtype, back.shape) == (np.dtype("S1"), dims)
    assert characters(back) == characters(original)
    again = tmp_path / "again.cgns"
    core.io.write_node(str(again), node_with(back))
    assert cgnslist(again)[-1][2:] == ("C1", dims)


def names_in_one_line(characters):
    """The README's line: one name per column, ending at its first NUL."""
    return [bytes(column).split(b"\0")[0].decode() for column in characters.T]


def test_an_array_of_names_reads_as_characters_that_make_names_in_one_line(tmp_path):
    names = np.array([b"Solution1", b"Solution22\0left from a longer name"], "S32")
    back = array_of(round_trip(tmp_path, node_with(names)))
    assert back.shape == (32, 2)
    assert names_in_one_line(back) == ["Solution1", "Solution22"]


def test_the_names_the_cgns_library_wrote_read_in_one_line():
    """The library leaves bytes of a longer name after a shorter one's NUL."""
    pointers = core.io.read(sample("multi_hdf5.cgns")).byName("FlowSolutionPointers")
    characters = pointers.data().numpy()
    assert characters.shape == (32, 1) and b"\0" in bytes(characters[:, 0]).rstrip(b"\0")
    assert names_in_one_line(characters) == ["FlowSolution"]


@pytest.mark.parametrize(
    "data, dtype, shape",
    [
        (np.zeros((0,), np.float64), "float64", (0,)),
        (np.zeros((0, 3), np.int8), "int8", (0, 3)),
        (np.zeros((2, 0), np.uint64), "uint64", (2, 0)),
        (np.array([], dtype="S3"), "S1", (3, 0)),
        (np.array([], dtype="S1"), "S1", (0,)),
    ],
    ids=["float64", "int8", "uint64", "texts_of_three", "characters"],
)
def test_arrays_without_items_keep_their_type_and_shape(tmp_path, data, dtype, shape):
    back = array_of(round_trip(tmp_path, node_with(data)))
    assert (back.dtype, back.shape) == (np.dtype(dtype), shape)


def test_a_node_without_data_comes_back_without_data(tmp_path):
    node = round_trip(tmp_path, node_with(None))
    assert node.noData() and node.data() is None


def test_names_types_and_order_of_a_tree(tmp_path):
    top = core.Node("Zone   1", "Zone_t")
    expected = ["z", "a.b", "été", "x" * 32, "1", "B", "_"]
    for index, name in enumerate(expected):
        node_with(np.array([index]), name, f'"type {index}"').attachTo(top)
    deep = top.children()[0]
    for level in range(50):
        child = core.Node(f"level{level}", " spaced type ")
        child.attachTo(deep)
        deep = child
    back = round_trip(tmp_path, top)
    assert (back.name(), back.type()) == ("Zone   1", "Zone_t")
    assert names(back.children()) == expected
    assert [c.type() for c in back.children()] == [f'"type {i}"' for i in range(len(expected))]
    assert [array_of(c).tolist() for c in back.children()] == [[i] for i in range(len(expected))]
    deepest = back.byName("level49", 100)
    assert deepest is not None and deepest.level() == 51 and deepest.type() == " spaced type "


def test_write_accepts_a_path_object_and_replaces_the_file(tmp_path):
    path = tmp_path / "p.cgns"
    core.io.write_node(path, node_with(np.arange(3), "first"))
    core.io.write_node(path, node_with(np.arange(4), "second"))
    back = core.io.read(path)
    assert back.name() == "second" and array_of(back).tolist() == [0, 1, 2, 3]
    assert leftovers(tmp_path, ["p.cgns"]) == []


def test_writing_a_subtree_writes_it_as_the_top(tmp_path):
    top = core.Node("top")
    middle = core.Node("middle")
    middle.attachTo(top)
    core.Node("leaf").attachTo(middle)
    back = round_trip(tmp_path, middle)
    assert (back.name(), names(back.children()), back.parent()) == ("middle", ["leaf"], None)


def test_a_tree_with_several_top_nodes_writes_them_all(tmp_path):
    tree = core.Node("any name", "CGNSTree_t")
    for name in ("Base1", "Base2"):
        node_with(np.array([3, 3], np.int32), name, "CGNSBase_t").attachTo(tree)
    back = round_trip(tmp_path, tree, "several.cgns")
    assert (back.name(), back.type()) == ("several.cgns", "CGNSTree_t")
    assert names(back.children()) == ["CGNSLibraryVersion", "Base1", "Base2"]


def test_a_tree_node_cannot_carry_data(tmp_path):
    with pytest.raises(ValueError, match="root"):
        round_trip(tmp_path, node_with(np.arange(2), "tree", "CGNSTree_t"))


@pytest.mark.parametrize("dtype, stored", [("int64", "I8"), ("int16", "I4")])
def test_a_base_of_other_than_int32_is_written_as_it_is_with_a_warning(tmp_path, dtype, stored):
    """numpy's default int64 makes a base that CGNS tools refuse: the write says so, and narrows nothing."""
    path = tmp_path / "base.cgns"
    with pytest.warns(core.io.CGNSWarning, match=r'node "Base": a CGNSBase_t node holds its cell and physical '
                                                 r"dimensions as I4 \(int32\)"):
        core.io.write_node(path, node_with(np.array([3, 3], dtype), "Base", "CGNSBase_t"))
    assert issubclass(core.io.CGNSWarning, UserWarning)
    assert array_of(core.io.read(path)).dtype == dtype
    with h5py_or_skip().File(path, "r") as file:
        assert file["Base"].attrs["type"] == stored.encode()


def test_a_base_of_int32_writes_without_a_warning(tmp_path, recwarn):
    core.io.write_node(tmp_path / "base.cgns", node_with(np.array([3, 3], np.int32), "Base", "CGNSBase_t"))
    assert not recwarn.list


def h5py_or_skip():
    return pytest.importorskip("h5py")


# ---------------------------------------------------------------- links and foreign records, made with the CGNS library


@pytest.fixture
def cgio(cgns_library):
    """Writes files through the CGNS library's own node API, as another program would."""
    lib = cgns_library

    def fixed(text):
        """The library copies 33 bytes of every name and label, whatever their length."""
        return text.encode().ljust(33, b"\0")

    class Writer:
        def __init__(self, path):
            self.handle = ctypes.c_int()
            assert lib.cgio_open_file(str(path).encode(), 1, 2, ctypes.byref(self.handle)) == 0
            self.root = ctypes.c_double()
            assert lib.cgio_get_root_id(self.handle, ctypes.byref(self.root)) == 0

        def node(self, parent, name, label, cgns_type="MT", data=None):
            node_id = ctypes.c_double()
            # 64-bit dimensions are read right by the 32-bit and the 64-bit builds for one dimension.
            dims = None if data is None else np.array([len(data)], np.int64)
            buffer = None if data is None else np.ascontiguousarray(data)
            status = lib.cgio_new_node(self.handle, parent, fixed(name), fixed(label), cgns_type.encode(),
                                       0 if dims is None else 1, None if dims is None else dims.ctypes.data,
                                       None if buffer is None else buffer.ctypes.data, ctypes.byref(node_id))
            assert status == 0
            return node_id

        def link(self, parent, name, file, target):
            node_id = ctypes.c_double()
            assert lib.cgio_create_link(self.handle, parent, fixed(name), file.encode(), target.encode(),
                                        ctypes.byref(node_id)) == 0

        def close(self):
            assert lib.cgio_close_file(self.handle) == 0

    return Writer


def test_links_written_by_the_cgns_library_are_listed_read_and_written_back(tmp_path, cgio):
    path = tmp_path / "links.cgns"
    file = cgio(path)
    base = file.node(file.root, "Base", "CGNSBase_t")
    file.link(base, "inside", "", "/Base")
    file.link(file.root, "outside", "/nowhere/grid.cgns", "/Base/Zone")
    file.close()

    assert core.io.links(str(path)) == [("/Base/inside", "", "/Base"), ("/outside", "/nowhere/grid.cgns", "/Base/Zone")]
    with pytest.raises(core.io.FormatError, match='node "/Base/inside": the link to "/Base" within the file leads to an ancestor'):
        core.io.read(str(path))
    tree = core.io.read(str(path), follow_links=False)
    assert names(tree.children()) == ["Base", "outside"]
    inside = tree.childByName("Base").childByName("inside")
    outside = tree.childByName("outside")
    assert (inside.type(), inside.link(), inside.data(), inside.children()) == ("Link_t", ("", "/Base"), None, [])
    assert outside.link() == ("/nowhere/grid.cgns", "/Base/Zone")

    copy = tmp_path / "copy.cgns"
    core.io.write_node(str(copy), tree)
    assert core.io.links(str(copy)) == core.io.links(str(path))


@pytest.mark.parametrize(
    "data, word, kept",
    [
        (np.array([1, 2, 300], np.int32), "int8", True),  # a value does not fit: nothing is narrowed
        (np.array([1, 0], np.int32), "bool", False),
        (np.array([1, 2], np.int32), "float32", True),  # not a type we widen
        (np.array([1.0, 2.0], np.float32), "int8", True),  # not on I4 data
    ],
    ids=["out_of_range", "consistent", "unknown_word", "wrong_parent_type"],
)
def test_record_of_a_widened_type_is_applied_only_when_consistent(tmp_path, cgio, data, word, kept):
    path = tmp_path / "record.cgns"
    file = cgio(path)
    cgns_type = {"int32": "I4", "float32": "R4"}[data.dtype.name]
    node = file.node(file.root, "values", "DataArray_t", cgns_type, data)
    file.node(node, "OriginalDataType", "Descriptor_t", "C1", np.frombuffer(word.encode(), np.uint8))
    file.close()

    values = core.io.read(str(path)).childByName("values")
    back = array_of(values)
    if kept:
        assert back.dtype == data.dtype and back.tolist() == data.tolist()
        assert names(values.children()) == ["OriginalDataType"]
        assert values.children()[0].data().extractString() == word
    else:
        assert back.dtype == np.dtype(word) and back.tolist() == data.astype(word).tolist()
        assert values.children() == []


# ---------------------------------------------------------------- what write_node refuses


def refused_names():
    """(tree builder, text expected in the error); each tree has one fault."""

    def child_named(name, type="DataArray_t"):
        def build():
            top = core.Node("top")
            core.Node(name, type).attachTo(top)
            return top

        return build

    def duplicates():
        top = core.Node("top")
        core.Node("same").attachTo(top)
        core.Node("other").attachTo(top)
        core.Node("same").attachTo(top)
        return top

    def deep_fault():
        top = core.Node("top")
        node = top
        for level in range(5):
            child = core.Node(f"n{level}")
            child.attachTo(node)
            node = child
        core.Node("bad/").attachTo(node)
        return top

    def record_name_taken():
        top = node_with(np.arange(3, dtype=np.int8), "top")
        core.Node("OriginalDataType").attachTo(top)
        return top

    return {
        "no_node": (lambda: None, "no node given"),
        "empty": (child_named(""), '"top/": the name is empty'),
        "too_long": (child_named("x" * 33), "33 bytes, more than CGNS's 32"),
        "multibyte_too_long": (child_named("é" * 17), "34 bytes"),
        "slash": (child_named("a/b"), 'contains "/"'),
        "dot": (child_named("."), "not usable"),
        "dot_dot": (child_named(".."), "not usable"),
        "leading_blank": (child_named(" a"), "leading or trailing blanks"),
        "trailing_blank": (child_named("a "), "leading or trailing blanks"),
        "nul": (child_named("a\0b"), '"top/a\\x00b": the name contains a NUL'),
        "duplicate_siblings": (duplicates, '"same" is used by another child'),
        "type_too_long": (child_named("a", "T" * 33), "the type"),
        "reserved_record": (child_named("OriginalDataType", "Descriptor_t"), "reserved"),
        "name_of_the_record_of_a_widened_type": (record_name_taken, "taken by the record of the parent's widened"),
        "top_named_like_the_version_node": (lambda: core.Node("CGNSLibraryVersion"), "version node"),
        "fault_deep_in_the_tree": (deep_fault, '"top/n0/n1/n2/n3/n4/bad/"'),
    }


REFUSED_NAMES = refused_names()


@pytest.mark.parametrize("case", REFUSED_NAMES)
def test_names_cgns_cannot_hold_are_refused_and_the_old_file_stays(tmp_path, case):
    build, message = REFUSED_NAMES[case]
    path = tmp_path / "kept.cgns"
    core.io.write_node(str(path), node_with(np.arange(3), "previous"))
    before = path.read_bytes()
    with pytest.raises(ValueError, match=re.escape(message)) as error:
        core.io.write_node(str(path), build())
    assert str(path) in str(error.value)
    assert path.read_bytes() == before
    assert leftovers(tmp_path, ["kept.cgns"]) == []


REFUSED_DATA = {
    "complex": (np.zeros(3, np.complex128), "complex128 has no CGNS data type"),
    "float16": (np.zeros(3, np.float16), "float16"),
    "objects": (np.array([1, "a"], dtype=object), "object"),
    "too_many_dimensions": (np.zeros((1,) * 13), "13 dimensions"),
    "link_without_target": (core.Array("only one"), "two items"),
}


@pytest.mark.parametrize("case", REFUSED_DATA)
def test_data_cgns_cannot_hold_is_refused(tmp_path, case):
    data, message = REFUSED_DATA[case]
    node = node_with(data, "n", "Link_t" if case.startswith("link") else "DataArray_t")
    with pytest.raises(ValueError, match=message):
        core.io.write_node(str(tmp_path / "x.cgns"), node)
    assert os.listdir(tmp_path) == []


def test_a_link_node_cannot_have_children(tmp_path):
    link = node_with(np.array([b"", b"/a"]), "link", "Link_t")
    core.Node("child").attachTo(link)
    with pytest.raises(ValueError, match="cannot have children"):
        core.io.write_node(str(tmp_path / "x.cgns"), link)


# ---------------------------------------------------------------- targets that cannot be written


def test_unwritable_targets(tmp_path):
    node = node_with(np.arange(3))
    folder = tmp_path / "folder.cgns"
    folder.mkdir()
    with pytest.raises(IsADirectoryError, match=r'cannot write CGNS file ".*folder.cgns": it is a folder'):
        core.io.write_node(str(folder), node)
    with pytest.raises(FileNotFoundError, match=r'".*missing/x.cgns": cannot create a temporary file in the folder'):
        core.io.write_node(str(tmp_path / "missing" / "x.cgns"), node)
    with pytest.raises(ValueError, match="file name is empty"):
        core.io.write_node("", node)
    assert os.listdir(tmp_path) == ["folder.cgns"] and os.listdir(folder) == []


@pytest.mark.skipif(os.geteuid() == 0, reason="file permissions do not bind the superuser")
def test_read_only_folder_is_refused(tmp_path):
    path = tmp_path / "x.cgns"
    core.io.write_node(str(path), node_with(np.arange(3)))
    tmp_path.chmod(0o500)
    try:
        with pytest.raises(PermissionError, match="Permission denied"):
            core.io.write_node(str(path), node_with(np.arange(4)))
    finally:
        tmp_path.chmod(0o700)
    assert array_of(core.io.read(str(path))).tolist() == [0, 1, 2]


def small_file_system_available():
    probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True) if shutil.which("unshare") else None
    return probe is not None and probe.returncode == 0


@pytest.mark.skipif(not small_file_system_available(), reason="cannot mount a small file system (no user namespaces)")
def test_full_disk_keeps_the_old_file_and_leaves_no_temporary(tmp_path):
    """A 1 MB file system fills up: the error names the file and the cause, the previous file and
    the folder stay as they were, nothing crashes, and failures leave nothing behind in the
    process: the next write that fits succeeds."""
    folder = tmp_path / "small"
    folder.mkdir()
    script = textwrap.dedent(
        f"""
        import os
        import numpy as np
        import core
        folder = {str(folder)!r}
        path = os.path.join(folder, "kept.cgns")

        def tree(count, items):
            top = core.Node("big")
            for i in range(count):
                child = core.Node(f"n{{i}}")
                child.setData(np.zeros(items))
                child.attachTo(top)
            return top

        def attempt(count, items):
            before = open(path, "rb").read()
            try:
                core.io.write_node(path, tree(count, items))
                print("written")
            except OSError as error:
                print(error.strerror)
                assert open(path, "rb").read() == before
            assert os.listdir(folder) == ["kept.cgns"], os.listdir(folder)

        core.io.write_node(path, core.Node("previous"))
        # One large data set; many nodes; many small nodes. Three times over.
        for count, items in [(1, 2_000_000), (40, 50_000), (1200, 16)] * 3:
            attempt(count, items)
        # A file that takes half the disk, then a group of many nodes that does not fit beside it
        # (where HDF5 can abort the process, freeing a link table twice).
        attempt(600, 16)
        attempt(1500, 16)
        core.io.write_node(path, tree(3, 1000))
        assert [c.name() for c in core.io.read(path).children()] == ["n0", "n1", "n2"]
        print("fits")
        """
    )
    command = f"mount -t tmpfs -o size=1m tmpfs {folder} && exec {sys.executable} -c \"$0\""
    result = subprocess.run(["unshare", "-rm", "sh", "-c", command, script], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert (result.returncode, result.stderr) == (0, ""), result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert [line == "written" for line in lines[9:]] == [True, False, False]
    assert lines[-1] == "fits"
    for line in lines[:9] + lines[10:11]:
        assert line.startswith(f'cannot write CGNS file "{folder}/kept.cgns": ')
        assert "No space left on device" in line


def test_writing_through_a_symbolic_link_replaces_its_target_and_keeps_the_mode(tmp_path):
    real = tmp_path / "real.cgns"
    core.io.write_node(str(real), node_with(np.arange(2)))
    real.chmod(0o640)
    link = tmp_path / "link.cgns"
    link.symlink_to(real)
    core.io.write_node(str(link), node_with(np.arange(5)))
    assert link.is_symlink()
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert array_of(core.io.read(str(real))).tolist() == [0, 1, 2, 3, 4]


# ---------------------------------------------------------------- files that cannot be read


def damaged_by_h5py(change):
    """Writes a small file of ours, then lets h5py alter its HDF5 structure."""

    def make(tmp_path):
        h5py = pytest.importorskip("h5py")
        path = tmp_path / "altered.cgns"
        top = core.Node("top")
        for name in ("n0", "n1"):
            node_with(np.arange(4, dtype=np.int32), name).attachTo(top)
        core.io.write_node(str(path), top)
        with h5py.File(path, "r+") as file:
            change(file)
        return path

    return make


def hdf5_of_h5py(tmp_path):
    """An HDF5 file as h5py writes one: no CGNS root attributes, no " format"."""
    h5py = pytest.importorskip("h5py")
    path = tmp_path / "plain.h5"
    with h5py.File(path, "w") as file:
        file["X"] = np.arange(3)
    return path


def truncated(fraction):
    def make(tmp_path):
        data = sample("tut21_hdf5.cgns").read_bytes()
        path = tmp_path / "truncated.cgns"
        path.write_bytes(data[: int(len(data) * fraction)])
        return path

    return make


def written(content):
    def make(tmp_path):
        path = tmp_path / "written.cgns"
        path.write_bytes(content)
        return path

    return make


def damaged_sample(signature, occurrence):
    """The tut21 sample with one byte changed inside the given HDF5 structure (found by its
    signature): its checksum no longer matches."""

    def make(tmp_path):
        data = bytearray(sample("tut21_hdf5.cgns").read_bytes())
        position = [m.start() for m in re.finditer(re.escape(signature), data)][occurrence]
        data[position + 12] ^= 0xFF
        path = tmp_path / "damaged.cgns"
        path.write_bytes(bytes(data))
        return path

    return make


def set_type(file, node, cgns_type):
    del file[node].attrs["type"]
    file[node].attrs.create("type", cgns_type.encode(), dtype="S3")


def sparse_huge_data(file):
    del file["top/n0/ data"]
    file["top/n0"].create_dataset(" data", shape=(100_000, 100_000), dtype=np.int32)


def sparse_arrays_together_too_large(file):
    """Two arrays of 40 MB that HDF5 never stored: each alone is within what the file could hold
    compressed, together they are not."""
    for name in ("top/n0", "top/n1"):
        del file[name + "/ data"]
        file[name].create_dataset(" data", shape=(10_000_000,), dtype=np.int32)


BAD_FILES = {
    "missing": (lambda tmp_path: tmp_path / "missing.cgns", "file was not found"),  # FileNotFoundError
    "folder": (lambda tmp_path: tmp_path, "it is a folder"),  # IsADirectoryError; every other case FormatError
    "empty": (written(b""), "the file is empty"),
    "text": (written(b"not a CGNS file\n" * 100), "it does not begin with HDF5's signature"),
    "adf": (written(b"@(#)ADF Database Version A02011>" + bytes(2000)), "in the ADF format"),
    "hdf5_signature_only": (written(b"\x89HDF\r\n\x1a\n" + bytes(2000)), "H5Fopen: "),
    "truncated_at_1_percent": (truncated(0.01), "H5Fopen: "),
    "truncated_at_half": (truncated(0.5), "H5Fopen: "),
    "truncated_by_one_byte": (truncated(0.99999), ""),
    "damaged_root_group": (damaged_sample(b"OHDR", 0), 'the group "/"'),
    "damaged_group_header": (damaged_sample(b"OHDR", 5), '"Base1"'),
    "damaged_data_header": (damaged_sample(b"OHDR", 50), '" data" in the group "/Base1/Zone1/Solution1/'),
    "damaged_link_heap": (damaged_sample(b"FHDB", 0), 'cannot list the group "/Base1/Zone1/Solution1"'),
    "damaged_link_index": (damaged_sample(b"BTLF", 0), 'cannot list the group "/Base1/Zone1/Solution1"'),
    "child_count_disagrees": (
        damaged_by_h5py(lambda f: f["top/n0"].create_dataset("stray", data=[1])),
        "child count is 1 but 0 children were found",
    ),
    "groups_form_a_loop": (damaged_by_h5py(lambda f: f["top/n0"].__setitem__("back", f["top"])), "loop"),
    # Found by fuzzing: level16 links back to its ancestor level14, whose header still counts one
    # link. Met again below itself, the group ends the read at once.
    "loop_behind_a_header_counting_one_link": (
        written((Path(__file__).resolve().parent / "data" / "fuzz" /
                 "group_loop_behind_a_header_that_counts_one_link.cgns").read_bytes()),
        '/level13/level14/level15/level16/level14" is its own ancestor "/deep/level0/level1/level2/level3/level4/'
        'level5/level6/level7/level8/level9/level10/level11/level12/level13/level14" again: its groups form a loop',
    ),
    "unknown_data_type": (damaged_by_h5py(lambda f: set_type(f, "top/n1", "Q7")), 'data type "Q7"'),
    "data_larger_than_the_file": (damaged_by_h5py(sparse_huge_data), "cannot hold that much"),
    "arrays_together_larger_than_the_file": (damaged_by_h5py(sparse_arrays_together_too_large),
                                             "the data read reaches 80000000 bytes with "),
    "node_without_name": (
        damaged_by_h5py(lambda f: f["top/n1"].attrs.__delitem__("name")),
        'node "/top/n1": the attribute "name" is missing',
    ),
    "data_missing": (damaged_by_h5py(lambda f: f["top/n1"].__delitem__(" data")), 'node "/top/n1": the data of type I4 is missing'),
    "hdf5_file_that_is_not_cgns": (hdf5_of_h5py, "not a CGNS file: an HDF5 file whose root has neither"),
}


@pytest.mark.parametrize("case", BAD_FILES)
def test_bad_files_raise_an_error_naming_the_file(tmp_path, capfd, case):
    make, message = BAD_FILES[case]
    path = make(tmp_path)
    expected = {"missing": FileNotFoundError, "folder": IsADirectoryError}.get(case, core.io.FormatError)
    with pytest.raises(expected) as error:
        core.io.read(str(path))
    text = error.value.strerror or str(error.value)
    assert text.startswith(f'cannot read CGNS file "{path}": ')
    assert message in text
    assert capfd.readouterr() == ("", "")


ERROR_TABLE = {
    "read_missing": (lambda p: core.io.read(str(p / "missing.cgns")), FileNotFoundError, errno.ENOENT, "missing.cgns"),
    "read_folder": (lambda p: core.io.read(str(p)), IsADirectoryError, errno.EISDIR, ""),
    "write_in_missing_folder": (lambda p: core.io.write_node(str(p / "no" / "x.cgns"), core.Node("n")),
                                FileNotFoundError, errno.ENOENT, "no"),
    "write_over_folder": (lambda p: core.io.write_node(str(p), core.Node("n")), IsADirectoryError, errno.EISDIR, ""),
    "write_data_on_disk_whose_file_is_gone": (lambda p: core.io.write_node(str(p / "copy.cgns"), source_gone(p)),
                                              FileNotFoundError, errno.ENOENT, "source.cgns"),
    "load_data_on_disk_whose_file_is_gone": (lambda p: source_gone(p).data().load(),
                                             FileNotFoundError, errno.ENOENT, "source.cgns"),
}


def source_gone(folder):
    """A node whose data stayed on disk in folder/source.cgns, once that file is gone."""
    source = folder / "source.cgns"
    core.io.write_node(str(source), node_with(np.arange(1000.0), "big"))
    tree = core.io.read(str(source), threshold=100)
    source.unlink()
    return tree


@pytest.mark.parametrize("case", ERROR_TABLE)
def test_system_failures_raise_the_matching_oserror_with_errno_and_filename(tmp_path, case):
    call, kind, number, name = ERROR_TABLE[case]
    with pytest.raises(kind) as error:
        call(tmp_path)
    assert error.value.errno == number
    assert error.value.filename == str(tmp_path / name) if name else error.value.filename == str(tmp_path)
    assert str(error.value.filename) in error.value.strerror


def test_files_that_are_not_cgns_raise_the_documented_format_error(tmp_path):
    path = tmp_path / "text.cgns"
    path.write_bytes(b"not a CGNS file\n" * 10)
    with pytest.raises(core.io.FormatError) as error:
        core.io.read(str(path))
    assert isinstance(error.value, OSError) and isinstance(error.value, RuntimeError)
    assert str(error.value).startswith(f'cannot read CGNS file "{path}": ')


def test_damaged_files_leave_nothing_behind_at_exit(tmp_path):
    """Errors met inside HDF5 once a file is open may leave HDF5 printing its error stack at process
    exit. Nothing may be printed, and the process must not crash."""
    paths = []
    for case in ("data_missing", "node_without_name", "child_count_disagrees", "damaged_link_heap", "truncated_at_half"):
        folder = tmp_path / case
        folder.mkdir()
        paths.append(str(BAD_FILES[case][0](folder)))
    script = textwrap.dedent(
        f"""
        import core
        for path in {paths!r}:
            try:
                core.io.read(path)
            except RuntimeError:
                pass
            else:
                raise SystemExit("read " + path)
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
