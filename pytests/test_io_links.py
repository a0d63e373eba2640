"""Links in CGNS files: read followed (internal, to another file, relative to the linking file's
folder) or not, listed, kept as links when a tree is written back, made anew, and broken or
cyclic links reported with the link and its target."""
import shutil
import subprocess

import numpy as np
import pytest

import core
from test_io import array_of, names, node_with


@pytest.fixture
def linked_files(tmp_path):
    """mesh/grid.cgns holds the grid; run/solution.cgns links to it by a relative name, and links
    internally to its own solution array."""
    (tmp_path / "mesh").mkdir()
    (tmp_path / "run").mkdir()
    base = core.Node("Base", "CGNSBase_t")
    zone = node_with(np.array([[3, 2, 0]], np.int32), "Zone", "Zone_t")
    zone.attachTo(base)
    coordinates = core.Node("GridCoordinates", "GridCoordinates_t")
    coordinates.attachTo(zone)
    node_with(np.linspace(0.0, 1.0, 3), "CoordinateX").attachTo(coordinates)
    core.io.write_node(str(tmp_path / "mesh" / "grid.cgns"), base)

    solution = core.Node("Base", "CGNSBase_t")
    grid = core.Node("Grid", "Zone_t")
    grid.setLink("../mesh/grid.cgns", "/Base/Zone")
    grid.attachTo(solution)
    flow = core.Node("Flow", "FlowSolution_t")
    flow.attachTo(solution)
    node_with(np.array([1.5, 2.5]), "Pressure").attachTo(flow)
    same = core.Node("SamePressure", "DataArray_t")
    same.setLink("", "/Base/Flow/Pressure")
    same.attachTo(solution)
    path = tmp_path / "run" / "solution.cgns"
    core.io.write_node(str(path), solution)
    return path


def test_links_are_followed_and_keep_their_targets(linked_files):
    tree = core.io.read(str(linked_files))
    grid = tree.childByName("Grid")
    assert (grid.type(), grid.link()) == ("Zone_t", ("../mesh/grid.cgns", "/Base/Zone"))
    assert array_of(grid).tolist() == [[3, 2, 0]]
    assert array_of(grid.byName("CoordinateX")).tolist() == [0.0, 0.5, 1.0]
    assert grid.children()[0].link() is None  # only the link's own node records it
    same = tree.childByName("SamePressure")
    assert (same.type(), same.link(), array_of(same).tolist()) == ("DataArray_t", ("", "/Base/Flow/Pressure"), [1.5, 2.5])


def test_links_are_listed_and_read_unfollowed(linked_files):
    assert core.io.links(str(linked_files)) == [
        ("/Base/Grid", "../mesh/grid.cgns", "/Base/Zone"),
        ("/Base/SamePressure", "", "/Base/Flow/Pressure"),
    ]
    tree = core.io.read(str(linked_files), follow_links=False)
    grid = tree.childByName("Grid")
    assert (grid.type(), grid.link(), grid.data(), grid.children()) == ("Link_t", ("../mesh/grid.cgns", "/Base/Zone"), None, [])


@pytest.mark.parametrize("follow", [True, False], ids=["followed", "unfollowed"])
def test_a_tree_written_back_keeps_its_links_and_not_their_content(linked_files, follow):
    tree = core.io.read(str(linked_files), follow_links=follow)
    copy = linked_files.parent / "copy.cgns"
    core.io.write_node(str(copy), tree)
    assert core.io.links(str(copy)) == core.io.links(str(linked_files))
    h5py = pytest.importorskip("h5py")
    with h5py.File(copy, "r") as file:
        assert list(file["Base/Grid"].keys()) == [" link", " path", " file"] or set(file["Base/Grid"]) == {" link", " path", " file"}
    assert array_of(core.io.read(str(copy)).byName("CoordinateX")).tolist() == [0.0, 0.5, 1.0]


def test_a_changed_link_is_written_as_changed(linked_files):
    tree = core.io.read(str(linked_files))
    tree.childByName("SamePressure").removeLink()
    tree.childByName("Flow").setLink("", "/Base/Grid")
    copy = linked_files.parent / "changed.cgns"
    core.io.write_node(str(copy), tree)
    assert core.io.links(str(copy)) == [("/Base/Grid", "../mesh/grid.cgns", "/Base/Zone"), ("/Base/Flow", "", "/Base/Grid")]
    again = core.io.read(str(copy))
    assert again.childByName("SamePressure").link() is None
    assert array_of(again.childByName("SamePressure")).tolist() == [1.5, 2.5]
    assert again.childByName("Flow").type() == "Zone_t"  # a link to a link leads to the final target


@pytest.mark.skipif(not shutil.which("cgnslist"), reason="cgnslist (Debian package cgns-convert) is missing")
def test_cgnslist_shows_our_links_as_links(linked_files):
    out = subprocess.run(["cgnslist", str(linked_files)], capture_output=True, text=True, check=True).stdout
    assert "Grid  -> /Base/Zone @ ../mesh/grid.cgns" in out
    assert "SamePressure  -> /Base/Flow/Pressure" in out


def tree_with_link(name, file, path):
    top = core.Node("Base", "CGNSBase_t")
    node_with(np.arange(3), "values").attachTo(top)
    link = core.Node(name)
    link.setLink(file, path)
    link.attachTo(top)
    return top


BROKEN = {
    "missing_file": (("nowhere.cgns", "/Base/values"), 'node "/Base/broken": broken link: the link to "/Base/values" in "nowhere.cgns" leads nowhere'),
    "missing_path": (("", "/Base/absent"), 'node "/Base/broken": broken link: the link to "/Base/absent" within the file leads nowhere'),
    "cycle_to_itself": (("", "/Base/broken"), 'node "/Base/broken": the link to "/Base/broken" within the file leads to an ancestor'),
    "cycle_through_an_ancestor": (("", "/Base"), 'node "/Base/broken": the link to "/Base" within the file leads to an ancestor'),
}


@pytest.mark.parametrize("case", BROKEN)
def test_broken_and_cyclic_links_name_the_link_and_its_target(tmp_path, case):
    (file, path), message = BROKEN[case]
    target = tmp_path / "broken.cgns"
    core.io.write_node(str(target), tree_with_link("broken", file, path))
    with pytest.raises(RuntimeError) as error:
        core.io.read(str(target))
    assert str(error.value).startswith(f'cannot read CGNS file "{target}": ')
    assert message in str(error.value)
    # Nothing is lost: read without following, the rest of the tree is there with the link.
    tree = core.io.read(str(target), follow_links=False)
    assert array_of(tree.childByName("values")).tolist() == [0, 1, 2]
    assert tree.childByName("broken").link() == (file, path)


def test_a_cycle_between_two_files(tmp_path):
    core.io.write_node(str(tmp_path / "a.cgns"), tree_with_link("toB", "b.cgns", "/Base/toA"))
    core.io.write_node(str(tmp_path / "b.cgns"), tree_with_link("toA", "a.cgns", "/Base/toB"))
    with pytest.raises(RuntimeError, match='the link to "/Base/toB" in "a.cgns" leads back to itself'):
        core.io.read(str(tmp_path / "a.cgns"))


def test_link_targets_cgns_cannot_hold_are_refused(tmp_path):
    for file, path, message in [("f.cgns", "", "path is empty"), ("x" * 1025, "/a", "longer than CGNS allows")]:
        node = core.Node("n")
        if path:
            node.setLink(file, path)
            with pytest.raises(ValueError, match=message):
                core.io.write_node(str(tmp_path / "x.cgns"), node)
        else:
            with pytest.raises(ValueError, match="needs a target path"):
                node.setLink(file, path)


def test_links_are_listed_without_reading_any_data(linked_files):
    """Listing a large file's links reads none of its data: a " data" that no reader could load is
    no obstacle to listing."""
    h5py = pytest.importorskip("h5py")
    with h5py.File(linked_files, "r+") as file:
        del file["Base/Flow/Pressure/ data"]
        file["Base/Flow/Pressure"].create_dataset(" data", data=np.arange(2, dtype=np.int64))  # contradicts R8
    with pytest.raises(core.io.FormatError, match='its data type is R8 but its " data" holds 64-bit signed'):
        core.io.read(linked_files, follow_links=False)
    assert [link[0] for link in core.io.links(linked_files)] == ["/Base/Grid", "/Base/SamePressure"]
