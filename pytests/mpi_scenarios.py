"""Scenarios of core.io under MPI, run by test_io_mpi.py as `mpirun -n N python mpi_scenarios.py FOLDER NAME...`.

Every rank runs the named scenarios in order and writes what came of each to FOLDER/result-<rank>.json:
{"name": {"ok": true} or {"ok": false, "error": "..."}, "name (error)": "<message of the expected error>"}.
The files the scenarios read are prepared by the test, and those they write are judged by it.
"""
import json
import os
import sys
import traceback

import numpy as np

import core
from rank_trees import child, split

# Set by main(): importing this module (as the test does, for the trees) does not start MPI.
COMM = None
RANK = 0
SIZE = 1


def global_arrays():
    """The arrays of the distributed tree, whole (the test builds the same, through this module)."""
    pressure = np.arange(11 * 5, dtype=np.float64).reshape(11, 5) * 0.5
    cells = (np.arange(4 * 9, dtype=np.int8).reshape(4, 9) - 17).astype(np.int8)
    small = np.arange(3, dtype=np.int32) + 7  # fewer items than ranks on 4
    return pressure, cells, small


def distributed_tree(rank, size, extra_child=False, bad_name=False, other_data=False, narrow_data=False):
    """The tree of this rank and its blocks: pressure split along axis 0 (Fortran-ordered blocks), cells along
    axis 1 (C-ordered, widened int8), small along its only axis; grid coordinates written once."""
    pressure, cells, small = global_arrays()
    base = core.Node("Base", "CGNSBase_t")
    base.setData(np.array([3, 3], dtype=np.int32))
    zone = child(base, "Zone", "UserDefinedData_t")
    params = np.array([[11, 10, 0], [4, 5, 6]], dtype=np.int64)
    if other_data and rank == size - 1:
        params[1, 2] = 7
    if narrow_data and rank == size - 1:
        params = params.astype(np.int16)
    child(zone, "Params", "DataArray_t").setData(params)
    blocks = {}
    start, count = split(11, size, rank)
    node = child(zone, "Pressure", "DataArray_t")
    node.setData(np.asfortranarray(pressure[start:start + count]))
    blocks[node.path()] = ((start, 0), pressure.shape)
    start, count = split(9, size, rank)
    node = child(zone, "Cells", "DataArray_t")
    node.setData(np.ascontiguousarray(cells[:, start:start + count]))
    blocks[node.path()] = ((0, start), cells.shape)
    start, count = split(3, size, rank)
    node = child(zone, "Small", "DataArray_t")
    node.setData(small[start:start + count].copy())
    blocks[node.path()] = ((start,), small.shape)
    child(zone, "Name", "Descriptor_t").setData("written once")
    if extra_child and rank == size - 1:
        child(zone, "Extra", "UserDefinedData_t")
    if bad_name and rank == size - 1:
        child(zone, "a/b", "UserDefinedData_t")
    return base, blocks


def gathered_tree():
    """The tree every rank's blocks make together, as one process holds it."""
    pressure, cells, small = global_arrays()
    base, _ = distributed_tree(0, 1)
    zone = base.byName("Zone")
    zone.byName("Pressure").setData(pressure)
    zone.byName("Cells").setData(cells)
    zone.byName("Small").setData(small)
    return base


# ---------------------------------------------------------------- scenarios


def write_distributed(folder):
    tree, blocks = distributed_tree(RANK, SIZE)
    core.io.write_node(os.path.join(folder, f"distributed-{SIZE}.cgns"), tree, comm=COMM, blocks=blocks)


def expect_blocks_read(tree, size, rank):
    pressure, cells, small = global_arrays()
    start, count = split(11, size, rank)
    got = tree.byName("Pressure").data()
    np.testing.assert_array_equal(np.asarray(got) if count else None, pressure[start:start + count] if count else None)
    start, count = split(9, size, rank)
    np.testing.assert_array_equal(np.asarray(tree.byName("Cells").data()), cells[:, start:start + count])
    assert np.asarray(tree.byName("Cells").data()).dtype == np.int8
    start, count = split(3, size, rank)
    data = tree.byName("Small").data()
    if count:
        np.testing.assert_array_equal(np.asarray(data), small[start:start + count])
    else:
        assert data.isNone(), data
    assert tree.byName("Name").data().extractString() == "written once"


def read_blocks_of(path):
    """The distributed tree's file read with this rank's blocks (paths in the file, with and without "/")."""
    size, rank = SIZE, RANK
    start, count = split(11, size, rank)
    blocks = {"Base/Zone/Pressure": ((start, 0), (count, 5))}
    start, count = split(9, size, rank)
    blocks["/Base/Zone/Cells"] = ((0, start), (4, count))
    start, count = split(3, size, rank)
    blocks["Base/Zone/Small"] = ((start,), (count,))
    return core.io.read(path, comm=COMM, blocks=blocks)


def read_serial_file_distributed(folder):
    expect_blocks_read(read_blocks_of(os.path.join(folder, "serial.cgns")), SIZE, RANK)


def read_written_on(ranks):
    def read(folder):
        expect_blocks_read(read_blocks_of(os.path.join(folder, f"distributed-{ranks}.cgns")), SIZE, RANK)
    return read


def kinds_tree(linked):
    """A tree holding data of every kind a read gives: widened integers, B1 bytes, text and names, unicode, no
    items, an array that travels apart from the tree's bytes, data that two nodes share through a link, and a link
    to another file (`linked`)."""
    base = core.Node("Base", "CGNSBase_t")
    base.setData(np.array([3, 3], dtype=np.int32))
    for name, data in [("Int8", np.array([[-3, 4], [5, -6]], dtype=np.int8)), ("Bool", np.array([True, False, True])),
                       ("UInt16", np.arange(5, dtype=np.uint16)),
                       ("Bytes", np.arange(6, dtype=np.dtype(np.uint8, metadata={"cgns_type": "B1"}))),
                       ("Text", "written once"), ("Unicode", "d\u00e9bit"),
                       ("Names", np.asfortranarray(np.array([[b"ab", b"cd", b"e"]], dtype="S2"))),
                       ("Unicodes", np.array(["\u00e9t\u00e9", "hiver"])), ("NoItems", np.zeros((0, 3))),
                       ("Big", np.arange(200_000, dtype=np.float64).reshape(400, 500, order="F")),
                       ("Ints", np.arange(12, dtype=np.int64).reshape(3, 4))]:
        child(base, name, "DataArray_t").setData(data)
    child(base, "Empty", "UserDefinedData_t")
    child(base, "Inner", "DataArray_t").setLink("", "/Base/Big")
    child(base, "Linked", "UserDefinedData_t").setLink(linked, "/Base/Zone")
    return base


def described(node):
    """Everything a node and its subtree hold, as comparable values: names, labels, links, data with its dtype (and
    metadata), shape, memory order and items, data left on disk by its file, path, dtype and shape."""
    result = []
    stack = [(node, "")]
    while stack:
        node, above = stack.pop()
        path = above + "/" + node.name()
        data = node.data()
        if data is None:
            held = None
        elif isinstance(data, core.DataOnDisk):
            held = ("on disk", data.file, data.path, str(data.dtype), data.shape)
        else:
            items = data.numpy()
            held = (items.dtype.str, dict(items.dtype.metadata or {}), items.shape, items.flags.f_contiguous,
                    items.tobytes("A"))
        result.append((path, node.type(), node.link(), held))
        stack += [(kid, path) for kid in reversed(node.children())]
    return result


def read_every_kind(folder):
    """Each rank gets the very tree a serial read gives, with and without a threshold and following links or not, and
    data shared through a link stays shared."""
    path = os.path.join(folder, "kinds.cgns")
    for options in [{}, {"threshold": 1000}, {"follow_links": False}]:
        alone = core.io.read(path, **options)
        together = core.io.read(path, comm=COMM, **options)
        assert described(together) == described(alone), options
    together = core.io.read(path, comm=COMM)
    assert np.shares_memory(together.byName("Big").data().numpy(), together.byName("Inner").data().numpy())


def blocks_keyed_by_node_paths(folder):
    """Blocks named by Node.path(), of a tree built under a CGNSTree_t root, then of that tree as read back: the
    file's root, named after the file, begins each path."""
    tree, _ = distributed_tree(RANK, SIZE)
    top = core.Node("built", "CGNSTree_t")
    tree.attachTo(top)
    written = os.path.join(folder, f"node-paths-{SIZE}.cgns")
    core.io.write_node(written, top, comm=COMM, blocks=blocks_by_node(top))
    pressure, _, _ = global_arrays()
    start, count = split(11, SIZE, RANK)
    key = core.io.read(written)["Base/Zone/Pressure"].path()  # "node-paths-<SIZE>.cgns/Base/Zone/Pressure"
    read = core.io.read(written, comm=COMM, blocks={key: ((start, 0), (count, 5))})
    assert read.name() == os.path.basename(written) and read["Base/Zone/Pressure"].path() == key
    np.testing.assert_array_equal(np.asarray(read["Base/Zone/Pressure"].data()), pressure[start:start + count])
    # The tree read, holding this rank's rows, written back with blocks named by its own paths.
    back = {read["Base/Zone/Pressure"].path(): ((start, 0), pressure.shape)}
    core.io.write_node(os.path.join(folder, f"node-paths-back-{SIZE}.cgns"), read, comm=COMM, blocks=back)


def blocks_by_node(top):
    """This rank's blocks of distributed_tree's arrays below `top`, named by Node.path()."""
    pressure, cells, small = global_arrays()
    return {top["Base/Zone/Pressure"].path(): ((split(11, SIZE, RANK)[0], 0), pressure.shape),
            top["Base/Zone/Cells"].path(): ((0, split(9, SIZE, RANK)[0]), cells.shape),
            top["Base/Zone/Small"].path(): ((split(3, SIZE, RANK)[0],), small.shape)}


def links_and_data_on_demand(folder):
    """Links followed on every rank, a block read through a link, data left on disk, and a tree holding links and
    data on disk written back by all ranks."""
    path = os.path.join(folder, "links.cgns")
    tree = core.io.read(path, comm=COMM, threshold=1000,
                        blocks={"Base/Linked/Pressure": ((0, 0), (11, 5)) if RANK == 0 else ((0, 0), (0, 0))})
    linked = tree.byName("Linked")
    assert linked.link() == ("serial.cgns", "/Base/Zone"), linked.link()
    pressure, cells, _ = global_arrays()
    if RANK == 0:
        np.testing.assert_array_equal(np.asarray(linked.byName("Pressure").data()), pressure)
    else:
        assert linked.byName("Pressure").data().isNone()
    big = tree.byName("Big").data()
    assert isinstance(big, core.DataOnDisk), big
    np.testing.assert_array_equal(np.asarray(big.load()), np.arange(500, dtype=np.float64))
    assert tree.byName("Inner").link() == ("", "/Base/Big")
    unfollowed = core.io.read(path, comm=COMM, follow_links=False, threshold=1000)
    core.io.write_node(os.path.join(folder, f"links-back-{SIZE}.cgns"), unfollowed, comm=COMM)


FAULTS = {}


def fault(name):
    def register(function):
        FAULTS[name] = function
        return function
    return register


def fault_target(folder):
    return os.path.join(folder, f"fault-{SIZE}.cgns")


@fault("block beyond the global shape on the last rank")
def bad_block(folder):
    tree, blocks = distributed_tree(RANK, SIZE)
    if RANK == SIZE - 1:
        start, shape = blocks["Base/Zone/Pressure"]
        blocks["Base/Zone/Pressure"] = ((start[0] + 1, 0), shape)
    core.io.write_node(fault_target(folder), tree, comm=COMM, blocks=blocks)


@fault("blocks that overlap")
def overlap(folder):
    tree, blocks = distributed_tree(RANK, SIZE)
    if RANK == SIZE - 1:  # shifted onto the rank before, with one row more beyond the end of its own
        start, count = split(11, SIZE, RANK)
        tree.byName("Pressure").setData(np.zeros((count + 1, 5)))
        blocks["Base/Zone/Pressure"] = ((start - 1, 0), (11, 5))
    core.io.write_node(fault_target(folder), tree, comm=COMM, blocks=blocks)


@fault("blocks that leave a gap")
def gap(folder):
    tree, blocks = distributed_tree(RANK, SIZE)
    if RANK == SIZE - 1:  # one row short of the end
        pressure, _, _ = global_arrays()
        start, count = split(11, SIZE, RANK)
        tree.byName("Pressure").setData(np.asfortranarray(pressure[start:start + count - 1]))
    core.io.write_node(fault_target(folder), tree, comm=COMM, blocks=blocks)


# The last rank passes a tree that differs from the others' in one way: an option of distributed_tree.
for _name, _option in [("another tree on the last rank", "extra_child"),
                       ("undistributed data that differs on the last rank", "other_data"),
                       ("a narrower integer type on the last rank", "narrow_data"),
                       ("a name CGNS refuses on the last rank", "bad_name")]:
    def _write_differing_tree(folder, option=_option):
        tree, blocks = distributed_tree(RANK, SIZE, **{option: True})
        core.io.write_node(fault_target(folder), tree, comm=COMM, blocks=blocks)
    fault(_name)(_write_differing_tree)


@fault("a folder as the target")
def folder_target(folder):
    tree, blocks = distributed_tree(RANK, SIZE)
    core.io.write_node(os.path.join(folder, "a-folder"), tree, comm=COMM, blocks=blocks)


@fault("a read block beyond the data on the last rank")
def bad_read_block(folder):
    blocks = {"Base/Zone/Pressure": ((0, 0), (12, 5) if RANK == SIZE - 1 else (1, 5))}
    core.io.read(os.path.join(folder, "serial.cgns"), comm=COMM, blocks=blocks)


@fault("a file that is not CGNS")
def not_cgns(folder):
    core.io.read(os.path.join(folder, f"fault-{SIZE}.cgns"), comm=COMM)


@fault("another follow_links on the last rank")
def other_read_options(folder):
    core.io.read(os.path.join(folder, "links.cgns"), comm=COMM, follow_links=RANK != SIZE - 1)


# Each global shape on every rank, rank 0 holding `held` items at the origin and the others none.
for _name, _shape, _held in [
        # 2^64 + 2^16 items: a 64-bit count wraps to 65,536, which rank 0 alone would "cover".
        ("a global shape whose item count overflows", (65536, 193, 65537, 22253377), (65536, 1, 1, 1)),
        # 2^64 items: wraps to 0, covered by blocks that hold nothing.
        ("a global shape whose item count wraps to 0", (65536, 65536, 65536, 65536), None),
        ("blocks that hold no item on any rank", (11, 5), None)]:
    def _write_shape(folder, shape=_shape, held=_held):
        tree, blocks = distributed_tree(RANK, SIZE)
        pressure = tree.byName("Pressure")
        pressure.setData(np.zeros(held) if held and RANK == 0 else None)
        blocks[pressure.path()] = ((0,) * len(shape), shape)
        core.io.write_node(fault_target(folder), tree, comm=COMM, blocks=blocks)
    fault(_name)(_write_shape)


@fault("a threshold that differs on the last rank")
def other_threshold(folder):
    """A tree read with a threshold keeps Big on disk; the last rank, without one, holds it in memory."""
    tree = core.io.read(os.path.join(folder, "links.cgns"), follow_links=False,
                        threshold=None if RANK == SIZE - 1 else 1000)
    core.io.write_node(fault_target(folder), tree, comm=COMM)


def undistributed_in_other_order(folder):
    """The same values in C order on the last rank and in Fortran order on the others make the same file."""
    tree, blocks = distributed_tree(RANK, SIZE)
    params = np.asarray(tree.byName("Params").data())
    tree.byName("Params").setData(np.ascontiguousarray(params) if RANK == SIZE - 1 else np.asfortranarray(params))
    core.io.write_node(os.path.join(folder, f"other-order-{SIZE}.cgns"), tree, comm=COMM, blocks=blocks)


# comm values that are no intracommunicator: (the value, made from mpi4py.MPI on each rank; the
# exception; a word of its message). Each is passed to write_node and to read on every rank.
class HandleOnly:
    """Has the py2f() of an mpi4py handle, returning a number no communicator has."""

    def py2f(self):
        return 12345


def intercommunicator(MPI):
    """The two halves of COMM_WORLD (1 rank: none), joined."""
    world = MPI.COMM_WORLD
    if world.Get_size() < 2:
        return None
    half = world.Split(world.Get_rank() % 2, world.Get_rank())
    return half.Create_intercomm(0, world, 1 - world.Get_rank() % 2, tag=7)


BAD_COMMS = {
    "a datatype": (lambda MPI: MPI.DOUBLE, "TypeError", "not mpi4py.MPI.Datatype"),
    "an operation": (lambda MPI: MPI.SUM, "TypeError", "not mpi4py.MPI.Op"),
    "an operation of handle 1": (lambda MPI: MPI.MAX, "TypeError", "not mpi4py.MPI.Op"),
    "an empty group": (lambda MPI: MPI.GROUP_EMPTY, "TypeError", "not mpi4py.MPI.Group"),
    "an info of handle 0": (lambda MPI: MPI.INFO_NULL, "TypeError", "not mpi4py.MPI.Info"),
    "an object with py2f": (lambda MPI: HandleOnly(), "TypeError", "HandleOnly"),
    "an int": (lambda MPI: 0, "TypeError", "not int"),
    "COMM_NULL": (lambda MPI: MPI.COMM_NULL, "ValueError", "null communicator"),
    "a freed communicator": (lambda MPI: freed(MPI.COMM_WORLD.Dup()), "ValueError", "null communicator"),
    "an intercommunicator": (intercommunicator, "TypeError", "intracommunicator"),
}


def freed(comm):
    comm.Free()
    return comm


def bad_comms(folder):
    """{case: {"write": [exception names, message], "read": ...}} for every case of BAD_COMMS."""
    from mpi4py import MPI
    outcomes = {}
    path = os.path.join(folder, "serial.cgns")
    for name, (make, _, _) in BAD_COMMS.items():
        comm = make(MPI)
        if comm is None:
            continue
        outcomes[name] = {}
        for call in ("write", "read"):
            try:
                if call == "write":
                    core.io.write_node(os.path.join(folder, "bad-comm.cgns"), core.Node("Base", "CGNSBase_t"), comm=comm)
                else:
                    core.io.read(path, comm=comm)
                outcomes[name][call] = ["no error", ""]
            except Exception as error:
                outcomes[name][call] = [[cls.__name__ for cls in type(error).__mro__], str(error)]
    return outcomes


SCENARIOS = {
    "write distributed": write_distributed,
    "read a serial file distributed": read_serial_file_distributed,
    "read what 2 ranks wrote": read_written_on(2),
    "read what 8 ranks wrote": read_written_on(8),
    "read every kind of data": read_every_kind,
    "links and data on demand": links_and_data_on_demand,
    "blocks keyed by Node.path()": blocks_keyed_by_node_paths,
    "undistributed data in another memory order": undistributed_in_other_order,
}


def main():
    global COMM, RANK, SIZE
    from mpi4py import MPI
    COMM = MPI.COMM_WORLD
    RANK = COMM.Get_rank()
    SIZE = COMM.Get_size()
    folder = sys.argv[1]
    results = {}
    for name in sys.argv[2:]:
        COMM.Barrier()
        if name == "bad comms":
            results[name] = bad_comms(folder)
        elif name in SCENARIOS:
            try:
                SCENARIOS[name](folder)
                results[name] = {"ok": True}
            except Exception:
                results[name] = {"ok": False, "error": traceback.format_exc()}
        else:
            try:
                FAULTS[name](folder)
                results[name] = {"ok": False, "error": "no error raised"}
            except Exception as error:
                results[name] = {"ok": True, "type": [cls.__name__ for cls in type(error).__mro__],
                                 "message": str(error)}
    with open(os.path.join(folder, f"result-{RANK}.json"), "w") as out:
        json.dump(results, out)


if __name__ == "__main__":
    main()
