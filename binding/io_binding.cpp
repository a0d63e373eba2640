// core.io: writing a node tree to a CGNS file and reading one back.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "Node.h"
#include "io.h"

namespace py = pybind11;

namespace {
// A file name given as str or os.PathLike, as Python's own file functions take it.
std::string fileName(const py::object& filename) {
    py::object path = py::module_::import("os").attr("fspath")(filename);
    if (py::isinstance<py::bytes>(path)) return path.cast<std::string>();
    return py::str(path).cast<std::string>();
}
}  // namespace

void bindIo(py::module_& m) {
    auto io = m.def_submodule("io", "CGNS/HDF5 files: write a node tree, read one back.");
    io.def(
        "write_node",
        [](const py::object& filename, std::shared_ptr<Node> node) { ::io::write_node(fileName(filename), std::move(node)); },
        py::arg("filename"), py::arg("node"),
        "Write the tree below node (node included) to a CGNS/HDF5 file (filename: str or os.PathLike), "
        "replacing the file only once the new one is complete. Names or data CGNS cannot hold exactly raise "
        "ValueError; file errors raise RuntimeError.");
    io.def(
        "read", [](const py::object& filename) { return ::io::read(fileName(filename)); }, py::arg("filename"),
        "Read a CGNS file (filename: str or os.PathLike): the node written by write_node, or a CGNSTree_t node "
        "named after the file holding every top-level node. Errors raise RuntimeError naming the file.");
}
