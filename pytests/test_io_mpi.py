"""core.io under MPI: one file written and read by the ranks of a communicator together.

The scenarios (mpi_scenarios.py) run under `mpirun` on 1, 2, 4 and 8 ranks (more ranks than cores: the
machine has two), one run per rank count, then on 3 ranks reading what 2 and 8 wrote; each run has a
time-out, which a rank left waiting would hit. This file prepares the files they read and judges what
they wrote and raised.
"""
import glob
import json
import os
import shlex
import shutil
import subprocess
import sys

import numpy as np
import pytest

import core
import mpi_launch
import mpi_scenarios
from h5_content import h5_tree
from rank_trees import child

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "mpi_scenarios.py")
TIMEOUT = 120  # seconds for one mpirun of every scenario

WRITE_AND_READ = ["write distributed", "read a serial file distributed", "links and data on demand",
                  "undistributed data in another memory order", "blocks keyed by Node.path()",
                  "read every kind of data"]
READ_ON_THREE = ["read what 2 ranks wrote", "read what 8 ranks wrote"]
FAULTS = {
    # fault: (the ranks it names, the exception, words of the message) on 1, and on more ranks
    "block beyond the global shape on the last rank": ("last", ValueError, "reaches beyond the global shape"),
    "blocks that overlap": ("pair", ValueError, "overlap"),
    "blocks that leave a gap": ("none", ValueError, "the rest would be written by no rank"),
    "another tree on the last rank": ("last", ValueError, "the tree differs between ranks"),
    "undistributed data that differs on the last rank": (
        "last", ValueError, ("differs between rank 0 and", "they differ first at item (1, 2): 6 on rank 0, 7 on rank")),
    # Each rank's description shows what differs, not the same words twice.
    "a narrower integer type on the last rank": (
        "last", ValueError, ('rank 0 has "Base/Zone/Params" (DataArray_t, I8 (2, 3)) where rank',
                             'has "Base/Zone/Params" (DataArray_t, int16 stored as I4 (2, 3))')),
    "a threshold that differs on the last rank": (
        "last", ValueError, ('node "Base/Big"', "rank 0 has it left on disk in", "(read with a threshold)",
                             "has it in memory as float64 [ 0., 1., 2., ..., 497., 498., 499.]")),
    "a global shape whose item count overflows": (
        "none", ValueError, "the global shape (65536, 193, 65537, 22253377) holds more items than 64 bits can count"),
    "a global shape whose item count wraps to 0": (
        "none", ValueError, "the global shape (65536, 65536, 65536, 65536) holds more items than 64 bits can count"),
    "blocks that hold no item on any rank": ("none", ValueError, "no rank holds an item of it"),
    "a name CGNS refuses on the last rank": ("last", ValueError, "contains \"/\""),
    "a folder as the target": ("first", IsADirectoryError, "it is a folder"),
    "a read block beyond the data on the last rank": ("last", ValueError, "reaches beyond the data's shape"),
    "another follow_links on the last rank": ("last", ValueError, "another follow_links"),
    "a file that is not CGNS": ("first", core.io.FormatError, "not a CGNS file in HDF5"),
}
RANK_COUNTS = (1, 2, 4, 8)


ONE_RANK_CANNOT = {"blocks that overlap", "another tree on the last rank", "undistributed data that differs on the last rank",
                   "another follow_links on the last rank", "a narrower integer type on the last rank",
                   "a threshold that differs on the last rank"}


def faults_for(size):
    return [name for name in FAULTS if not (size == 1 and name in ONE_RANK_CANNOT)]


def prepare(folder):
    """The files the scenarios read, and the file the faulty writes must leave alone."""
    core.io.write_node(os.path.join(folder, "serial.cgns"), mpi_scenarios.gathered_tree())
    base = core.Node("Base", "CGNSBase_t")
    child(base, "Linked", "UserDefinedData_t").setLink("serial.cgns", "/Base/Zone")
    child(base, "Big", "DataArray_t").setData(np.arange(500, dtype=np.float64))
    child(base, "Inner", "DataArray_t").setLink("", "/Base/Big")
    core.io.write_node(os.path.join(folder, "links.cgns"), base)
    core.io.write_node(os.path.join(folder, "kinds.cgns"), mpi_scenarios.kinds_tree("serial.cgns"))
    os.mkdir(os.path.join(folder, "a-folder"))
    for size in RANK_COUNTS:
        with open(os.path.join(folder, f"fault-{size}.cgns"), "wb") as out:
            out.write(b"the previous file")


def run(size, folder, names):
    done = subprocess.run(mpi_launch.command(size, SCRIPT, folder, *names), env=mpi_launch.environment(),
                          capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, f"mpirun -n {size} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    results = []
    for rank in range(size):
        with open(os.path.join(folder, f"result-{rank}.json")) as result:
            results.append(json.load(result))
        os.remove(os.path.join(folder, f"result-{rank}.json"))
    return results


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """{rank count: [each rank's results]} of one mpirun per rank count, and the folder they worked in."""
    folder = str(tmp_path_factory.mktemp("mpi"))
    prepare(folder)
    outcome = {size: run(size, folder, WRITE_AND_READ + faults_for(size)) for size in RANK_COUNTS}
    outcome[3] = run(3, folder, READ_ON_THREE)
    return outcome, folder


def scenario_cases():
    cases = [(size, name) for size in RANK_COUNTS for name in WRITE_AND_READ]
    return cases + [(3, name) for name in READ_ON_THREE]


@pytest.mark.parametrize("size,name", scenario_cases(), ids=lambda value: str(value))
def test_scenario_holds_on_every_rank(runs, size, name):
    results, _ = runs
    for rank, result in enumerate(results[size]):
        assert result[name]["ok"], f"rank {rank} of {size}:\n{result[name].get('error')}"


@pytest.mark.parametrize("size", RANK_COUNTS)
@pytest.mark.parametrize("written", ["distributed", "other-order"])
def test_distributed_write_is_the_serial_write_of_the_gathered_tree(runs, size, written):
    """Also when the undistributed data is held in C order on one rank and in Fortran order on another."""
    _, folder = runs
    written = os.path.join(folder, f"{written}-{size}.cgns")
    assert h5_tree(written) == h5_tree(os.path.join(folder, "serial.cgns"))
    tree = core.io.read(written)
    np.testing.assert_array_equal(np.asarray(tree.byName("Cells").data()), mpi_scenarios.global_arrays()[1])
    assert np.asarray(tree.byName("Cells").data()).dtype == np.int8
    if shutil.which("cgnscheck"):
        check = subprocess.run(["cgnscheck", written], capture_output=True, text=True, timeout=60)
        assert check.returncode == 0 and "ERROR" not in check.stdout + check.stderr, check.stdout + check.stderr


@pytest.mark.parametrize("size", RANK_COUNTS)
def test_links_and_data_on_disk_written_back_by_all_ranks(runs, size):
    _, folder = runs
    back = os.path.join(folder, f"links-back-{size}.cgns")
    assert core.io.links(back) == core.io.links(os.path.join(folder, "links.cgns"))
    np.testing.assert_array_equal(np.asarray(core.io.read(back).byName("Big").data()), np.arange(500.0))


@pytest.mark.parametrize("size", RANK_COUNTS)
@pytest.mark.parametrize("tree", ["built", "read"])
def test_blocks_named_by_node_paths_write_the_gathered_arrays(runs, size, tree):
    """Written from a tree built under a CGNSTree_t root, and from that tree as the ranks read it back in blocks."""
    _, folder = runs
    written = core.io.read(os.path.join(folder, f"node-paths-{'' if tree == 'built' else 'back-'}{size}.cgns"))
    for name, expected in zip(["Pressure", "Cells", "Small"], mpi_scenarios.global_arrays()):
        np.testing.assert_array_equal(np.asarray(written["Base/Zone/" + name].data()), expected)


def fault_cases():
    return [(size, name) for size in RANK_COUNTS for name in faults_for(size)]


@pytest.mark.parametrize("size,name", fault_cases(), ids=lambda value: str(value))
def test_fault_raises_the_same_error_on_every_rank(runs, size, name):
    results, folder = runs
    blamed, kind, words = FAULTS[name]
    outcomes = [result[name] for result in results[size]]
    for rank, outcome in enumerate(outcomes):
        assert outcome["ok"], f"rank {rank} of {size}: {outcome.get('error')}"
        assert kind.__name__ in outcome["type"], (rank, outcome)
    message = outcomes[0]["message"]
    assert all(outcome["message"] == message for outcome in outcomes), [o["message"] for o in outcomes]
    assert f" on {size} MPI ranks: " in message or f" from {size} MPI ranks: " in message, message
    reason = message.split(" MPI ranks: ", 1)[1]  # what follows the file's name
    for word in words if isinstance(words, tuple) else (words,):
        assert word in reason, message
    if blamed == "last":
        assert f"rank {size - 1}" in reason, message
    elif blamed == "first":
        assert "rank 0" in reason, message
    elif blamed == "pair":
        assert f"rank {size - 2} " in reason and f"rank {size - 1} " in reason, message
    if blamed in ("pair", "none") or "block" in name:
        assert "Base/Zone/Pressure" in reason, message
    # Nothing replaced, nothing left behind.
    with open(os.path.join(folder, f"fault-{size}.cgns"), "rb") as previous:
        assert previous.read() == b"the previous file"
    assert glob.glob(os.path.join(folder, ".*.core-io-tmp-*")) == []


def test_import_starts_no_mpi_and_serial_io_needs_none(tmp_path):
    """core and tests load the MPI library without initialising it; serial io works without mpirun; mpi4py is
    built against the same Open MPI."""
    code = f"""
import core, tests
node = core.Node("Base", "CGNSBase_t")
core.io.write_node({str(tmp_path / 'serial.cgns')!r}, node)
assert core.io.read({str(tmp_path / 'serial.cgns')!r}).name() == "Base"
import mpi4py
mpi4py.rc.initialize = False
from mpi4py import MPI
assert not MPI.Is_initialized()
print(MPI.Get_library_version())
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env={key: value for key, value in os.environ.items() if not key.startswith("OMPI_")})
    assert done.returncode == 0, done.stderr
    assert "Open MPI v4.1" in done.stdout and "Debian" in done.stdout, done.stdout


def test_tests_module_needs_mpi_and_hdf5():
    import tests
    dynamic = subprocess.run(["readelf", "-d", tests.__file__], capture_output=True, text=True, check=True).stdout
    needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert any(name.startswith("libmpi.so") for name in needed), needed
    assert any(name.startswith("libhdf5_openmpi.so") for name in needed), needed


@pytest.mark.parametrize("call", ["write", "read"])
def test_blocks_without_comm_are_refused(tmp_path, call):
    path = str(tmp_path / "f.cgns")
    node = core.Node("Base", "CGNSBase_t")
    core.io.write_node(path, node)
    with pytest.raises(ValueError, match="pass comm"):
        if call == "write":
            core.io.write_node(path, node, blocks={"Base": ((0,), (1,))})
        else:
            core.io.read(path, blocks={"Base": ((0,), (1,))})


def test_comm_must_be_an_mpi4py_communicator(tmp_path):
    with pytest.raises(TypeError, match="mpi4py communicator"):
        core.io.write_node(str(tmp_path / "f.cgns"), core.Node("Base", "CGNSBase_t"), comm=object())


# ---------------------------------------------------------------- comm values that are no communicator


@pytest.fixture(scope="module")
def bad_comm_outcomes(tmp_path_factory):
    """Each rank's outcome of every case of mpi_scenarios.BAD_COMMS, on 2 ranks; the run ending at all shows that
    no case crashed a rank or left one waiting."""
    folder = str(tmp_path_factory.mktemp("comms"))
    prepare(folder)
    return [result["bad comms"] for result in run(2, folder, ["bad comms"])]


@pytest.mark.parametrize("case", list(mpi_scenarios.BAD_COMMS))
@pytest.mark.parametrize("call", ["write", "read"])
def test_comm_that_is_no_intracommunicator_is_refused_on_every_rank(bad_comm_outcomes, case, call):
    _, kind, words = mpi_scenarios.BAD_COMMS[case]
    outcomes = [outcome[case][call] for outcome in bad_comm_outcomes]
    for rank, (types, message) in enumerate(outcomes):
        assert kind in types, (rank, types, message)
        assert words in message and f"cannot {call} CGNS file " in message, (rank, message)
    assert outcomes[0][1] == outcomes[1][1], outcomes


NO_MPI_CASES = {
    # case: (code run before the call, the exception, words of its message); MPI is never started by mpirun.
    "mpi4py not imported": ("", TypeError, "mpi4py communicator (mpi4py.MPI.Intracomm), not int"),
    "MPI not initialised": ("import mpi4py\nmpi4py.rc.initialize = False\nfrom mpi4py import MPI",
                            ValueError, "MPI is not initialised (or already finalised)"),
    "MPI finalised": ("from mpi4py import MPI\nMPI.Finalize()", ValueError, "MPI is not initialised (or already finalised)"),
}


@pytest.mark.parametrize("case", list(NO_MPI_CASES))
@pytest.mark.parametrize("call", ["write", "read"])
def test_comm_without_running_mpi_is_refused_before_any_mpi_call(tmp_path, case, call):
    """py2f() and every other MPI call abort the process while MPI is not running; mpi4py is not imported by
    core.io, which would start MPI."""
    setup, kind, words = NO_MPI_CASES[case]
    path = str(tmp_path / "f.cgns")
    core.io.write_node(path, core.Node("Base", "CGNSBase_t"))
    comm = "MPI.COMM_WORLD" if setup else "0"
    call_code = (f"core.io.write_node({path!r}, core.Node('Base', 'CGNSBase_t'), comm={comm})" if call == "write"
                 else f"core.io.read({path!r}, comm={comm})")
    code = f"""
import sys
import core
{setup}
try:
    {call_code}
except Exception as error:
    print(type(error).__name__, error)
if not {bool(setup)}:
    assert "mpi4py.MPI" not in sys.modules, "mpi4py was imported"
if "mpi4py.MPI" in sys.modules:
    assert not sys.modules["mpi4py.MPI"].Is_initialized() or {case == "MPI finalised"}, "MPI was started"
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env={key: value for key, value in os.environ.items() if not key.startswith("OMPI_")})
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.startswith(kind.__name__ + " ") and words in done.stdout, done.stdout


# ---------------------------------------------------------------- a full disk


FULL_DISK_SCRIPT = os.path.join(HERE, "mpi_full_disk.py")


def small_file_system_available():
    probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True) if shutil.which("unshare") else None
    return probe is not None and probe.returncode == 0


@pytest.mark.skipif(not small_file_system_available(), reason="cannot mount a small file system (no user namespaces)")
def test_full_disk_fails_every_rank_alike_without_hanging(tmp_path):
    """Two ranks write trees of several sizes onto a 2 MB file system: those that do not fit raise FileError with
    ENOSPC on both ranks (a rank left waiting would hit the run's time-out), the previous file and the folder stay
    as they were, and the last, which fits, is written."""
    folder = tmp_path / "small"
    folder.mkdir()
    inner = shlex.join(mpi_launch.command(2, FULL_DISK_SCRIPT, folder))
    command = f"mount -t tmpfs -o size=2m tmpfs {folder} && exec {inner}"
    # In a process namespace of its own, so that the time-out, which kills unshare, ends every rank with it.
    done = subprocess.run(["unshare", "-rm", "--pid", "--fork", "--kill-child", "sh", "-c", command],
                          capture_output=True, text=True,
                          env=mpi_launch.environment(PYTHONPATH=os.pathsep.join(sys.path)), timeout=TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = sorted(done.stdout.splitlines())
    outcomes = [json.loads(line) for line in lines]
    sizes = {outcome["size"] for outcome in outcomes}
    assert len(outcomes) == 2 * len(sizes) and len(sizes) >= 5, done.stdout
    for outcome in outcomes:
        if outcome["size"] == "fits":
            assert outcome["error"] is None and outcome["read back"], outcome
            continue
        assert outcome["type"] == "FileError" and outcome["errno"] == 28, outcome
        assert "No space left on device" in outcome["error"] and " from 2 MPI ranks: " in outcome["error"], outcome
        assert outcome["kept"] and outcome["folder"] == ["kept.cgns"], outcome
