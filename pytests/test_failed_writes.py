"""Nothing is lost when a write fails: the previous file stays byte for byte, no temporary file is
left behind, the error names the file and the cause, and the process lives on and exits cleanly.

Each write runs in a child interpreter under the restriction: a file size limit (RLIMIT_FSIZE with
SIGXFSZ ignored, as a full disk looks to the writer), a folder the writer may not change (as a
user without the privilege to override permissions, or an immutable folder), an immutable target,
a file system mounted read-only, a node that cannot be written, and a writer killed half way.
"""
from __future__ import annotations

import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import core

CHILD = textwrap.dedent(
    """
    import json, os, resource, signal, sys
    import numpy as np
    import core, tests

    def tree(kind, path):
        if kind == "routine":
            return None
        top = core.Node("new")
        if kind == "big_data":
            top.setData(np.arange(1_000_000, dtype=np.float64))
        elif kind == "many_nodes":
            for k in range(300):
                child = core.Node(f"n{k}")
                child.setData(np.arange(100, dtype=np.int64))
                child.attachTo(top)
        elif kind == "refused_deep":
            node = top
            for k in range(6):
                child = core.Node(f"n{k}")
                child.setData(np.arange(1000, dtype=np.int32))
                child.attachTo(node)
                node = child
            bad = core.Node("complex")
            bad.setData(np.zeros(3, dtype=complex))
            bad.attachTo(node)
        return top

    def write(kind, path):
        if kind == "routine":
            tests.io.test_write_nodes(path)
        else:
            core.io.write_node(path, tree(kind, path))

    mode, path, limit, kinds = sys.argv[1], sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4])
    if mode == "prepare":
        core.io.write_node(path, core.Node("previous"))
    elif mode == "attempt":
        if limit:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        outcomes = []
        for kind in kinds:
            try:
                write(kind, path)
                outcomes.append([kind, None, ""])
            except Exception as error:
                outcomes.append([kind, type(error).__name__, getattr(error, "strerror", None) or str(error)])
        print(json.dumps(outcomes))
    elif mode == "forever":  # two trees in turn, until killed
        for k in range(10**9):
            write("big_data" if k % 2 else "many_nodes", path)
            print(k, flush=True)
    """
)

KINDS = ["big_data", "many_nodes", "routine"]


def child_command(mode, path, limit=0, kinds=()):
    return [sys.executable, "-c", CHILD, mode, str(path), str(limit), json.dumps(list(kinds))]


def child_env():
    return {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, env=child_env(), timeout=600, **kwargs)


def check_nothing_lost(folder, before, result, kinds, error_type, cause):
    """The child ended cleanly, every write failed naming the file and the cause, and the folder
    holds the previous file alone, unchanged."""
    path = os.path.join(folder, "kept.cgns")
    assert (result.returncode, result.stderr) == (0, ""), result.stderr[-3000:]
    *printed, last = result.stdout.splitlines()
    assert printed == []  # nothing printed by the libraries
    outcomes = json.loads(last)
    assert [kind for kind, _, _ in outcomes] == list(kinds)
    for kind, error, message in outcomes:
        assert error == error_type, (kind, error, message)
        # An OSError's text begins with its errno.
        assert re.sub(r"^\[Errno \d+\] ", "", message).startswith(f'cannot write CGNS file "{path}": '), (kind, message)
        assert cause in message, (kind, message)
    with open(path, "rb") as file:
        assert file.read() == before
    assert os.listdir(folder) == ["kept.cgns"]
    assert core.io.read(path).name() == "previous"


@pytest.fixture
def folder(tmp_path):
    """A folder holding kept.cgns, the previous file; gives (folder, its bytes)."""
    path = tmp_path / "kept.cgns"
    core.io.write_node(str(path), core.Node("previous"))
    return str(tmp_path), path.read_bytes()


# ---------------------------------------------------------------- a file size limit (a full disk)


@pytest.mark.parametrize("limit", [
    pytest.param(1 << 10, id="below-the-file-header"),
    pytest.param(64 << 10, id="half-way-through"),
])
def test_file_size_limit_keeps_the_previous_file(folder, limit):
    path = os.path.join(folder[0], "kept.cgns")
    kinds = ["big_data", "many_nodes"] + (["routine"] if limit < 4 << 10 else [])
    result = run(child_command("attempt", path, limit, kinds))
    check_nothing_lost(*folder, result, kinds, "FileError", "File too large")


def test_a_write_that_fits_succeeds_after_writes_that_did_not(folder):
    """Failed writes leave no state behind in the process, however many: the next write within
    the limit replaces the file."""
    path = os.path.join(folder[0], "kept.cgns")
    kinds = ["big_data", "many_nodes"] * 2 + ["big_data", "routine"]
    result = run(child_command("attempt", path, 64 << 10, kinds))
    assert (result.returncode, result.stderr) == (0, ""), result.stderr[-3000:]
    *printed, last = result.stdout.splitlines()
    assert printed == []
    outcomes = json.loads(last)
    assert [error for _, error, _ in outcomes] == ["FileError"] * 5 + [None], outcomes
    assert os.listdir(folder[0]) == ["kept.cgns"]
    tree = core.io.read(path)
    assert tree.name() == "a" and [c.name() for c in tree.children()] == ["b", "c"]


# ---------------------------------------------------------------- a folder or a target that cannot change


def can_drop_the_override_privilege():
    if not shutil.which("setpriv"):
        return False
    probe = subprocess.run(["setpriv", "--bounding-set=-dac_override,-dac_read_search", "true"], capture_output=True)
    return probe.returncode == 0


@pytest.mark.skipif(not can_drop_the_override_privilege(), reason="setpriv cannot drop the privilege to override permissions")
def test_folder_without_write_permission_keeps_the_previous_file(folder):
    """The superuser would write anyway: the child runs without the privilege to override file
    permissions, as any other user does."""
    path = os.path.join(folder[0], "kept.cgns")
    os.chmod(folder[0], 0o555)
    try:
        result = run(["setpriv", "--bounding-set=-dac_override,-dac_read_search"]
                     + child_command("attempt", path, 0, KINDS))
    finally:
        os.chmod(folder[0], 0o755)
    check_nothing_lost(*folder, result, KINDS, "PermissionError", "Permission denied")


def immutable(path, on):
    return subprocess.run(["chattr", "+i" if on else "-i", path], capture_output=True).returncode == 0


@pytest.mark.parametrize("what", ["target", "folder"])
def test_immutable_target_or_folder_keeps_the_previous_file(folder, what):
    """An immutable target: the new file is written beside it, and the rename over it fails, so
    the temporary must go. An immutable folder: no temporary can even be made."""
    path = os.path.join(folder[0], "kept.cgns")
    frozen = path if what == "target" else folder[0]
    if not shutil.which("chattr") or not immutable(frozen, True):
        pytest.skip("cannot make a file immutable here (chattr, file system or privilege)")
    try:
        result = run(child_command("attempt", path, 0, KINDS))
    finally:
        immutable(frozen, False)
    check_nothing_lost(*folder, result, KINDS, "PermissionError", "Operation not permitted")


def can_mount_in_a_namespace():
    if not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode == 0


@pytest.mark.skipif(not can_mount_in_a_namespace(), reason="cannot mount a file system (no user namespaces)")
def test_read_only_file_system_keeps_the_previous_file(tmp_path):
    folder = tmp_path / "mounted"
    folder.mkdir()
    path = folder / "kept.cgns"
    prepare = " ".join(f"'{part}'" for part in child_command("prepare", path))
    attempt = " ".join(f"'{part}'" for part in child_command("attempt", path, 0, KINDS))
    script = (f"mount -t tmpfs -o size=4m tmpfs '{folder}' && {prepare} && cp '{path}' '{tmp_path}/before' "
              f"&& mount -o remount,ro '{folder}' && {attempt} && ls -A '{folder}' > '{tmp_path}/listing'")
    result = run(["unshare", "-rm", "sh", "-c", script])
    assert (result.returncode, result.stderr) == (0, ""), result.stderr[-3000:]
    assert (tmp_path / "listing").read_text().split() == ["kept.cgns"]
    outcomes = json.loads(result.stdout.splitlines()[-1])
    for kind, error, message in outcomes:
        assert error == "FileError" and "Read-only file system" in message, (kind, error, message)
        assert message.startswith(f'cannot write CGNS file "{path}": ')


# ---------------------------------------------------------------- a node that cannot be written


def test_a_node_that_cannot_be_written_keeps_the_previous_file(folder):
    """The offending node sits below six written-looking levels: the whole tree is checked before
    the disk is touched."""
    path = os.path.join(folder[0], "kept.cgns")
    result = run(child_command("attempt", path, 0, ["refused_deep"]))
    check_nothing_lost(*folder, result, ["refused_deep"], "ValueError", 'node "new/n0/n1/n2/n3/n4/n5/complex"')


# ---------------------------------------------------------------- a writer killed half way


def test_a_writer_killed_at_any_moment_leaves_a_complete_file(tmp_path):
    """Killed while writing, the writer leaves the target as the last complete file it wrote
    (its temporary file stays behind until the next write in the folder, test_file_replacement.py)."""
    path = tmp_path / "kept.cgns"
    core.io.write_node(str(path), core.Node("previous"))
    generator = random.Random(20240517)
    for _ in range(6):
        process = subprocess.Popen(child_command("forever", path), stdout=subprocess.PIPE, text=True,
                                   env=child_env())
        process.stdout.readline()  # one write done: the next one is under way
        time.sleep(generator.uniform(0.0, 0.3))
        process.send_signal(signal.SIGKILL)
        process.wait()
        process.stdout.close()
        tree = core.io.read(str(path))
        assert tree.name() == "new"
        if tree.children():
            assert [c.name() for c in tree.children()] == [f"n{k}" for k in range(300)]
            assert np.array_equal(np.asarray(tree.children()[-1].data()), np.arange(100))
        else:
            assert np.array_equal(np.asarray(tree.data()), np.arange(1_000_000, dtype=np.float64))
        leftovers = [name for name in os.listdir(tmp_path) if name != "kept.cgns"]
        assert all(name.startswith(".kept.cgns.core-io-tmp-") for name in leftovers), leftovers
        for name in leftovers:
            os.remove(tmp_path / name)
