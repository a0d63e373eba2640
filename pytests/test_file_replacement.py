"""What core.io.write_node may replace, and what a writer that dies leaves behind.

A write replaces a regular file the caller may write and nothing else: FIFOs, sockets, devices and
folders are refused with an OSError naming them, a symbolic link is written through, a file the
caller could not open for writing is refused with PermissionError, a file with several hard links
is refused (its other names would keep the old content), and the replaced file's mode and owner
are kept. Every refusal leaves whatever stood there as it was.

A killed writer leaves its temporary file behind (HDF5 opens files by name, so it cannot be an
unnamed one); the next write in the same folder removes it, and never a live writer's, nor any file
another program made, however it is named or whatever it holds.
"""
from __future__ import annotations

import errno
import fcntl
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import core


def small_tree(values=(1, 2, 3)):
    node = core.Node("x")
    node.setData(np.array(values, dtype=np.int32))
    return node


def values_in(path):
    return core.io.read(str(path)).data().numpy().tolist()


def write_previous(path):
    core.io.write_node(str(path), small_tree((7, 7)))
    return path


MARK = ".core-io-tmp-"  # in our temporaries' names, between the target's name and the random part


def child_env():
    return {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}


# ---------------------------------------------------------------- what stands at the target


def make_fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


def make_socket(tmp_path):
    path = tmp_path / "sock"
    with socket.socket(socket.AF_UNIX) as server:
        server.bind(str(path))
    return path


def make_character_device(tmp_path):
    """A node with /dev/null's numbers, made here: the real one is never touched."""
    path = tmp_path / "null"
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("cannot make a device node here")
    return path


def make_folder(tmp_path):
    path = tmp_path / "folder.cgns"
    path.mkdir()
    return path


def link_to(make):
    def make_link(tmp_path):
        target = make(tmp_path)
        link = tmp_path / "link.cgns"
        link.symlink_to(target.name)  # relative, resolved from the link's folder
        return link

    return make_link


def link_loop(tmp_path):
    (tmp_path / "a").symlink_to("b")
    (tmp_path / "b").symlink_to("a")
    return tmp_path / "a"


def foreign_link_in_a_sticky_folder(tmp_path):
    """Another user's link in a folder like /tmp: open() does not follow it (fs.protected_symlinks)."""
    if os.geteuid() != 0:
        pytest.skip("only the superuser may make a link of another user")
    shared = tmp_path / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    write_previous(tmp_path / "victim.cgns")
    link = shared / "out.cgns"
    link.symlink_to(tmp_path / "victim.cgns")
    os.lchown(link, 65534, 65534)
    return link


def hard_linked(tmp_path):
    path = write_previous(tmp_path / "data.cgns")
    os.link(path, tmp_path / "other-name.cgns")
    return path


def in_missing_folder(tmp_path):
    return tmp_path / "missing" / "x.cgns"


# case: (make the target, errno, text of the message, what the path names afterwards)
REFUSED = {
    "fifo": (make_fifo, errno.EEXIST, "it is a FIFO, not a regular file", stat.S_ISFIFO),
    "socket": (make_socket, errno.EEXIST, "it is a socket, not a regular file", stat.S_ISSOCK),
    "character_device": (make_character_device, errno.EEXIST, "it is a character device", stat.S_ISCHR),
    "folder": (make_folder, errno.EISDIR, "it is a folder", stat.S_ISDIR),
    "link_to_fifo": (link_to(make_fifo), errno.EEXIST, 'the symbolic link leads to "', stat.S_ISFIFO),
    "link_to_folder": (link_to(make_folder), errno.EISDIR, "which is a folder", stat.S_ISDIR),
    "link_loop": (link_loop, errno.ELOOP, "more than 40 symbolic links", None),
    "hard_linked": (hard_linked, errno.EMLINK, "it has 2 hard links", stat.S_ISREG),
    "foreign_link_in_a_sticky_folder": (foreign_link_in_a_sticky_folder, errno.EACCES, "is not followed", None),
    "missing_folder": (in_missing_folder, errno.ENOENT, "cannot create a temporary file in the folder", None),
}


@pytest.mark.parametrize("case", REFUSED)
def test_only_a_regular_file_is_replaced(tmp_path, case):
    make, code, text, kind_after = REFUSED[case]
    path = make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(OSError) as raised:
        core.io.write_node(str(path), small_tree())
    error = raised.value
    assert error.errno == code, error
    assert isinstance(error, core.io.FileError) and isinstance(error, RuntimeError)
    assert f'cannot write CGNS file "{path}": ' in str(error) and text in str(error)
    assert error.filename  # the path concerned: the file the link leads to, or the folder
    # Nothing changed: no temporary left, and the target is what it was.
    assert sorted(os.listdir(tmp_path)) == before
    if kind_after:
        assert kind_after(os.stat(path).st_mode)
    if case == "hard_linked":
        assert values_in(path) == values_in(tmp_path / "other-name.cgns") == [7, 7]
    if case == "foreign_link_in_a_sticky_folder":
        assert values_in(tmp_path / "victim.cgns") == [7, 7] and path.is_symlink()


def link_named(name, destination):
    """A symbolic link `name` in tmp_path leading to `destination` (relative to the link's folder
    or absolute); make_destination, when given, creates what it leads to first."""

    def make(tmp_path, make_destination=None):
        if make_destination:
            make_destination(tmp_path)
        (tmp_path / name).symlink_to(destination(tmp_path) if callable(destination) else destination)
        return tmp_path / name

    return make


def previous_real(tmp_path):
    write_previous(tmp_path / "real.cgns")


def chain(tmp_path):
    write_previous(tmp_path / "real.cgns")
    (tmp_path / "middle.cgns").symlink_to("real.cgns")
    (tmp_path / "first.cgns").symlink_to("middle.cgns")
    return tmp_path / "first.cgns"


def into_subfolder(tmp_path):
    (tmp_path / "sub").mkdir()
    write_previous(tmp_path / "sub" / "real.cgns")
    (tmp_path / "sub" / "up.cgns").symlink_to("../real-above.cgns")
    write_previous(tmp_path / "real-above.cgns")
    return tmp_path / "sub" / "up.cgns"


# case: (make the link, the file finally written, relative to tmp_path)
WRITTEN_THROUGH = {
    "link_to_a_file": (lambda t: link_named("link.cgns", "real.cgns")(t, previous_real), "real.cgns"),
    "absolute_link": (lambda t: link_named("abs.cgns", lambda t: t / "real.cgns")(t, previous_real), "real.cgns"),
    "dangling_link_creates_its_file": (lambda t: link_named("link.cgns", "created.cgns")(t), "created.cgns"),
    "chain_of_links": (chain, "real.cgns"),
    "relative_to_the_link_s_folder": (into_subfolder, "real-above.cgns"),
}


@pytest.mark.parametrize("case", WRITTEN_THROUGH)
def test_a_symbolic_link_is_written_through(tmp_path, case):
    make, written = WRITTEN_THROUGH[case]
    path = make(tmp_path)
    links = sorted(p for p in tmp_path.rglob("*") if p.is_symlink())
    core.io.write_node(str(path), small_tree((4, 5)))
    assert values_in(tmp_path / written) == [4, 5]
    assert not (tmp_path / written).is_symlink()
    assert sorted(p for p in tmp_path.rglob("*") if p.is_symlink()) == links
    assert not [p for p in tmp_path.rglob("*") if MARK in p.name]


def test_a_new_file_gets_the_mode_open_would_give(tmp_path):
    script = textwrap.dedent(
        """
        import os, sys, core
        os.umask(0o027)
        core.io.write_node(sys.argv[1], core.Node("x"))
        """
    )
    path = tmp_path / "new.cgns"
    subprocess.run([sys.executable, "-c", script, str(path)], check=True, env=child_env(), timeout=120)
    assert stat.S_IMODE(path.stat().st_mode) == 0o640


def test_the_replaced_file_keeps_its_mode_and_owner(tmp_path):
    """As the superuser, the owner and group are kept too (another user keeps the mode only)."""
    if os.geteuid() != 0:
        pytest.skip("only the superuser may give a file to another user")
    path = write_previous(tmp_path / "owned.cgns")
    os.chown(path, 65534, 65534)
    os.chmod(path, 0o2640)
    core.io.write_node(str(path), small_tree())
    info = path.stat()
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (65534, 65534, 0o2640)
    assert values_in(path) == [1, 2, 3]


# ---------------------------------------------------------------- a caller without privileges

WITHOUT_PRIVILEGES = ["setpriv", "--bounding-set=-all", "--inh-caps=-all", "--no-new-privs"]


def can_drop_all_capabilities():
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        return False
    return subprocess.run(WITHOUT_PRIVILEGES + ["true"], capture_output=True).returncode == 0


WRITE_AND_REPORT = textwrap.dedent(
    """
    import json, sys, numpy as np, core
    node = core.Node("x")
    node.setData(np.array([1, 2, 3], dtype=np.int32))
    try:
        core.io.write_node(sys.argv[1], node)
        print(json.dumps(None))
    except Exception as error:
        print(json.dumps([type(error).__mro__[1].__name__, getattr(error, "errno", None), str(error)]))
    """
)


def write_without_privileges(path):
    """The writer runs as the superuser's uid with no capabilities at all: permission bits bind it
    as they bind any user (the suite runs as root)."""
    import json

    result = subprocess.run(WITHOUT_PRIVILEGES + [sys.executable, "-c", WRITE_AND_REPORT, str(path)],
                            capture_output=True, text=True, env=child_env(), timeout=120)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    return json.loads(result.stdout)


def owned_by_another(mode):
    def make(tmp_path):
        path = write_previous(tmp_path / "theirs.cgns")
        os.chown(path, 65534, 65534)
        os.chmod(path, mode)
        return path

    return make


def own_read_only(tmp_path):
    path = write_previous(tmp_path / "read-only.cgns")
    os.chmod(path, 0o444)
    return path


# case: (make the target, the outcome: None for written, else (OSError subclass, errno))
PERMISSIONS = {
    "read_only_file_of_the_caller": (own_read_only, ("PermissionError", errno.EACCES)),
    "file_of_another_user_read_only_to_others": (owned_by_another(0o644), ("PermissionError", errno.EACCES)),
    "file_of_another_user_writable_by_all": (owned_by_another(0o666), None),
}


@pytest.mark.skipif(not can_drop_all_capabilities(), reason="needs root and setpriv to drop every capability")
@pytest.mark.parametrize("case", PERMISSIONS)
def test_a_file_the_caller_may_not_write_is_refused(tmp_path, case):
    make, outcome = PERMISSIONS[case]
    path = make(tmp_path)
    before = path.stat()
    reported = write_without_privileges(path)
    after = path.stat()
    if outcome is None:
        assert reported is None
        assert values_in(path) == [1, 2, 3]
        # The mode stays; the owner could not be given away without the capability.
        assert stat.S_IMODE(after.st_mode) == stat.S_IMODE(before.st_mode)
        assert after.st_uid == 0
    else:
        kind, code = outcome
        assert reported[:2] == [kind, code], reported
        assert f'cannot write CGNS file "{path}": cannot open it for writing' in reported[2]
        assert values_in(path) == [7, 7] and after.st_ino == before.st_ino
    assert os.listdir(tmp_path) == [path.name]


# ---------------------------------------------------------------- writers that die

BIG_WRITER = textwrap.dedent(
    """
    import sys, numpy as np, core
    top = core.Node("big")
    for k in range(20):
        child = core.Node(f"n{k}")
        child.setData(np.arange(2_000_000, dtype=np.float64))
        child.attachTo(top)
    print("writing", flush=True)
    while True:
        core.io.write_node(sys.argv[1], top)
    """
)


def temporaries(folder):
    return sorted(name for name in os.listdir(folder) if MARK in name)


@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM], ids=["SIGKILL", "SIGTERM"])
def test_the_next_write_removes_what_a_killed_writer_left(tmp_path, sig):
    target = write_previous(tmp_path / "kept.cgns")
    writer = subprocess.Popen([sys.executable, "-c", BIG_WRITER, str(target)], stdout=subprocess.PIPE,
                              text=True, env=child_env())
    try:
        assert writer.stdout.readline() == "writing\n"
        deadline = time.monotonic() + 60
        while not temporaries(tmp_path) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)  # well into the 320 MB write
    finally:
        writer.send_signal(sig)
        writer.wait(timeout=60)
        writer.stdout.close()
    left = temporaries(tmp_path)
    assert len(left) == 1 and left[0].startswith(f".kept.cgns{MARK}"), left
    assert (tmp_path / left[0]).stat().st_blocks > 0
    # The next write in the folder, even to another file and at once, clears it.
    core.io.write_node(str(tmp_path / "other.cgns"), small_tree())
    assert sorted(os.listdir(tmp_path)) == ["kept.cgns", "other.cgns"]
    assert core.io.read(str(target)).name() in ("x", "big")  # the previous file, or a complete new one


def lock(fd):
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))


@pytest.fixture
def hdf5_content(tmp_path):
    """The bytes of a file our writer made, written outside the folder under test."""
    return write_previous(tmp_path / "source.cgns").read_bytes()


@pytest.fixture
def folder(tmp_path):
    path = tmp_path / "folder"
    path.mkdir()
    return path


# case: what a writer of ours leaves, by the moment it dies, from the bytes of a complete file
LEFT_BY_OUR_WRITERS = {
    "nothing_written_yet": lambda hdf5: b"",
    "hdf5_file": lambda hdf5: hdf5,
    "signature_not_yet_written": lambda hdf5: bytes(8) + hdf5[8:],  # MPI-IO writes offset 0 last
}


@pytest.mark.parametrize("case", LEFT_BY_OUR_WRITERS)
def test_our_temporaries_go_with_their_writer_and_not_before(folder, hdf5_content, case):
    """A temporary of ours goes at the next write once nobody holds its lock, however recent; one
    whose writer lives stays."""
    content = LEFT_BY_OUR_WRITERS[case](hdf5_content)
    dead = folder / f".a.cgns{MARK}Ab12Cd"
    live = folder / f".b.cgns{MARK}Xy34Zw"
    dead.write_bytes(content)
    live.write_bytes(content)
    held = os.open(live, os.O_RDWR)
    try:
        lock(held)
        core.io.write_node(str(folder / "new.cgns"), small_tree())
        assert sorted(os.listdir(folder)) == sorted([live.name, "new.cgns"])
        assert live.read_bytes() == content
    finally:
        os.close(held)
    core.io.write_node(str(folder / "new.cgns"), small_tree())
    assert os.listdir(folder) == ["new.cgns"]


# case: (name, content from the bytes of a file of ours, owner); each is old and unlocked
NOT_OURS = {
    "another_program_s_atomic_save": (".results.csv.tmp-Q3xZ9a", lambda hdf5: b"id,value\n1,2.5\n", None),
    "text_named_exactly_like_ours": (f".a.cgns{MARK}Ab12Cd", lambda hdf5: b"notes\n", None),
    "too_short_for_a_signature": (f".b.cgns{MARK}Ab12Cd", lambda hdf5: b"\0\0\0\0", None),
    "signature_not_at_the_start": (f".c.cgns{MARK}Ab12Cd", lambda hdf5: b"\n" + hdf5, None),
    "hdf5_in_another_tool_s_temporary": (".flow-solution.h5.tmp-Ab12Cd", lambda hdf5: hdf5, None),
    "hdf5_without_the_leading_dot": (f"e.cgns{MARK}Ab12Cd", lambda hdf5: hdf5, None),
    "hdf5_without_a_target_name": (f"{MARK}Ab12Cd", lambda hdf5: hdf5, None),
    "hdf5_random_part_too_short": (f".f.cgns{MARK}Ab12C", lambda hdf5: hdf5, None),
    "hdf5_random_part_too_long": (f".g.cgns{MARK}Ab12Cde", lambda hdf5: hdf5, None),
    "hdf5_random_part_not_alphanumeric": (f".h.cgns{MARK}Ab_2Cd", lambda hdf5: hdf5, None),
    "hdf5_target_name_longer_than_we_keep": (f".{'n' * 65}{MARK}Ab12Cd", lambda hdf5: hdf5, None),
    "hdf5_with_a_suffix": (f".i.cgns{MARK}Ab12Cd.locktest.0", lambda hdf5: hdf5, None),  # Open MPI's probe
    "hdf5_of_another_user": (f".j.cgns{MARK}Ab12Cd", lambda hdf5: hdf5, 65534),
}


@pytest.mark.parametrize("case", NOT_OURS)
def test_a_write_leaves_other_programs_files_alone(folder, hdf5_content, case):
    name, make_content, owner = NOT_OURS[case]
    path = folder / name
    content = make_content(hdf5_content)
    path.write_bytes(content)
    if owner is not None:
        if os.geteuid() != 0:
            pytest.skip("only the superuser may give a file to another user")
        os.chown(path, owner, owner)
    os.utime(path, (time.time() - 3600, time.time() - 3600))
    core.io.write_node(str(folder / "new.cgns"), small_tree())
    assert sorted(os.listdir(folder)) == sorted([name, "new.cgns"])
    assert path.read_bytes() == content


CONCURRENT_WRITER = textwrap.dedent(
    """
    import sys, numpy as np, core
    top = core.Node("t")
    for k in range(50):
        child = core.Node(f"n{k}")
        child.setData(np.arange(20_000, dtype=np.int64) + k)
        child.attachTo(top)
    for _ in range(15):
        core.io.write_node(sys.argv[1], top)
    """
)


def test_writers_in_one_folder_do_not_sweep_each_other(tmp_path):
    """Each write sweeps the folder while the other writer's temporary is being filled."""
    writers = [subprocess.Popen([sys.executable, "-c", CONCURRENT_WRITER, str(tmp_path / f"w{k}.cgns")],
                                stderr=subprocess.PIPE, text=True, env=child_env()) for k in range(3)]
    for writer in writers:
        _, errors = writer.communicate(timeout=300)
        assert writer.returncode == 0, errors[-2000:]
    assert sorted(os.listdir(tmp_path)) == ["w0.cgns", "w1.cgns", "w2.cgns"]
    for k in range(3):
        assert len(core.io.read(str(tmp_path / f"w{k}.cgns")).children()) == 50
