// core.io: writing a node tree to a CGNS file and reading one back.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "DataOnDisk.h"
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
    // core.io.FormatError: a file that is not CGNS/HDF5, is damaged, or has a broken link. An
    // OSError like every failure on a file, and a RuntimeError as these errors were before.
    static py::object formatError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "core.io.FormatError",
        "A file that is not a CGNS/HDF5 file, is damaged, or holds a broken link or a cycle of links; the message "
        "names the file and the node path.",
        py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_RuntimeError)).ptr(), nullptr));
    io.attr("FormatError") = formatError;
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const ::io::FileFormatError& error) {
            PyErr_SetString(formatError.ptr(), error.what());
        } catch (const ::io::FileSystemError& error) {
            // OSError(errno, message, filename) becomes the subclass of the error number.
            py::object filename = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeFSDefaultAndSize(error.filename().data(), static_cast<Py_ssize_t>(error.filename().size())));
            if (!filename) {
                PyErr_Clear();
                filename = py::bytes(error.filename());
            }
            PyErr_SetObject(PyExc_OSError, py::make_tuple(error.error(), error.what(), filename).ptr());
        }
    });
    io.def(
        "write_node",
        [](const py::object& filename, std::shared_ptr<Node> node) { ::io::write_node(fileName(filename), std::move(node)); },
        py::arg("filename"), py::arg("node"),
        "Write the tree below node (node included) to a CGNS/HDF5 file (filename: str or os.PathLike), "
        "replacing the file only once the new one is complete. Names or data CGNS cannot hold exactly raise "
        "ValueError or TypeError; failures of the system raise the matching OSError (PermissionError, "
        "IsADirectoryError, ...) with errno and filename; the previous file then stays as it was.");
    py::class_<DataOnDisk>(m, "DataOnDisk",
                           "A node's array left in its CGNS file by core.io.read(..., threshold=...): it knows its "
                           "file, its node path there, dtype and shape, and loads whole or as a block on demand. "
                           "Writing a tree that holds it copies it from its file in bounded blocks.")
        .def("file", &DataOnDisk::file)
        .def("path", &DataOnDisk::path)
        .def("dtype", [](const DataOnDisk& data) { return py::dtype(data.dtype()); })
        .def("shape", [](const DataOnDisk& data) {
            py::tuple shape(data.shape().size());
            for (size_t d = 0; d < data.shape().size(); ++d) shape[d] = data.shape()[d];
            return shape;
        })
        .def("load", &DataOnDisk::load, "The whole array as a core.Array, Fortran-ordered as it is stored.")
        .def("loadBlock", &DataOnDisk::loadBlock, py::arg("start"), py::arg("count"),
             py::arg("step") = std::vector<uint64_t>{},
             "The items start[d], start[d] + step[d], ... (count[d] of them) of each axis, as a core.Array.")
        .def("__repr__", [](const DataOnDisk& data) {
            return "<core.DataOnDisk " + data.dtype() + " " + std::to_string(data.bytes()) + " bytes at '" +
                   data.path() + "' in '" + data.file() + "'>";
        });
    io.def(
        "read",
        [](const py::object& filename, bool followLinks, std::optional<uint64_t> threshold) {
            return ::io::read(fileName(filename), followLinks, threshold.value_or(UINT64_MAX));
        },
        py::arg("filename"), py::arg("follow_links") = true, py::arg("threshold") = py::none(),
        "Read a CGNS file (filename: str or os.PathLike): the node written by write_node, or a CGNSTree_t node "
        "named after the file holding every top-level node. Links are followed (a relative file name is taken "
        "from the linking file's folder): such a node holds the target's content and node.link() gives "
        "(file, path). With follow_links=False each link is a Link_t node holding only its link. With a threshold (bytes), "
        "every numeric array larger than it stays in the file as a core.DataOnDisk (text, and data widened when "
        "written, is always loaded). Errors raise "
        "core.io.FormatError naming the file and the node path for a file that is not CGNS, is damaged or has a "
        "broken link or a cycle of links, and the matching OSError (FileNotFoundError, PermissionError, ...) for "
        "a failure of the system.");
    io.def(
        "links",
        [](const py::object& filename) {
            py::list result;
            for (const ::io::LinkEntry& link : ::io::links(fileName(filename)))
                result.append(py::make_tuple(link.where, link.file, link.path));
            return result;
        },
        py::arg("filename"),
        "The links of a CGNS file, in file order, without following them: a list of (where, file, path), where "
        "being the link's node path in the file and file empty for a link within the file.");
}
