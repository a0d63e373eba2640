"""Long reads and writes: HDF5 used by two threads at once (the GIL released, the core's own lock
around HDF5), Ctrl-C heard between blocks and nodes with nothing replaced, and the progress callback.
The two-thread test runs under `make sanitize` too, where a missing lock shows as a memory error."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import core
import mpi_launch
from h5_content import h5_tree

TIMEOUT = 300  # a guard against hangs, not a speed target


def tree(seed, big_items=3 * 2**20):
    """Arrays larger than a block of the io (8 MiB) and smaller, in Fortran and C order, a text, an
    int16 array (widened in the file) and a zone of many small nodes."""
    rng = np.random.default_rng(seed)
    base = core.Node("Base", "CGNSBase_t")
    base.setData(np.array([3, 3], np.int32))
    for name, data in (("Large", rng.random(big_items)),
                       ("LargeC", rng.random((big_items // 512, 512))),
                       ("Medium", np.asfortranarray(rng.random((300, 200)))),
                       ("Flags", rng.integers(-5, 5, 1000).astype(np.int16)),
                       ("Name", np.array([b"seed %d" % seed]))):
        node = core.Node(name, "DataArray_t")
        node.setData(data)
        node.attachTo(base)
    zone = core.Node("Zone", "Zone_t")
    zone.attachTo(base)
    for k in range(300):
        node = core.Node(f"Small{k}", "DataArray_t")
        node.setData(np.full(4, seed + k, np.float64))
        node.attachTo(zone)
    return base


def nodes_of(node):
    return 1 + sum(nodes_of(child) for child in node.children())


def leftovers(folder):
    return [name for name in os.listdir(folder) if ".core-io-tmp-" in name]


# ---------------------------------------------------------------- two threads


@pytest.mark.parametrize("jobs", [("write", "write"), ("read", "write"), ("load", "write")],
                         ids=["write+write", "read+write", "load on demand+write"])
def test_two_threads_doing_io_at_once_give_the_files_one_thread_gives(tmp_path, jobs):
    """Each thread writes its own file, or reads one (the tree read is written back to compare),
    several times over, both at once; every file holds what one thread alone writes."""
    trees = [tree(0), tree(1)]
    alone = []
    for k, written in enumerate(trees):
        core.io.write_node(tmp_path / f"alone{k}.cgns", written)
        alone.append(h5_tree(tmp_path / f"alone{k}.cgns"))
    on_disk = core.io.read(tmp_path / "alone0.cgns", threshold=1024)
    barrier = threading.Barrier(2)
    got, errors = [None, None], []

    def work(k, job):
        try:
            barrier.wait()
            for _ in range(3):
                if job == "write":
                    core.io.write_node(tmp_path / f"together{k}.cgns", trees[k])
                elif job == "read":
                    got[k] = core.io.read(tmp_path / f"alone{k}.cgns")
                else:  # every array left on disk, loaded by blocks and whole
                    for node in (on_disk.byName("Large"), on_disk.byName("LargeC"), on_disk.byName("Medium")):
                        data = node.data()
                        half = [extent // 2 for extent in data.shape]
                        np.testing.assert_array_equal(data.loadBlock([0] * len(half), half).numpy(),
                                                      data.load().numpy()[tuple(slice(0, h) for h in half)])
        except BaseException as error:  # noqa: BLE001 - reported below, from the test's own thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(k, job)) for k, job in enumerate(jobs)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(TIMEOUT)
    assert not any(thread.is_alive() for thread in threads), "a thread is still doing io"
    assert not errors, errors
    for k, job in enumerate(jobs):
        if job == "read":
            core.io.write_node(tmp_path / f"together{k}.cgns", got[k])
        if job != "load":
            assert h5_tree(tmp_path / f"together{k}.cgns") == alone[k], job


# ---------------------------------------------------------------- Ctrl-C

# A child doing one long write or read, which says when the io is under way and whether it finished,
# and at its end how many bytes it read or wrote (the kernel's count, /proc/self/io). With a progress
# callback, "started" comes from the first report; but the callback runs Python code, where the
# interpreter hears a signal by itself. Without one, no Python code runs in the main thread during
# the io, so only the io's own checks can hear it; a thread says "started" once 64 MiB have moved.
CHILD = textwrap.dedent("""
    import signal
    import sys
    import threading
    import time
    import numpy as np
    import core

    signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started with SIGINT ignored
    path, job, watch = sys.argv[1:]
    def moved(counter="rchar" if job == "read" else "wchar"):
        with open("/proc/self/io") as counts:
            return next(int(line.split()[1]) for line in counts if line.startswith(counter + ":"))
    at_start = moved()
    def started():
        print("started", flush=True)
    if watch == "callback":
        def progress(report, said=[]):
            if not said:
                said.append(True)
                started()
    else:
        progress = None
        def wait_for_io():
            while moved() - at_start < 2**26:
                time.sleep(0.005)
            started()
        threading.Thread(target=wait_for_io, daemon=True).start()
    try:
        if job == "write":
            tree = core.Node("Base", "CGNSBase_t")
            for k in range(4):  # 512 MiB in C order, converted to the file's order block by block
                node = core.Node(f"Array{k}", "DataArray_t")
                node.setData(np.ones((2**12, 2**12)))
                node.attachTo(tree)
            core.io.write_node(path, tree, progress=progress)
        else:
            core.io.read(path, progress=progress)
        print("finished", flush=True)
    finally:
        print("moved", moved() - at_start, flush=True)
""")


@pytest.fixture(scope="module")
def gib_file(tmp_path_factory):
    """A file of 1 GiB of data, long enough to read that a signal sent at the first report comes during it."""
    path = tmp_path_factory.mktemp("gib") / "big.cgns"
    big = core.Node("Base", "CGNSBase_t")
    for k in range(4):
        node = core.Node(f"Array{k}", "DataArray_t")
        node.setData(np.full(2**25, float(k)))
        node.attachTo(big)
    core.io.write_node(path, big)
    return path


@pytest.mark.parametrize("watch", ["callback", "io counters"])
@pytest.mark.parametrize("job", ["write", "read"])
def test_sigint_stops_a_long_io_with_keyboard_interrupt_and_replaces_nothing(tmp_path, job, watch, request):
    if job == "write":
        path = tmp_path / "target.cgns"
        core.io.write_node(path, core.Node("Old", "UserDefinedData_t"))
        before, whole = path.read_bytes(), 2**29
    else:
        path = request.getfixturevalue("gib_file")
        before, whole = None, path.stat().st_size
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(path), job, watch], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n", child.stderr.read()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=TIMEOUT)
    finally:
        child.kill()
    assert child.returncode == -signal.SIGINT and err.rstrip().endswith("KeyboardInterrupt"), (out, err)
    assert "finished" not in out
    assert int(out.split("moved ")[1]) < whole, "the io went on to its end"
    if job == "write":
        assert path.read_bytes() == before
    assert leftovers(path.parent) == []


# ---------------------------------------------------------------- progress


@pytest.mark.parametrize("job", ["write", "read", "read with a threshold"])
def test_progress_ends_with_the_totals_of_the_nodes_and_their_data(tmp_path, job):
    """The totals count every node (with CGNSLibraryVersion for a write) and the bytes of their data
    as stored; data left on disk is not read. Reports never go back, nor beyond the totals."""
    written = tree(0)
    path = tmp_path / "f.cgns"
    calls = []
    if job == "write":
        core.io.write_node(path, written, progress=calls.append)
        result = core.io.read(path)
    else:
        core.io.write_node(path, written)
        result = core.io.read(path, threshold=1024 if "threshold" in job else None, progress=calls.append)

    def stored_bytes(node):
        data = node.data()
        if data is None or isinstance(data, core.DataOnDisk):
            own = 0
        else:
            array = data.numpy()
            own = array.size * (4 if array.dtype == np.int16 else array.dtype.itemsize)  # int16 is stored as I4
        return own + sum(stored_bytes(child) for child in node.children())

    nodes, size = nodes_of(result), stored_bytes(result)
    if job == "write":
        nodes, size = nodes + 1, size + 4  # CGNSLibraryVersion, one R4
    assert calls[-1] == core.io.Progress(size, size, nodes, nodes)
    assert isinstance(calls[-1], tuple) and calls[-1].bytes_total == size
    for before, after in zip(calls, calls[1:]):
        assert before.bytes_done <= after.bytes_done and before.nodes_done <= after.nodes_done
    for call in calls:
        assert call.bytes_done <= call.bytes_total and call.nodes_done <= call.nodes_total
    if "threshold" in job:
        assert size < 1024 * nodes  # the large arrays stayed on disk


class Stop(Exception):
    pass


@pytest.mark.parametrize("job", ["write", "read"])
def test_a_progress_callback_that_raises_stops_the_io_and_replaces_nothing(tmp_path, job):
    path = tmp_path / "f.cgns"
    core.io.write_node(path, core.Node("Old", "UserDefinedData_t"))
    before = path.read_bytes()

    def stop(progress):
        raise Stop(f"stopped at {progress.bytes_done} bytes")

    with pytest.raises(Stop, match="stopped at"):
        if job == "write":
            core.io.write_node(path, tree(0), progress=stop)  # raised at the last report, if not before
        else:
            core.io.read(path, progress=stop)
    assert path.read_bytes() == before
    assert leftovers(tmp_path) == []


BAD_PROGRESS = {
    "not callable, write": (lambda path: core.io.write_node(path, core.Node("A", "UserDefinedData_t"), progress=3),
                            TypeError, "progress must be a callable taking a core.io.Progress, not int"),
    "not callable, read": (lambda path: core.io.read(path, progress=3),
                           TypeError, "progress must be a callable taking a core.io.Progress, not int"),
    "with comm": (lambda path: core.io.read(path, comm=0, progress=print),
                  ValueError, "progress is reported by serial io only, without comm"),
}


@pytest.mark.parametrize("case", BAD_PROGRESS)
def test_progress_is_a_callable_of_serial_io(tmp_path, case):
    call, kind, message = BAD_PROGRESS[case]
    path = tmp_path / "f.cgns"
    core.io.write_node(path, core.Node("A", "UserDefinedData_t"))
    with pytest.raises(kind, match=message):
        call(path)


# ---------------------------------------------------------------- MPI

# One rank is sent SIGINT while the ranks write one file together (rank 0 writing it, rank 1 waiting
# for it) or read one (rank 0 reading the tree alone): every rank raises the failure they agree on,
# naming the rank, nothing is replaced, and none waits for the others forever (the run's time-out).
MPI_CHILD = textwrap.dedent("""
    import json, os, signal, sys, threading
    import numpy as np
    from mpi4py import MPI
    import core

    signal.signal(signal.SIGINT, signal.default_int_handler)
    path, outcomes, operation, signalled = sys.argv[1:]
    comm = MPI.COMM_WORLD
    tree = core.Node("Base", "CGNSBase_t")
    for k in range(8):  # 512 MiB written by rank 0
        node = core.Node(f"Array{k}", "DataArray_t")
        node.setData(np.full(2**23, float(k)))
        node.attachTo(tree)
    if operation == "read" and comm.Get_rank() == 0:
        core.io.write_node(path, tree)
    comm.Barrier()
    if comm.Get_rank() == int(signalled):
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        if operation == "read":
            core.io.read(path, comm=comm)
        else:
            core.io.write_node(path, tree, comm=comm)
        outcome = {"error": None}
    except BaseException as error:
        outcome = {"type": type(error).__name__, "error": str(error)}
    with open(os.path.join(outcomes, f"rank{comm.Get_rank()}.json"), "w") as file:
        json.dump(outcome, file)
""")


@pytest.mark.parametrize("operation, signalled", [("write", 1), ("write", 0), ("read", 0)])
def test_sigint_on_one_mpi_rank_makes_every_rank_raise(tmp_path, operation, signalled):
    (tmp_path / "out").mkdir()
    path = tmp_path / "out" / "target.cgns"
    core.io.write_node(path, core.Node("Old", "UserDefinedData_t"))
    before = path.read_bytes()
    script = tmp_path / "child.py"
    script.write_text(MPI_CHILD)
    done = subprocess.run(mpi_launch.command(2, script, path, tmp_path, operation, signalled), capture_output=True,
                          text=True, timeout=TIMEOUT, env=mpi_launch.environment(PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stdout + done.stderr
    outcomes = [json.loads((tmp_path / f"rank{rank}.json").read_text()) for rank in (0, 1)]
    for outcome in outcomes:
        assert outcome["type"] == "RuntimeError", outcome
        assert f"rank {signalled}" in outcome["error"] and "KeyboardInterrupt" in outcome["error"], outcome
    assert outcomes[0] == outcomes[1]
    if operation == "write":
        assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path / "out")) == ["target.cgns"]
