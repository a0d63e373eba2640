"""core.io against hostile and careless input: files crafted to break the reader (attributes of the
wrong shape, type or length, data that contradicts its type), files HDF5 reads that are unusual (user
blocks), sources changed or replaced behind a tree's back, links that repeat data, and the system's
limits (open files, memory)."""
import errno
import json
import os
import shutil
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import core
from test_io import node_with
from test_leaks import under_a_sanitizer

h5py = pytest.importorskip("h5py")


def base_file(path):
    """top with n0 (int32), n1 (float64), text (C1) and a link to n0."""
    top = core.Node("top")
    node_with(np.arange(4, dtype=np.int32), "n0").attachTo(top)
    node_with(np.arange(3.0), "n1").attachTo(top)
    node_with("some text", "text").attachTo(top)
    link = core.Node("lnk")
    link.setLink("", "/top/n0")
    link.attachTo(top)
    core.io.write_node(path, top)


def set_attribute(node, name, value, dtype=None):
    def change(file):
        del file[node].attrs[name]
        if dtype is None:
            file[node].attrs[name] = value
        else:
            file[node].attrs.create(name, value, dtype=dtype)
    return change


def delete_attribute(node, name):
    def change(file):
        del file[node].attrs[name]
    return change


def replace_data(node, values):
    def change(file):
        del file[node + "/ data"]
        file[node].create_dataset(" data", data=values)
    return change


def replace_link_path(values):
    def change(file):
        del file["top/lnk/ path"]
        file["top/lnk"].create_dataset(" path", data=values)
    return change


STRINGS_100 = np.array([b"DataArray_t"] * 100, dtype="S33")

# case: (change made with h5py, what core.io.read gives: None for a tree, else the message's text)
CRAFTED = {
    "label_as_an_array": (set_attribute("top/n0", "label", STRINGS_100),
                          'node "/top/n0": the attribute "label" holds 100 items, where CGNS stores one text'),
    "name_as_an_array": (set_attribute("top/n1", "name", STRINGS_100),
                         'node "/top/n1": the attribute "name" holds 100 items'),
    "type_as_an_array": (set_attribute("top/n0", "type", np.array([b"I4"] * 50, dtype="S3")),
                         'node "/top/n0": the attribute "type" holds 50 items'),
    "label_as_a_number": (set_attribute("top/n0", "label", np.int32(7)),
                          'the attribute "label" is not a fixed-length text'),
    "label_of_variable_length": (set_attribute("top/n0", "label", "DataArray_t", h5py.string_dtype()),
                                 'the attribute "label" is not a fixed-length text'),
    "label_missing": (delete_attribute("top/n0", "label"), 'the attribute "label" is missing'),
    "label_longer_than_cgns_allows": (set_attribute("top/n0", "label", b"L" * 40, "S64"),
                                      'the attribute "label" holds 40 bytes, more than CGNS\'s 32'),
    "type_longer_than_cgns_allows": (set_attribute("top/n0", "type", b"R8X", "S4"),
                                     'the attribute "type" holds 3 bytes, more than CGNS\'s 2'),
    "type_too_large_to_be_text": (set_attribute("top/n0", "type", b"I4", "S100000"),
                                  'the attribute "type" is a text of 100000 bytes'),
    "root_name_of_the_top_node_as_an_array": (lambda f: f.attrs.__setitem__("top_node", STRINGS_100), None),
    "integers_typed_as_reals": (replace_data("top/n1", np.arange(3, dtype=np.int64)),
                                'node "/top/n1": its data type is R8 but its " data" holds 64-bit signed integers'),
    "reals_typed_as_integers": (replace_data("top/n0", np.array([1.7, -2.9, 1e12])),
                                'its data type is I4 but its " data" holds 64-bit floating-point numbers'),
    "unsigned_typed_as_signed": (replace_data("top/n0", np.array([1, 2**32 - 1], np.uint32)),
                                 'its data type is I4 but its " data" holds 32-bit unsigned integers'),
    "integers_typed_as_text": (replace_data("top/text", np.array([300, 65, -1], np.int32)),
                               'its data type is C1 but its " data" holds 32-bit signed integers'),
    "text_in_unsigned_bytes": (replace_data("top/text", np.frombuffer(b"caf\xe9", np.uint8)), None),
    "link_path_of_reals": (replace_link_path(np.arange(4.0)),
                           'its data type is C1 but its " data" holds 64-bit floating-point numbers'),
    "link_path_as_an_array_of_texts": (replace_link_path(STRINGS_100), "holds texts"),
}

# Every way in to the reader: read, read without following links, the list of links, and a read by
# the ranks of an MPI job (run with comm when MPI is there).
READ_EVERY_WAY = textwrap.dedent(
    """
    import json, sys
    import core
    comm = None
    if sys.argv[2] == "mpi":
        from mpi4py import MPI
        comm = MPI.COMM_WORLD
    ways = {"mpi": lambda path: core.io.read(path, comm=comm)} if comm else {
        "read": core.io.read,
        "no_links": lambda path: core.io.read(path, follow_links=False),
        "links": core.io.links,
    }
    outcomes = {}
    for case, path in json.loads(sys.argv[1]).items():
        for way, call in ways.items():
            print(case, way, file=sys.stderr, flush=True)  # the last one named is the one that crashed
            try:
                got = call(path)
                outcomes[f"{case}/{way}"] = ["result", [n.name() for n in got.children()] if way != "links" else got]
            except Exception as error:
                outcomes[f"{case}/{way}"] = [type(error).__name__, str(error)]
    if comm is None or comm.Get_rank() == 0:
        print(json.dumps(outcomes))
    """
)


@pytest.fixture(scope="module")
def crafted_outcomes(tmp_path_factory):
    """What each way in to the reader makes of each crafted file, run in child interpreters (two MPI
    ranks for the MPI read): a crash there fails the case that caused it, not the whole run."""
    import mpi_launch
    folder = tmp_path_factory.mktemp("crafted")
    paths = {}
    for case, (change, _) in CRAFTED.items():
        path = folder / f"{case}.cgns"
        base_file(path)
        with h5py.File(path, "r+") as file:
            change(file)
        paths[case] = str(path)
    script = folder / "read_every_way.py"
    script.write_text(READ_EVERY_WAY)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    outcomes = {}
    for how, command in (("serial", [sys.executable, script, json.dumps(paths), "serial"]),
                         ("mpi", mpi_launch.command(2, script, json.dumps(paths), "mpi"))):
        child = subprocess.run(command, capture_output=True, text=True, timeout=180,
                               env=mpi_launch.environment(PYTHONPATH=env["PYTHONPATH"]) if how == "mpi" else env)
        assert child.returncode == 0, f"the {how} reader died (status {child.returncode}) on {child.stderr.split()[-2:]}"
        outcomes.update(json.loads(child.stdout))
    return outcomes


@pytest.mark.parametrize("case", CRAFTED)
def test_a_crafted_file_gets_a_clear_error_never_a_crash(case, crafted_outcomes):
    """Every way in gives the expected tree or error; the list of links, which reads no data, may
    list the links of a file whose data contradicts its type."""
    expected = CRAFTED[case][1]
    for way in ("read", "no_links", "mpi", "links"):
        kind, said = crafted_outcomes[f"{case}/{way}"]
        if expected is None or (way == "links" and kind == "result" and "its data type is" in expected):
            assert kind == "result", (way, said)
        else:
            assert kind == "FormatError" and expected in said, (way, kind, said)


def test_text_in_unsigned_bytes_keeps_its_bytes(tmp_path):
    path = tmp_path / "bytes.cgns"
    base_file(path)
    with h5py.File(path, "r+") as file:
        replace_data("top/text", np.frombuffer(b"caf\xe9", np.uint8))(file)
    assert core.io.read(path).byName("text", 2).data().numpy().tobytes() == b"caf\xe9"


@pytest.mark.parametrize("block", [512, 1024, 4096])
def test_a_file_with_a_user_block_reads_as_hdf5_reads_it(tmp_path, block):
    if not shutil.which("h5jam"):
        pytest.skip("h5jam (Debian package hdf5-tools) is missing")
    plain, jammed, header = tmp_path / "plain.cgns", tmp_path / "jammed.cgns", tmp_path / "header.txt"
    base_file(plain)
    header.write_bytes(b"written by a solver\n" * (block // 40))
    subprocess.run(["h5jam", "-i", str(plain), "-u", str(header), "-o", str(jammed)], check=True, capture_output=True)
    with open(jammed, "rb") as file:
        assert file.read(8) != b"\x89HDF\r\n\x1a\n"
    tree = core.io.read(jammed)
    assert [n.name() for n in tree.children()] == ["n0", "n1", "text", "lnk"]
    assert tree.byName("n0", 2).data().numpy().tolist() == [0, 1, 2, 3]


# ---------------------------------------------------------------- sources changed behind a tree's back


def on_disk_tree(folder, value=1.0):
    path = folder / "source.cgns"
    core.io.write_node(path, node_with(np.full(1000, value), "big"))
    return path, core.io.read(path, threshold=100)


def test_a_source_changed_in_place_with_its_time_set_back_is_refused(tmp_path):
    """The change time, which no caller can set back, tells an in-place change from the file read."""
    path, tree = on_disk_tree(tmp_path)
    before = os.stat(path)
    time.sleep(0.01)
    with h5py.File(path, "r+") as file:
        file["big/ data"][0] = 99.0
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert os.stat(path).st_mtime_ns == before.st_mtime_ns and os.stat(path).st_size == before.st_size
    with pytest.raises(RuntimeError, match="was changed or replaced since it was read"):
        tree.data().load()
    with pytest.raises(RuntimeError, match="was changed or replaced since it was read"):
        core.io.write_node(tmp_path / "copy.cgns", tree)


REPLACER = textwrap.dedent(
    """
    import os, sys
    folder, rounds = sys.argv[1], int(sys.argv[2])
    for k in range(rounds):
        if os.path.exists(os.path.join(folder, "stop")):
            break
        os.replace(os.path.join(folder, "v%d.cgns.copy" % (k % 2)), os.path.join(folder, "target.cgns"))
        with open(os.path.join(folder, "v%d.cgns" % (k % 2)), "rb") as source:
            data = source.read()
        with open(os.path.join(folder, "v%d.cgns.copy" % (k % 2)), "wb") as copy:
            copy.write(data)
    """
)


def test_data_on_disk_never_comes_from_another_version_of_its_file(tmp_path):
    """While another process keeps replacing the file, every load and every copy gives the values of
    the version the tree was read from, or refuses: never the other version's."""
    for version in (0, 1):
        top = core.Node("top")
        node_with(np.full(5000, float(version)), "big").attachTo(top)
        node_with(np.array([version], np.int32), "tag").attachTo(top)
        core.io.write_node(tmp_path / f"v{version}.cgns", top)
        shutil.copy(tmp_path / f"v{version}.cgns", tmp_path / f"v{version}.cgns.copy")
    shutil.copy(tmp_path / "v0.cgns", tmp_path / "target.cgns")
    replacer = subprocess.Popen([sys.executable, "-c", REPLACER, str(tmp_path), "100000"])
    checked = refused = 0
    try:
        for round_ in range(300):
            try:
                tree = core.io.read(tmp_path / "target.cgns", threshold=1000)
                tag = tree.byName("tag", 2).data().numpy()[0]
                values = set(tree.byName("big", 2).data().load().numpy().tolist())
                assert values == {float(tag)}, f"round {round_}: the tree's tag is {tag}, its data on disk {values}"
                core.io.write_node(tmp_path / "copy.cgns", tree)
                copied = core.io.read(tmp_path / "copy.cgns")
                assert set(copied.byName("big", 2).data().numpy().tolist()) == {float(tag)}
                checked += 1
            except core.io.FormatError:
                refused += 1  # the file name named nothing for an instant
            except RuntimeError as error:  # core.io.FileError among them
                assert "changed or replaced" in str(error) or "replaced while" in str(error), str(error)
                refused += 1
    finally:
        (tmp_path / "stop").touch()
        replacer.wait(timeout=60)
    assert checked + refused == 300
    assert checked > 0, "every round was refused: the test saw no load at all"


# ---------------------------------------------------------------- links that repeat data


def linked_many_times(folder, external):
    """One 8 MB array and 1,000 links to it, in the same file or from another one."""
    target = core.Node("top")
    node_with(np.arange(1 << 20, dtype=np.float64), "data").attachTo(target)
    links = core.Node("links") if external else target
    for k in range(1000):
        link = core.Node(f"l{k:04d}")
        link.setLink("target.cgns" if external else "", "/top/data")
        link.attachTo(links)
    core.io.write_node(folder / "target.cgns", target)
    if external:
        core.io.write_node(folder / "links.cgns", links)
    return folder / ("links.cgns" if external else "target.cgns")


READ_UNDER_A_MEMORY_LIMIT = textwrap.dedent(
    """
    import resource, sys
    import numpy as np
    import core
    if sys.argv[2] == "limited":
        size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        limit = size + (400 << 20)  # 50 copies of the array would not fit
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    tree = core.io.read(sys.argv[1])
    arrays = [node.data().numpy() for node in tree.children() if node.name().startswith("l")]
    assert len(arrays) == 1000, len(arrays)
    assert all(np.shares_memory(arrays[0], array) for array in arrays)
    assert arrays[0][-1] == (1 << 20) - 1
    print("shared")
    """
)


@pytest.mark.parametrize("external", [False, True], ids=["within_the_file", "to_another_file"])
def test_links_to_one_target_share_its_data(tmp_path, external):
    """Read under a limit of address space that 50 copies would break; AddressSanitizer reserves
    terabytes of it, so under a sanitizer only the sharing is checked."""
    path = linked_many_times(tmp_path, external)
    limited = "unlimited" if under_a_sanitizer() else "limited"
    child = subprocess.run([sys.executable, "-c", READ_UNDER_A_MEMORY_LIMIT, str(path), limited], capture_output=True,
                           text=True, timeout=300, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert child.returncode == 0 and child.stdout.strip() == "shared", child.stderr[-2000:]


def test_a_link_changes_its_target_for_every_node_that_shares_it(tmp_path):
    """A link is an alias: the nodes reached through it hold the one array read."""
    tree = core.io.read(linked_many_times(tmp_path, external=False))
    tree.byName("l0007", 2).data().numpy()[0] = -1.0
    assert tree.byName("data", 2).data().numpy()[0] == -1.0


# ---------------------------------------------------------------- the system's limits


CHAIN_UNDER_A_FILE_LIMIT = textwrap.dedent(
    """
    import resource, sys
    import core
    resource.setrlimit(resource.RLIMIT_NOFILE, (20, 20))
    try:
        core.io.read(sys.argv[1])
    except OSError as error:
        print(type(error).__name__, error.errno, error.filename)
    """
)


@pytest.mark.skipif(under_a_sanitizer(), reason="the sanitizers' runtime tests memory through a pipe, which "
                                                 "fails without a free descriptor: it reports an error of its own")
def test_too_many_open_files_is_the_system_s_failure_not_a_broken_link(tmp_path):
    for k in range(30):
        top = core.Node("top")
        if k < 29:
            link = core.Node("next")
            link.setLink(f"f{k + 1}.cgns", "/top")
            link.attachTo(top)
        core.io.write_node(tmp_path / f"f{k}.cgns", top)
    child = subprocess.run([sys.executable, "-c", CHAIN_UNDER_A_FILE_LIMIT, str(tmp_path / "f0.cgns")],
                           capture_output=True, text=True, timeout=60,
                           env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert child.stdout.split() == ["FileError", str(errno.EMFILE), str(tmp_path / "f0.cgns")], \
        child.stdout + child.stderr[-2000:]


def test_a_link_to_a_folder_says_so(tmp_path):
    (tmp_path / "folder.cgns").mkdir()
    top = core.Node("top")
    link = core.Node("away")
    link.setLink("folder.cgns", "/top")
    link.attachTo(top)
    core.io.write_node(tmp_path / "links.cgns", top)
    with pytest.raises(core.io.FormatError, match='broken link: the link to "/top" in "folder.cgns" leads to the folder'):
        core.io.read(tmp_path / "links.cgns")


# ---------------------------------------------------------------- links written into another folder


def solution_linking_its_grid(folder):
    """folder/solution.cgns, whose node "grid" links to grid.cgns, beside it, by a relative name."""
    folder.mkdir(exist_ok=True)
    core.io.write_node(folder / "grid.cgns", node_with(np.arange(3.0), "grid"))
    top = core.Node("top")
    link = core.Node("grid")
    link.setLink("grid.cgns", "/grid")
    link.attachTo(top)
    core.io.write_node(folder / "solution.cgns", top)
    return folder / "solution.cgns"


def test_a_relative_link_written_into_another_folder_is_kept_with_a_warning(tmp_path):
    tree = core.io.read(solution_linking_its_grid(tmp_path / "run"))
    with pytest.warns(core.io.LinkWarning, match=r'node "top/grid": the link to "/grid" in "grid.cgns" was read from '
                                                 r'".*/run", .* which is not found\. The link is written as it is'):
        core.io.write_node(tmp_path / "moved.cgns", tree)
    assert issubclass(core.io.LinkWarning, UserWarning)
    assert core.io.links(tmp_path / "moved.cgns") == [("/top/grid", "grid.cgns", "/grid")]


def test_a_relative_link_written_beside_its_source_warns_of_nothing(tmp_path, recwarn):
    core.io.write_node(tmp_path / "copy.cgns", core.io.read(solution_linking_its_grid(tmp_path)))
    assert not [w for w in recwarn.list if issubclass(w.category, core.io.LinkWarning)]


# ---------------------------------------------------------------- MPI ranks reading a file being replaced


RANKS_READING = textwrap.dedent(
    """
    import sys
    from mpi4py import MPI
    import core
    comm = MPI.COMM_WORLD
    seen = []
    for round_ in range(int(sys.argv[2])):
        try:
            tree = core.io.read(sys.argv[1], comm=comm)
            seen.append(("tag", int(tree.byName("tag", 2).data().numpy()[0])))
        except Exception as error:
            seen.append((type(error).__name__, str(error)))
    everyone = comm.gather(seen, root=0)
    if comm.Get_rank() == 0:
        differ = [k for k in range(len(seen)) if len({str(ranks[k]) for ranks in everyone}) > 1]
        print("agreed" if not differ else f"round {differ[0]}: " + repr([ranks[differ[0]] for ranks in everyone]))
    """
)


def test_mpi_ranks_read_one_version_of_a_file_being_replaced(tmp_path):
    """Ranks that opened different versions would make different calls, and hang on a changed shape:
    every rank reads the same version, or every rank raises the same error."""
    import mpi_launch
    for version in (0, 1):
        top = core.Node("top")
        node_with(np.array([version], np.int32), "tag").attachTo(top)
        node_with(np.full(50 * (version + 1), float(version)), "sized_by_version").attachTo(top)
        core.io.write_node(tmp_path / f"v{version}.cgns", top)
        shutil.copy(tmp_path / f"v{version}.cgns", tmp_path / f"v{version}.cgns.copy")
    shutil.copy(tmp_path / "v0.cgns", tmp_path / "target.cgns")
    script = tmp_path / "ranks_reading.py"
    script.write_text(RANKS_READING)
    replacer = subprocess.Popen([sys.executable, "-c", REPLACER, str(tmp_path), "1000000"])
    try:
        done = subprocess.run(mpi_launch.command(2, script, tmp_path / "target.cgns", 150), capture_output=True,
                              text=True, timeout=180, env=mpi_launch.environment())
    finally:
        (tmp_path / "stop").touch()
        replacer.wait(timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr[-3000:]
    assert done.stdout.strip() == "agreed", done.stdout
