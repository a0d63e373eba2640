"""The tree as Python sees it: core.Node, the node-parameter routines, searches and rendering."""
import copy
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import core
import tests


def names(nodes):
    return [n.name() for n in nodes]


def chain(count, prefix=""):
    """Nodes prefix0 -> prefix1 -> ..., each the only child of the one before."""
    nodes = [core.Node(f"{prefix}0")]
    for i in range(1, count):
        node = core.Node(f"{prefix}{i}")
        node.attachTo(nodes[-1])
        nodes.append(node)
    return nodes


@pytest.fixture
def tree():
    """a with children b then c; c has abcd, abcd has e. Types are the names with "_t"."""
    nodes = {name: core.Node(name, name + "_t") for name in ("a", "b", "c", "abcd", "e")}
    nodes["b"].attachTo(nodes["a"])
    nodes["a"].addChild(nodes["c"])
    nodes["abcd"].attachTo(nodes["c"])
    nodes["e"].attachTo(nodes["abcd"])
    return nodes


# ---------------------------------------------------------------- routines that take a node


def test_setNameAndType_routine_changes_the_callers_node():
    node = core.Node("a", "a_t")
    assert tests.node.test_binding_setNameAndTypeFromPython(node) is None
    assert (node.name(), node.type()) == ("NewName", "NewType")


def test_addChildren_routine_appends_after_existing_children():
    node = core.Node("top")
    first = core.Node("first")
    first.attachTo(node)
    assert tests.node.test_binding_addChildrenFromPython(node) is None
    children = node.children()
    assert names(children) == ["first", "b", "d"]
    assert children[0] is first
    b = children[1]
    assert names(b.children()) == ["c"]
    assert b.children()[0].parent() is b
    assert b.parent() is node
    assert b.children()[0].path() == "top/b/c"


@pytest.mark.parametrize(
    "routine", [tests.node.test_binding_setNameAndTypeFromPython, tests.node.test_binding_addChildrenFromPython]
)
@pytest.mark.parametrize("argument", [None, 1, "a", core.Array()])
def test_node_routines_refuse_anything_but_a_node(routine, argument):
    with pytest.raises(TypeError):
        routine(argument)


# ---------------------------------------------------------------- building and changing a tree


def test_children_in_attach_order_with_paths_levels_positions(tree):
    a, c, abcd, e = tree["a"], tree["c"], tree["abcd"], tree["e"]
    assert names(a.children()) == ["b", "c"]
    assert [(n.path(), n.level(), n.positionAmongSiblings()) for n in (a, tree["b"], c, abcd, e)] == [
        ("a", 0, 0),
        ("a/b", 1, 0),
        ("a/c", 1, 1),
        ("a/c/abcd", 2, 0),
        ("a/c/abcd/e", 3, 0),
    ]
    # The tree hands back the very Python objects it was built from.
    assert a.children()[1] is c
    assert e.parent() is abcd
    assert e.root() is a
    assert a.root() is a
    assert a.parent() is None


def test_parent_owns_children_and_a_held_child_keeps_its_parent():
    parent = core.Node("parent")
    parent.addChild(core.Node("child"))  # no Python reference left to the child
    child = parent.children()[0]
    assert child.name() == "child"
    del parent  # the C++ child refers to its parent weakly, but its Python object keeps the tree
    assert child.parent().name() == "parent"
    assert child.path() == "parent/child"


def test_detach_keeps_sibling_order_and_own_descendants(tree):
    a, b, c = tree["a"], tree["b"], tree["c"]
    d = core.Node("d")
    d.attachTo(a)
    c.detach()
    assert names(a.children()) == ["b", "d"]
    assert d.positionAmongSiblings() == 1
    assert c.parent() is None
    assert tree["e"].path() == "c/abcd/e"
    assert tree["e"].root() is c
    # Harmless a second time, and on a node that never had a parent.
    c.detach()
    b.detach()
    b.detach()
    assert names(a.children()) == ["d"]


def test_attaching_a_node_with_a_parent_moves_it(tree):
    a, b, c, abcd = tree["a"], tree["b"], tree["c"], tree["abcd"]
    abcd.attachTo(b)
    assert c.children() == []
    assert names(b.children()) == ["abcd"]
    assert tree["e"].path() == "a/b/abcd/e"
    # Re-attaching to the same parent makes it the last child; it is never listed twice.
    b.attachTo(a)
    assert names(a.children()) == ["c", "b"]
    c.addChild(abcd)
    assert b.children() == [] and c.children() == [abcd]


@pytest.mark.parametrize(
    "node, new_parent, paths",
    [
        ("a", "a", ("'a'", "'a'")),
        ("c", "abcd", ("'a/c'", "'a/c/abcd'")),
        ("a", "e", ("'a'", "'a/c/abcd/e'")),
    ],
)
def test_attaching_below_itself_is_refused_and_changes_nothing(tree, node, new_parent, paths):
    with pytest.raises(ValueError) as error:
        tree[node].attachTo(tree[new_parent])
    for path in paths:
        assert path in str(error.value)
    with pytest.raises(ValueError):
        tree[new_parent].addChild(tree[node])
    assert [tree[n].path() for n in ("b", "c", "e")] == ["a/b", "a/c", "a/c/abcd/e"]


@pytest.mark.parametrize("method", ["attachTo", "addChild"])
@pytest.mark.parametrize("argument", [None, 3, "a", core.Array()])
def test_relatives_must_be_nodes(method, argument):
    node = core.Node("a")
    with pytest.raises(TypeError):
        getattr(node, method)(argument)
    assert node.children() == [] and node.parent() is None


def test_a_held_node_keeps_the_tree_it_is_in():
    nodes = chain(10)
    held, bottom = nodes[4], nodes[9]
    del nodes
    # The objects of the other nodes are gone, but a node Python holds keeps its ancestors.
    assert held.parent().name() == "3"
    assert bottom.path() == "0/1/2/3/4/5/6/7/8/9"
    assert bottom.root().name() == "0" and bottom.root() is held.root()


def test_a_million_deep_chain_is_released_without_crashing():
    # In a child process, so a stack overflow is reported as a failure instead of ending the run.
    script = textwrap.dedent(
        """
        import core
        top = core.Node("0")
        bottom = top
        for i in range(1, 1_000_000):
            node = core.Node(str(i))
            node.attachTo(bottom)
            bottom = node
        del node
        print(bottom.level(), bottom.path().count("/"), bottom.root() is top)
        del top
        print(bottom.level())  # the bottom node keeps its tree
        del bottom  # the whole chain goes here
        print("released")
        """
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["999999", "999999", "True", "999999", "released"]


# ---------------------------------------------------------------- a node as a container of its children


@pytest.mark.parametrize("start, path, found", [
    ("a", "b", "b"),
    ("a", "c/abcd/e", "e"),
    ("c", "abcd", "abcd"),
    ("a", "/a/c/abcd", "abcd"),  # from the top, as in the file the tree writes
    ("e", "/a/b", "b"),
    ("e", "/a", "a"),
    ("a", b"c", "c"),
    ("a", "e", "'a' has no child 'e'"),  # a grandchild is no child
    ("a", "c/x/e", "'a/c' has no child 'x'"),
    ("abcd", "e/f", "'a/c/abcd/e' has no child 'f'"),
    ("a", "", "empty name"),
    ("a", "c//abcd", "empty name"),
    ("a", "c/", "empty name"),
    ("c", "/c", "the top of the tree is 'a', not 'c'"),
    ("a", "/", "the top of the tree is 'a', not ''"),
])
def test_a_path_finds_the_node_or_names_the_first_missing_step(tree, start, path, found):
    node = tree[start]
    if found in tree:
        assert node[path] is tree[found] and path in node
        return
    with pytest.raises(KeyError) as error:
        node[path]
    message = error.value.args[0]
    assert found in message and f"no node '{path if isinstance(path, str) else path.decode()}'" in message, message
    assert path not in node


def test_a_tree_read_from_another_programs_file_answers_paths_as_in_the_file(tmp_path):
    top = core.Node("ignored.cgns", "CGNSTree_t")  # the file's root: read back named after the file
    base = core.Node("Base1", "CGNSBase_t")
    base.attachTo(top)
    core.Node("Zone1", "Zone_t").attachTo(base)
    core.io.write_node(tmp_path / "tut.cgns", top)
    tree = core.io.read(tmp_path / "tut.cgns")
    zone = tree["Base1/Zone1"]
    assert (tree.name(), zone.path()) == ("tut.cgns", "tut.cgns/Base1/Zone1")
    assert tree["/Base1/Zone1"] is zone and tree["/"] is tree and zone["/Base1"] is zone.parent()


def test_len_iteration_and_membership_are_those_of_the_children(tree):
    a, e = tree["a"], tree["e"]
    assert (len(a), len(e)) == (2, 0)
    assert list(a) == a.children() and [n.name() for n in a] == ["b", "c"]
    assert "b" in a and "abcd" not in a
    assert bool(e)  # a leaf is a node all the same: `if node:` does not ask for children
    with pytest.raises(TypeError):
        a[0]


def model_matches(top, matches, depth):
    """Depth first in child order, down to `depth` levels below `top`: every match."""
    found, stack = [], [(child, 1) for child in reversed(top.children())] if depth >= 1 else []
    while stack:
        node, level = stack.pop()
        if matches(node):
            found.append(node)
        if level < depth:
            stack.extend((child, level + 1) for child in reversed(node.children()))
    return found


CRITERIA = [
    ({}, lambda n: True),
    ({"name": "x"}, lambda n: n.name() == "x"),
    ({"type": "b_t"}, lambda n: n.type() == "b_t"),
    ({"namePattern": "^b[0-9]"}, lambda n: n.name()[0] == "b" and n.name()[1:2].isdigit()),
    ({"typePattern": "[ax]_"}, lambda n: n.type()[0] in "ax"),
    ({"name": "x", "typePattern": "^x"}, lambda n: n.name() == "x"),
    ({"name": "x", "type": "b_t"}, lambda n: False),
]


@pytest.mark.parametrize("criteria, matches", CRITERIA, ids=[repr(c) for c, _ in CRITERIA])
def test_descendants_are_every_match_in_search_order_at_every_depth(criteria, matches):
    shape = {"top": ["a", "b", "c"], "a": ["a1"], "a1": ["a2"], "a2": ["x"], "b": ["b1", "x", "b2"],
             "b2": ["b3"], "b3": ["b4"], "b4": ["x", "b5"], "c": ["c1"], "c1": ["c2"], "c2": ["c3"]}
    kept = []

    def make(name):
        node = core.Node(name, "x_t" if name == "x" else f"{name[0]}_t")
        kept.append(node)
        for child in shape.get(name, []):
            node.addChild(make(child))
        return node

    top = make("top")
    for depth in (-1, 0, 1, 2, 3, 6):
        assert list(top.descendants(**criteria, depth=depth)) == model_matches(top, matches, depth), depth
    assert list(top.descendants(**criteria)) == model_matches(top, matches, 100)


def test_descendants_are_found_as_the_iteration_goes():
    top, first, second = core.Node("top"), core.Node("first"), core.Node("second")
    top.addChild(first)
    top.addChild(second)
    walk = top.descendants()
    assert next(walk) is first
    late = core.Node("late")
    first.addChild(late)  # a list made at the call would not hold it
    second.detach()  # nor would it have let go of this one
    assert list(walk) == [late, second]


def test_a_node_moved_to_another_tree_during_a_walk_keeps_that_tree():
    top = core.Node("top")
    for name in ("first", "second"):
        top.addChild(core.Node(name))
    walk = top.descendants()
    next(walk)
    other = core.Node("other")
    other.addChild(top["second"])  # no Python object of it is left
    moved = next(walk)
    del other  # held now by the node handed out only
    assert moved.path() == "other/second" and moved.root().name() == "other"


def test_descendants_keep_the_tree_above_them_alive():
    walk = chain(6)[3].descendants()  # nothing else holds the chain
    assert [n.path() for n in walk] == ["0/1/2/3/4", "0/1/2/3/4/5"]


def test_descendants_refuse_an_invalid_pattern_at_the_call(tree):
    with pytest.raises(ValueError, match=r"invalid regular expression 'ab\('"):
        tree["a"].descendants(namePattern="ab(")


# ---------------------------------------------------------------- copies


@pytest.mark.parametrize("copier, shares_arrays", [(copy.copy, True), (copy.deepcopy, False)], ids=["copy", "deepcopy"])
def test_a_copy_is_a_new_tree_of_the_subtree(tree, copier, shares_arrays):
    values = np.arange(6.0).reshape(2, 3)
    tree["b"].setData(values)
    tree["abcd"].setData(values)  # one array in two nodes, as links make them
    tree["e"].setLink("other.cgns", "/Base/e")
    made = copier(tree["c"])
    assert made.parent() is None and made.path() == "c" and made is not tree["c"]
    assert [(n.path(), n.type(), n.link()) for n in made.descendants()] == [
        ("c/abcd", "abcd_t", None), ("c/abcd/e", "e_t", ("other.cgns", "/Base/e"))]
    copied = np.asarray(made["abcd"].data())
    assert np.array_equal(copied, values) and np.shares_memory(copied, values) is shares_arrays
    assert tree["c"].children() == [tree["abcd"]] and tree["abcd"].parent() is tree["c"]
    whole = copier(tree["a"])
    assert np.asarray(whole["b"].data()) is np.asarray(whole["c/abcd"].data())  # still one array


def test_a_deep_chain_copies_and_walks_without_recursion():
    nodes = chain(200_000)
    made = copy.deepcopy(nodes[0])
    assert made.byName("199999", 200_000).level() == 199_999
    assert sum(1 for _ in made.descendants()) == 199_999


# ---------------------------------------------------------------- searches


@pytest.mark.parametrize(
    "search, text, depth, found",
    [
        ("childByName", "c", None, "c"),
        ("childByName", "abcd", None, None),
        ("childByType", "b_t", None, "b"),
        ("childByType", "e_t", None, None),
        ("byName", "e", None, "e"),
        ("byName", "e", 2, None),
        ("byName", "e", 3, "e"),
        ("byName", "abcd", 0, None),
        ("byName", "zz", None, None),
        ("byType", "abcd_t", None, "abcd"),
        ("byType", "c", None, None),
        ("byNamePattern", r"ab\B", None, "abcd"),
        ("byNamePattern", r"\Bab", None, None),
        ("byNamePattern", "bc", None, "abcd"),
        ("byNamePattern", "^e$", 2, None),
        ("byTypePattern", r"ab\B", None, "abcd"),
        ("byTypePattern", r"\Bab", None, None),
        ("byTypePattern", r"^c_t$", None, "c"),
        ("byTypePattern", "^[de]_t", None, "e"),
    ],
)
def test_searches_return_the_node_itself_or_none(tree, search, text, depth, found):
    args = (text,) if depth is None else (text, depth)
    result = getattr(tree["a"], search)(*args)
    if found is None:
        assert result is None
    else:
        assert result is tree[found]


def test_deep_search_is_depth_first_in_child_order():
    top = core.Node("top")
    first, second = core.Node("first"), core.Node("x", "x_t")
    deep = core.Node("x", "x_t")
    first.attachTo(top)
    second.attachTo(top)
    deep.attachTo(first)
    assert top.byName("x") is deep
    assert top.byTypePattern("^x") is deep
    assert top.childByName("x") is second


def model_search(top, matches, depth):
    """Depth first in child order, down to `depth` levels below `top`: the first match or None."""
    stack = [(child, 1) for child in reversed(top.children())] if depth >= 1 else []
    while stack:
        node, level = stack.pop()
        if matches(node):
            return node
        if level < depth:
            stack.extend((child, level + 1) for child in reversed(node.children()))
    return None


def test_deep_searches_agree_with_a_model_at_every_depth():
    # Chains of single children, last children with children of their own and a repeated name, so
    # that the depth limit, the order and the first match all matter.
    shape = {"top": ["a", "b", "c"], "a": ["a1"], "a1": ["a2"], "a2": ["x"], "b": ["b1", "x", "b2"],
             "b2": ["b3"], "b3": ["b4"], "b4": ["x", "b5"], "c": ["c1"], "c1": ["c2"], "c2": ["c3"]}
    kept = []  # every node's Python object, so that results can be compared by identity

    def make(name):
        node = core.Node(name, f"{name[0]}_t")
        kept.append(node)
        for child in shape.get(name, []):
            node.addChild(make(child))
        return node

    top = make("top")
    for depth in range(-1, 8):
        for name in sorted({node.name() for node in kept}):
            assert top.byName(name, depth) is model_search(top, lambda n: n.name() == name, depth), (name, depth)
        for type_ in ("a_t", "b_t", "c_t", "x_t"):
            assert top.byType(type_, depth) is model_search(top, lambda n: n.type() == type_, depth), (type_, depth)


@pytest.mark.parametrize("search", ["byNamePattern", "byTypePattern"])
def test_an_invalid_pattern_is_a_value_error_naming_it(tree, search):
    with pytest.raises(ValueError, match=r"invalid regular expression 'ab\(c'"):
        getattr(tree["a"], search)("ab(c")


# ---------------------------------------------------------------- rendering


def test_rendering_matches_the_routine_output(capfd):
    tests.node.test_printTree()
    printed = capfd.readouterr().out
    g = core.Node("g")
    g.addChild(core.Node("h"))
    assert printed == str(g)
    assert printed.splitlines() == ["g [DataArray_t] no data", "  h [DataArray_t] no data"]


def test_rendering_shows_the_subtree_with_data_summaries(tree):
    tree["b"].setData(np.zeros((2, 3), dtype=np.int32))
    tree["abcd"].setData("two\nlines \x1b[2J")  # a terminal's escape stays text
    assert str(tree["a"]) == (
        "a [a_t] no data\n"
        "  b [b_t] int32 (2, 3)\n"
        "  c [c_t] no data\n"
        '    abcd [abcd_t] text "two\\nlines \\x1b[2J"\n'
        "      e [e_t] no data\n"
    )
    assert str(tree["c"]).splitlines()[0] == "c [c_t] no data"


def test_a_deep_tree_renders_without_recursion():
    nodes = chain(200_000)
    lines = str(nodes[0]).splitlines()
    assert len(lines) == 200_000
    assert lines[-1].split()[-4:] == ["199999", "[DataArray_t]", "no", "data"]


# ---------------------------------------------------------------- data


def test_a_new_node_has_no_data():
    node = core.Node("a")
    assert node.noData()
    assert node.data() is None


def test_setData_wraps_a_numpy_array_without_copying():
    values = np.arange(6.0).reshape(2, 3)
    node = core.Node("a")
    node.setData(values)
    values[0, 0] = 42.0
    data = node.data()
    assert isinstance(data, core.Array)
    assert np.shares_memory(np.asarray(data), values)
    assert np.asarray(data)[0, 0] == 42.0
    assert not node.noData()


def test_setData_takes_a_core_array_and_shares_its_numpy_array():
    values = np.array([1, 2, 3], dtype=np.int64)
    node = core.Node("a")
    node.setData(core.Array(values))
    assert np.shares_memory(np.asarray(node.data()), values)


@pytest.mark.parametrize(
    "value, no_data, has_string",
    [
        ([1, 2, 3], False, False),
        (7.5, False, False),
        ("text", False, True),
        (np.array([b"bytes"]), False, True),
        (np.zeros(0), True, False),
    ],
)
def test_setData_converts_other_values(value, no_data, has_string):
    node = core.Node("a")
    node.setData(value)
    assert node.noData() is no_data
    assert node.data().hasString() is has_string


def test_setData_None_clears_the_data():
    node = core.Node("a")
    node.setData(np.ones(3))
    node.setData(None)
    assert node.noData() and node.data() is None


@pytest.mark.parametrize("data, no_data, shown", [
    (None, True, "no data"),
    (np.zeros((2, 3), np.int32), False, "int32 (2, 3)"),
    (np.zeros((0, 3)), True, "float64 (0, 3)"),  # no items: the shape says so
    ("text", False, 'text "text"'),
    ("on disk", False, "float64 (2, 3, 4) on disk"),
])
def test_printing_shows_what_noData_answers(tmp_path, data, no_data, shown):
    node = core.Node("a")
    if isinstance(data, str) and data == "on disk":
        node.setData(np.zeros((2, 3, 4)))
        core.io.write_node(tmp_path / "a.cgns", node)
        node = core.io.read(tmp_path / "a.cgns", threshold=0)
        assert isinstance(node.data(), core.DataOnDisk)
    else:
        node.setData(data)
    assert node.noData() is no_data
    assert str(node) == f"a [DataArray_t] {shown}\n"
