"""Data loaded on demand: a read with a size threshold leaves the larger arrays in their file as
core.DataOnDisk, loaded whole or as a block; writing such a tree copies them from their file,
also over the file they come from, and refuses a source changed or removed since the read."""
import os

import numpy as np
import pytest

import core
from test_io import array_of, node_with


@pytest.fixture
def big_file(tmp_path):
    top = core.Node("Base", "CGNSBase_t")
    node_with(np.arange(24, dtype=np.float64).reshape(2, 3, 4), "big").attachTo(top)
    node_with(np.arange(3, dtype=np.int32), "small").attachTo(top)
    node_with(np.arange(100, dtype=np.int8), "widened").attachTo(top)
    node_with("a text longer than the threshold", "text", "Descriptor_t").attachTo(top)
    path = tmp_path / "big.cgns"
    core.io.write_node(str(path), top)
    return path


def test_arrays_above_the_threshold_stay_on_disk(big_file):
    tree = core.io.read(str(big_file), threshold=16)
    big = tree.childByName("big").data()
    assert isinstance(big, core.DataOnDisk)
    assert (big.file, big.path, big.dtype, big.shape) == (str(big_file.resolve()), "/Base/big", np.float64, (2, 3, 4))
    assert array_of(tree.childByName("small")).tolist() == [0, 1, 2]  # 12 bytes: loaded
    assert array_of(tree.childByName("widened")).dtype == np.int8  # widened data is always loaded
    assert tree.childByName("text").data().extractString() == "a text longer than the threshold"
    whole = big.load().numpy()
    assert whole.flags.f_contiguous and np.array_equal(whole, np.arange(24.0).reshape(2, 3, 4))
    assert not tree.childByName("big").noData()


@pytest.fixture
def big(big_file):
    """The (2, 3, 4) float64 array of big_file left on disk, and the same loaded by numpy."""
    return core.io.read(str(big_file), threshold=0).childByName("big").data(), np.arange(24.0).reshape(2, 3, 4)


@pytest.mark.parametrize(
    "start, count, step",
    [([0, 0, 0], [2, 3, 4], None), ([1, 1, 2], [1, 2, 2], None), ([0, 0, 0], [2, 2, 2], [1, 2, 3]), ([1, 2, 3], [0, 1, 1], None)],
    ids=["whole", "inner_block", "strided", "empty"],
)
def test_a_block_loads_the_items_at_its_place(big, start, count, step):
    data, loaded = big
    block = (data.loadBlock(start, count) if step is None else data.loadBlock(tuple(start), tuple(count), step)).numpy()
    step = step or [1, 1, 1]
    expected = loaded[tuple(slice(s, s + c * k, k) for s, c, k in zip(start, count, step))]
    assert block.shape == tuple(count) and np.array_equal(block, expected)


def test_data_on_disk_answers_as_the_array_it_loads(big):
    data, loaded = big
    assert (data.shape, data.dtype, data.ndim, data.size, data.nbytes, len(data)) == (
        loaded.shape, loaded.dtype, loaded.ndim, loaded.size, loaded.nbytes, len(loaded))
    whole = np.asarray(data)
    assert type(whole) is np.ndarray and whole.flags.f_contiguous and np.array_equal(whole, loaded)
    assert np.asarray(data, dtype=np.float32).dtype == np.float32
    with pytest.raises(ValueError, match="copy"):
        np.asarray(data, copy=False)
    assert repr(data).endswith("/big.cgns': float64 (2, 3, 4)>")


# numpy's basic indexing, each read as one block
INDEXES = [0, -1, (1, 2, 3), (-2, -1, 0), slice(None), (slice(0, 2), 1), (slice(None, None, 2), slice(1, None), -1),
           (Ellipsis, 2), (1, Ellipsis), (0, Ellipsis, slice(3, 0, -2)), slice(None, None, -1), (slice(5, 9),),
           (slice(1, 1), 0), (None, 1), (0, None, slice(None, None, 3)), (np.int64(1), np.uint8(2)), Ellipsis,
           (slice(-100, 100, 3), slice(-1, -4, -1)), (np.array(1), slice(None), np.array(-1))]


@pytest.mark.parametrize("key", INDEXES, ids=repr)
def test_an_index_reads_what_numpy_slicing_of_the_loaded_array_gives(big, key):
    data, loaded = big
    read, expected = data[key], loaded[key]
    assert type(read) is type(expected)
    assert np.shape(read) == np.shape(expected) and np.array_equal(read, expected)


@pytest.mark.parametrize("key, error, words", [
    (2, IndexError, "index 2 is out of bounds for axis 0 with size 2"),
    ((0, -4), IndexError, "index -4 is out of bounds for axis 1 with size 3"),
    ((0, 2**70), IndexError, f"index {2**70} is out of bounds for axis 1"),
    ((0, 0, 0, 0), IndexError, "too many indices"),
    ((Ellipsis, 0, Ellipsis), IndexError, "single ellipsis"),
    (1.0, IndexError, "not float"),
    ("a", IndexError, "not str"),
    ([0, 1], TypeError, "not list"),
    (np.array([0, 1]), TypeError, "not ndarray"),
    (True, TypeError, "not bool"),
    (slice(None, None, 0), ValueError, "slice step cannot be zero"),
], ids=repr)
def test_an_index_numpy_would_refuse_or_read_otherwise_is_refused(big, key, error, words):
    data, _ = big
    with pytest.raises(error, match=words.replace("(", r"\(")):
        data[key]


@pytest.mark.parametrize("start, count, step", [([0, 0, 0], [3, 1, 1], None), ([0, 0], [1, 1], None), ([0, 0, 0], [1, 1, 1], [1, 0, 1])])
def test_a_block_beyond_the_data_is_refused(big, start, count, step):
    data, _ = big
    with pytest.raises(IndexError, match='node "/Base/big"'):
        data.loadBlock(start, count, step or [1] * len(start))


@pytest.mark.parametrize("same_name", [True, False], ids=["over_its_source", "to_another_file"])
def test_writing_copies_data_on_disk_with_the_changes(big_file, same_name):
    tree = core.io.read(str(big_file), threshold=16)
    tree.childByName("small").setData(np.array([7, 8], np.int32))
    core.Node("added", "UserDefinedData_t").attachTo(tree)
    target = big_file if same_name else big_file.parent / "copy.cgns"
    core.io.write_node(str(target), tree)
    back = core.io.read(str(target))
    assert np.array_equal(array_of(back.childByName("big")), np.arange(24.0).reshape(2, 3, 4))
    assert array_of(back.childByName("small")).tolist() == [7, 8]
    assert [n.name() for n in back.children()] == ["big", "small", "widened", "text", "added"]


def test_large_data_on_disk_is_copied_in_blocks(tmp_path):
    top = core.Node("Base", "CGNSBase_t")
    values = np.random.default_rng(1).random((1000, 3000))  # 24 MB: several copy blocks
    node_with(values, "field").attachTo(top)
    source = tmp_path / "source.cgns"
    core.io.write_node(str(source), top)
    copy = tmp_path / "copy.cgns"
    core.io.write_node(str(copy), core.io.read(str(source), threshold=1024))
    assert np.array_equal(array_of(core.io.read(str(copy)).childByName("field")), values)


@pytest.mark.parametrize("change", ["rewritten", "removed", "touched"])
def test_a_changed_or_removed_source_fails_before_anything_is_replaced(big_file, change):
    tree = core.io.read(str(big_file), threshold=16)
    target = big_file.parent / "target.cgns"
    core.io.write_node(str(target), core.Node("previous"))
    before = target.read_bytes()
    if change == "rewritten":
        core.io.write_node(str(big_file), core.io.read(str(big_file)))
    elif change == "removed":
        big_file.unlink()
    else:
        os.utime(big_file, ns=(1, 1))
    with pytest.raises(RuntimeError) as error:
        core.io.write_node(str(target), tree)
    assert 'node "Base/big"' in str(error.value) and str(big_file.resolve()) in str(error.value)
    assert target.read_bytes() == before
    assert sorted(os.listdir(big_file.parent)) == sorted(["target.cgns"] + ([] if change == "removed" else ["big.cgns"]))
    with pytest.raises(RuntimeError, match="changed or replaced|is gone"):
        tree.childByName("big").data().load()


def test_data_on_disk_moves_between_nodes_and_is_never_written_empty(big_file, tmp_path):
    tree = core.io.read(str(big_file), threshold=16)
    other = core.Node("other")
    other.setData(tree.childByName("big").data())
    copy = tmp_path / "other.cgns"
    core.io.write_node(str(copy), other)
    assert np.array_equal(array_of(core.io.read(str(copy))), np.arange(24.0).reshape(2, 3, 4))


@pytest.mark.parametrize("same_name", [True, False], ids=["over_its_source", "to_another_file"])
def test_after_a_write_the_tree_loads_its_data_on_disk_from_the_new_file(big_file, same_name):
    tree = core.io.read(str(big_file), threshold=16)
    held = tree.childByName("big").data()  # a copy taken before the write keeps its source
    target = big_file if same_name else big_file.parent / "sub" / "copy.cgns"
    target.parent.mkdir(exist_ok=True)
    core.io.write_node(str(target), tree)
    moved = tree.childByName("big").data()
    assert (moved.file, moved.path, moved.shape) == (str(target.resolve()), "/Base/big", (2, 3, 4))
    assert np.array_equal(moved.load().numpy(), np.arange(24.0).reshape(2, 3, 4))
    # Written again, changed, over the new file: still the whole tree, read from itself.
    tree.childByName("small").setData(np.array([5], np.int32))
    core.io.write_node(str(target), tree)
    back = core.io.read(str(target))
    assert np.array_equal(array_of(back.childByName("big")), np.arange(24.0).reshape(2, 3, 4))
    assert array_of(back.childByName("small")).tolist() == [5]
    if same_name:
        with pytest.raises(RuntimeError, match="changed or replaced"):
            held.load()
    else:
        assert np.array_equal(held.load().numpy(), np.arange(24.0).reshape(2, 3, 4))


def test_data_on_disk_below_a_link_keeps_the_linked_file(tmp_path):
    mesh = core.Node("Mesh", "Zone_t")
    node_with(np.arange(24, dtype=np.float64), "x").attachTo(mesh)
    core.io.write_node(str(tmp_path / "mesh.cgns"), mesh)
    top = core.Node("Base", "CGNSBase_t")
    link = core.Node("Grid", "Zone_t")
    link.setLink("mesh.cgns", "/Mesh")
    link.attachTo(top)
    node_with(np.arange(24, dtype=np.float64), "y").attachTo(top)
    solution = tmp_path / "solution.cgns"
    core.io.write_node(str(solution), top)
    tree = core.io.read(str(solution), threshold=16)
    core.io.write_node(str(solution), tree)
    assert tree.byName("x", 3).data().file == str((tmp_path / "mesh.cgns").resolve())
    assert tree.childByName("y").data().file == str(solution.resolve())
    assert np.array_equal(tree.byName("x", 3).data().load().numpy(), np.arange(24.0))
    assert core.io.links(str(solution)) == [("/Base/Grid", "mesh.cgns", "/Mesh")]
