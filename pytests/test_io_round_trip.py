"""A CGNS file read and written back without a change is the same file: files written by the CGNS
library itself (tools/cgns_corpus.py) and other programs' sample files go through
write_node(copy, read(source)), and the copy must list, hold and link as the source does."""
import collections
import shutil
import subprocess

import pytest

import cgns_corpus
import core
from test_io import SAMPLE_FILES, needs_cgns_tools, sample

h5py = pytest.importorskip("h5py")


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    why = cgns_corpus.missing()
    if why:
        pytest.skip(f"the corpus cannot be written here: {why}")
    return cgns_corpus.write_corpus(tmp_path_factory.mktemp("corpus"))


FILES = [f"corpus/{name}" for name in cgns_corpus.FILES] + [f"sample/{name}" for name in SAMPLE_FILES]


def source_and_copy(case, corpus, tmp_path):
    """The source file and where its copy goes: beside it, so that relative links lead where they did."""
    kind, name = case.split("/")
    if kind == "sample":
        return sample(name), tmp_path / name
    folder = tmp_path / "corpus"
    shutil.copytree(corpus[0].parent, folder)
    return folder / name, folder / f"copy_of_{name}"


def listing(path):
    """cgnslist -a: each node's name, label, data type and dimensions, links as links, in file order."""
    out = subprocess.run(["cgnslist", "-a", str(path)], capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def datasets(path):
    """Every " data" dataset by path: shape, HDF5 type class and size, and its bytes."""
    found = {}

    def visit(name, item):
        if isinstance(item, h5py.Dataset) and name.endswith("/ data"):
            stored = item.id.get_type()
            found[name] = (item.shape, stored.get_class(), stored.get_size(), item[()].tobytes())

    with h5py.File(path, "r") as file:
        file.visititems(visit)
    return found


def hdf5_links(path):
    """Every link node's HDF5 link by path: soft (its path) or external (its file and path)."""
    found = {}

    def visit(name, item):
        if isinstance(item, h5py.Group) and " link" in item:
            link = item.get(" link", getlink=True)
            found[name] = (type(link).__name__, getattr(link, "filename", ""), link.path)

    with h5py.File(path, "r") as file:
        file.visititems(visit)
    return found


def problems(path):
    """What cgnscheck says is wrong (its errors and warnings), the file's own name left out."""
    check = subprocess.run(["cgnscheck", str(path)], capture_output=True, text=True)
    said = (check.stdout + check.stderr).replace(str(path), "FILE")
    return collections.Counter(line for line in said.splitlines() if "ERROR" in line or "WARNING" in line)


@needs_cgns_tools
@pytest.mark.parametrize("case", FILES)
def test_a_file_read_and_written_back_is_the_same_file(case, corpus, tmp_path):
    source, copy = source_and_copy(case, corpus, tmp_path)
    core.io.write_node(copy, core.io.read(source))
    assert listing(copy)[1:] == listing(source)[1:]  # the first line names the root, the same in both
    assert datasets(copy) == datasets(source)
    assert hdf5_links(copy) == hdf5_links(source)
    assert core.io.links(copy) == core.io.links(source)
    assert not problems(copy) - problems(source)


def test_the_corpus_holds_what_the_round_trip_must_keep(corpus):
    """The corpus covers every data type the library writes, texts of ranks 1 to 3 with and without
    padding, zero-size arrays, links of both kinds and an unsorted order (so that the round trip
    above sees them all)."""
    lines = "\n".join(listing(corpus[0]))
    for cgns_type in ("MT", "I4", "I8", "U4", "U8", "R4", "R8", "C1", "B1"):
        assert f" {cgns_type} (" in lines, cgns_type
    for text in ("C1 (32) ", "C1 (32,1) ", "C1 (4,3) ", "C1 (4,2,2) ", "C1 (32,2) ", "R8 (0) ", "C1 (8,0) "):
        assert text in lines, text
    assert core.io.links(corpus[0]) == [("/Base/Links/Internal", "", "/Base/Zone/GridCoordinates"),
                                         ("/Base/Links/External", "linked.cgns", "/Base/Data")]
    assert lines.index("+-zeta ") < lines.index("+-Alpha ") < lines.index("+-_first ")
