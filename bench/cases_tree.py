"""Searches of core.Node trees against a plain Python traversal of the same tree.

The Python tree mirrors the core tree node for node (name, type, children in order) and is
searched the way Python code would do it: depth first with an explicit stack, honouring the same
depth limit, `==` for names and types, one compiled `re` pattern searched in each name.
"""
from __future__ import annotations

import re

from common import Row, compare


class PyNode:
    __slots__ = ("name", "type", "children")

    def __init__(self, name, type_="DataArray_t"):
        self.name = name
        self.type = type_
        self.children = []


def py_search(top, depth, matches):
    stack = [(child, 1) for child in reversed(top.children)]
    while stack:
        node, level = stack.pop()
        if matches(node):
            return node
        if level < depth and node.children:
            stack.extend([(child, level + 1) for child in reversed(node.children)])
    return None


def py_by_name(top, name, depth):
    return py_search(top, depth, lambda node: node.name == name)


def py_by_type(top, type_, depth):
    return py_search(top, depth, lambda node: node.type == type_)


def py_by_name_pattern(top, pattern, depth):
    search = re.compile(pattern).search
    return py_search(top, depth, lambda node: search(node.name) is not None)


def names(count):
    """Node names like CGNS data arrays; the last node, the one searched for, is a zone."""
    return [f"Flow{i}" for i in range(count - 1)] + [f"Zone{count - 1}"]


def build_wide(core, count):
    top, py_top = core.Node("Base", "CGNSBase_t"), PyNode("Base", "CGNSBase_t")
    for i, name in enumerate(names(count)):
        type_ = "Zone_t" if i == count - 1 else "DataArray_t"
        top.addChild(core.Node(name, type_))
        py_top.children.append(PyNode(name, type_))
    return top, py_top


def build_deep(core, count):
    top, py_top = core.Node("Base", "CGNSBase_t"), PyNode("Base", "CGNSBase_t")
    parent, py_parent = top, py_top
    for i, name in enumerate(names(count)):
        type_ = "Zone_t" if i == count - 1 else "DataArray_t"
        node, py_node = core.Node(name, type_), PyNode(name, type_)
        parent.addChild(node)
        py_parent.children.append(py_node)
        parent, py_parent = node, py_node
    return top, py_top


def memory_floor(count: int, exp: str, peer, repeat: int, spacing: int = 192) -> Row:
    """What any search that reads each node's memory once costs at least, beside the Python byName
    traversal: one cache line per node, read in order at the spacing of the nodes on the heap
    (a node with its control block and data holder), here by numpy summing a strided view."""
    import numpy as np

    lines = np.ones(count * spacing // 8, dtype=np.int64)[:: spacing // 8]
    return compare(
        Row("search", f"memory floor: one cache line per node read in order, {exp} nodes", peer_name="Python traversal",
            note=f"numpy sum of one int64 every {spacing} bytes; the best speedup a search reading each node once can reach"),
        lambda: lines.sum(), peer, repeat, min_time=0.05)


def run(core, count: int, repeat: int, cached_count: int = 0) -> list[Row]:
    """The searches over trees of `count` nodes, then (when given) over trees of `cached_count`
    nodes, small enough for the processor's caches."""
    # The small trees first, on a heap not yet cut up by the large ones: their nodes then lie close
    # together, as a small tree's do when a program builds it.
    rows = _run(core, cached_count, repeat, " (fits in cache)") if cached_count else []
    return _run(core, count, repeat, "") + rows


def _run(core, count: int, repeat: int, suffix: str) -> list[Row]:
    rows = []
    exp = f"10^{len(str(count)) - 1}" if str(count).strip("0") == "1" else str(count)
    target_name = f"Zone{count - 1}"
    pattern = r"^Zone\d+$"
    depth = count + 1
    for shape, build in (("wide", build_wide), ("deep", build_deep)):
        top, py_top = build(core, count)
        # Every search finds the last node in depth-first order: all nodes are visited.
        assert top.byName(target_name, depth).name() == py_by_name(py_top, target_name, depth).name
        assert top.byType("Zone_t", depth).name() == target_name
        assert top.byNamePattern(pattern, depth).name() == target_name
        assert py_by_name_pattern(py_top, pattern, depth).name == target_name
        cases = [
            ("byName", lambda: top.byName(target_name, depth), lambda: py_by_name(py_top, target_name, depth)),
            ("byType", lambda: top.byType("Zone_t", depth), lambda: py_by_type(py_top, "Zone_t", depth)),
            ("byNamePattern", lambda: top.byNamePattern(pattern, depth),
             lambda: py_by_name_pattern(py_top, pattern, depth)),
        ]
        for name, ours, peer in cases:
            note = f"pattern {pattern}" if name == "byNamePattern" else ""
            rows.append(compare(
                Row("search", f"{name}, {shape} tree of {exp} nodes{suffix}", peer_name="Python traversal",
                    target=("speedup_min", 50.0), note=note),
                ours, peer, repeat, min_time=0.05))
        if shape == "wide" and not suffix:
            rows.append(memory_floor(count, exp, cases[0][2], repeat))
        del top, py_top, cases
    return rows
