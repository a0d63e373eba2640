"""Where Python meets the modules: routines used before `import core`, and the lifetime of nodes
handed to Python (a node Python holds keeps its tree reachable, without reference cycles)."""
from __future__ import annotations

import gc
import os
import subprocess
import sys
import textwrap
import weakref

import numpy as np
import pytest

import core

EXTENSIONS = os.path.dirname(os.path.abspath(core.__file__))


def run_child(code: str, cwd) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=EXTENSIONS), timeout=120)


# ------------------------------------------------------------------ before `import core`

def test_read_before_import_core_imports_it(tmp_path):
    done = run_child(
        """
        import sys, tests
        assert "core" not in sys.modules
        root = tests.io.test_read("first.cgns")
        print(type(root).__module__, type(root).__name__, root.name(), [c.name() for c in root.children()])
        """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[0] == "core Node a ['b', 'c']"


def test_read_says_to_import_core_when_it_cannot_be_imported(tmp_path):
    done = run_child(
        """
        import sys, tests
        sys.modules["core"] = None  # makes `import core` fail
        try:
            tests.io.test_read("never.cgns")
        except ImportError as error:
            print(str(error), "|", type(error.__cause__).__name__)
        """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == ("tests.io.test_read returns a core.Node, and importing core failed: "
                                   "import core first | ModuleNotFoundError")
    assert not (tmp_path / "never.cgns").exists()  # refused before the routine ran


@pytest.mark.parametrize("routine", ["test_binding_setNameAndTypeFromPython", "test_binding_addChildrenFromPython"])
def test_node_routine_before_import_core_says_so(tmp_path, routine):
    done = run_child(
        f"""
        import tests
        try:
            tests.node.{routine}(object())
        except TypeError as error:
            print(error)
        """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == ("this routine takes a core.Node, and core is not imported yet: "
                                   "import core first (got object)")


def test_signatures_name_core_node_whichever_module_came_first(tmp_path):
    code = """
        import {first}, {second}, tests
        print(tests.io.test_read.__doc__.splitlines()[0])
        print(tests.node.test_binding_addChildrenFromPython.__doc__.splitlines()[0])
        """
    outputs = [run_child(code.format(first=first, second=second), tmp_path) for first, second in
               [("core", "tests"), ("tests", "core")]]
    assert [done.returncode for done in outputs] == [0, 0], [done.stderr for done in outputs]
    assert outputs[0].stdout == outputs[1].stdout
    assert outputs[0].stdout.splitlines() == [
        "test_read(tmp_filename: str = 'test_read.cgns') -> core.Node",
        "test_binding_addChildrenFromPython(arg0: core.Node) -> None"]


# ------------------------------------------------------------------ lifetimes

def chain(names, data=False):
    """The tree names[0]/names[1]/...; with data, each node holds a small numpy array."""
    nodes = [core.Node(name) for name in names]
    for parent, child in zip(nodes, nodes[1:]):
        child.attachTo(parent)
    if data:
        for node in nodes:
            node.setData(np.arange(3.0))
    return nodes


# Ways of getting node c from the tree a/b/c/d, the caller holding nothing else of the tree.
HANDS_OUT_C = {
    "byName": lambda a: a.byName("c"),
    "byType": lambda a: a.byName("b").byType("C_t"),
    "byNamePattern": lambda a: a.byNamePattern("^c$"),
    "byTypePattern": lambda a: a.byTypePattern("^C_"),
    "childByName": lambda a: a.childByName("b").childByName("c"),
    "childByType": lambda a: a.children()[0].childByType("C_t"),
    "children": lambda a: a.byName("b").children()[0],
    "parent": lambda a: a.byName("d").parent(),
}


@pytest.mark.parametrize("hand_out", HANDS_OUT_C.values(), ids=HANDS_OUT_C.keys())
def test_a_node_handed_out_keeps_its_tree(hand_out):
    a, b, c, d = chain("abcd")
    c.setType("C_t")
    del b, c, d
    c = hand_out(a)
    del a
    gc.collect()
    assert (c.name(), c.level(), c.path(), c.root().name(), c.parent().name()) == ("c", 2, "a/b/c", "a", "b")
    assert [child.name() for child in c.children()] == ["d"]


def test_a_node_found_in_a_file_keeps_the_tree_read(tmp_path):
    nodes = [core.Node(f"n{i}") for i in range(12)]
    for parent, child in zip(nodes, nodes[1:]):
        child.attachTo(parent)
    core.io.write_node(tmp_path / "chain.cgns", nodes[0])
    del nodes
    deep = core.io.read(tmp_path / "chain.cgns").byName("n9", 10**6)
    gc.collect()
    assert (deep.level(), deep.root().name(), deep.path()) == (9, "n0", "/".join(f"n{i}" for i in range(10)))


def test_the_root_handed_out_is_the_tree_own_root():
    a, b, c = chain("abc")
    assert c.root() is a
    del a, b
    root = c.root()
    assert root.children()[0].children()[0] is c


def test_a_held_node_follows_its_subtree_when_an_ancestor_is_detached():
    a, b, c, d = chain("abcd")
    del b, c, d
    c = a.byName("c")
    a.byName("b").detach()  # b's only Python object was a temporary
    gc.collect()
    assert (c.path(), c.root().name(), [n.name() for n in a.children()]) == ("b/c", "b", [])


def test_a_held_node_follows_its_subtree_to_a_new_tree():
    x, c = chain("xc")
    p, q = chain("pq")
    del c
    c = x.byName("c")
    x.attachTo(q)
    del x, p, q
    gc.collect()
    assert (c.path(), c.root().name()) == ("p/q/x/c", "p")
    c.root().byName("x").detach()
    gc.collect()
    assert (c.path(), c.root().name()) == ("x/c", "x")


def data_of(nodes):
    return [weakref.ref(node.data().numpy()) for node in nodes]


def assert_freed(references):
    gc.collect()
    assert [ref() is None for ref in references] == [True] * len(references)


def test_dropping_every_object_frees_the_tree():
    """The nodes' numpy arrays die with the C++ tree: nothing keeps a tree once Python lets go."""
    nodes = chain("abcde", data=True)
    arrays = data_of(nodes)
    handed = [nodes[0].byName("e"), nodes[2].parent(), nodes[4].root(), *nodes[1].children()]
    handed.append(handed[0].parent().parent())  # objects of one tree holding one another's node
    del nodes
    gc.collect()
    assert all(ref() is not None for ref in arrays)
    del handed
    assert_freed(arrays)


def test_a_detached_subtree_and_its_old_tree_are_freed_apart():
    nodes = chain("abcd", data=True)
    arrays = data_of(nodes)
    c = nodes[0].byName("c")
    nodes[1].detach()
    del nodes
    assert_freed(arrays[:1])  # a: nobody holds it any more
    assert c.root().name() == "b"
    del c
    assert_freed(arrays)


def test_moving_nodes_back_and_forth_leaves_no_cycle():
    """Nodes that were each other's ancestors in turn: their objects must not keep one another."""
    x, y = chain("xy", data=True)
    z = core.Node("z")
    z.setData(np.arange(2.0))
    arrays = data_of([x, y, z])
    y_found = x.byName("y")
    y_found.detach()
    x.attachTo(y_found)  # x now below y
    z.attachTo(x)
    x.detach()
    y_found.attachTo(z)  # y below z below x
    assert y_found.root() is x and z.parent() is x
    del x, y, z, y_found
    assert_freed(arrays)


def test_searching_many_times_does_not_grow():
    """Each search hands out the same object for the same node: no entry piles up per call."""
    nodes = chain([f"n{i}" for i in range(6)], data=True)
    arrays = data_of(nodes)
    root = nodes[0]
    del nodes
    found = root.byName("n5")
    gc.collect()
    blocks = sys.getallocatedblocks()
    for _ in range(2000):
        assert root.byName("n5") is found
        root.byName("n3").parent()
        root.children()
    gc.collect()
    assert sys.getallocatedblocks() - blocks < 50
    del root, found
    assert_freed(arrays)
