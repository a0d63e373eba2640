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
#include "text.h"

namespace py = pybind11;

namespace {
// A file name given as str, bytes or os.PathLike, as Python's own file functions take it: a str is
// encoded as os.fsencode does (undecodable bytes that os.listdir gave as surrogates come back as
// they were); a str that has no such form raises UnicodeEncodeError.
std::string fileName(const py::object& filename) {
    py::bytes encoded = py::module_::import("os").attr("fsencode")(filename);
    return encoded;
}

// core.io.FileError: an OSError (its errno picks the subclass, as for OSError itself) that is also a
// RuntimeError, which write_node raised for every file error before it told them apart.
py::object fileErrorBase() {
    static py::handle base = [] {
        py::dict namespace_;
        namespace_["__module__"] = "core.io";
        namespace_["__doc__"] =
            "A failure of the system on a file or folder (not found, no permission, a folder, a FIFO, a full "
            "disk, ...): an OSError of the subclass its errno picks, carrying errno and the path concerned "
            "(filename); also a RuntimeError, as every file error of core.io was before.";
        py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
        return type("FileError", py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_RuntimeError)), namespace_)
            .release();
    }();
    return py::reinterpret_borrow<py::object>(base);
}

// The FileError class of one OSError subclass (PermissionError, IsADirectoryError, ...), made once.
py::object fileErrorFor(const py::handle& osErrorKind) {
    static py::handle classes = py::dict().release();  // kept for the process's life
    py::dict byKind = py::reinterpret_borrow<py::dict>(classes);
    py::object base = fileErrorBase();
    if (osErrorKind.is(py::handle(PyExc_OSError))) return base;
    if (byKind.contains(osErrorKind)) return byKind[osErrorKind];
    py::dict namespace_;
    namespace_["__module__"] = "core.io";
    namespace_["__doc__"] = base.attr("__doc__");
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object made = type(osErrorKind.attr("__name__"), py::make_tuple(osErrorKind, base), namespace_);
    byKind[osErrorKind] = made;
    return made;
}

void raiseFileError(const io::FileSystemError& error) {
    py::object path = py::module_::import("os").attr("fsdecode")(py::bytes(error.filename()));
    py::str message = readableText(error.what());
    // OSError itself picks the subclass of the error number.
    py::object plain = py::reinterpret_borrow<py::object>(PyExc_OSError)(error.error(), message, path);
    py::object kind = fileErrorFor(py::type::handle_of(plain));
    py::object raised = kind(error.error(), message, path);
    PyErr_SetObject(kind.ptr(), raised.ptr());
}
}  // namespace

void bindIo(py::module_& m) {
    auto io = m.def_submodule("io", "CGNS/HDF5 files: write a node tree, read one back.");
    io.attr("FileError") = fileErrorBase();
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
            PyErr_SetObject(formatError.ptr(), readableText(error.what()).ptr());
        } catch (const ::io::FileSystemError& error) {
            raiseFileError(error);
        }
    });
    io.def(
        "write_node",
        [](const py::object& filename, std::shared_ptr<Node> node) { ::io::write_node(fileName(filename), std::move(node)); },
        py::arg("filename"), py::arg("node"),
        "Write the tree below node (node included) to a CGNS/HDF5 file (filename: str, bytes or os.PathLike), "
        "replacing the file only once the new one is complete. Only a regular file the caller may write is "
        "replaced: a symbolic link is followed to the file it names (a dangling one creates that file), the "
        "replaced file's mode is kept, and its owner and group where the caller may set them. A folder, FIFO, "
        "socket or device, a file the caller may not write, and a file with several hard links are refused. "
        "Names or data CGNS cannot hold exactly raise ValueError or TypeError; failures of the system raise "
        "core.io.FileError, an OSError of the errno's subclass (PermissionError, IsADirectoryError, ...) with "
        "errno and filename, also a RuntimeError; the previous file then stays as it was.");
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
        "Read a CGNS file (filename: str, bytes or os.PathLike): the node written by write_node, or a CGNSTree_t node "
        "named after the file holding every top-level node. Links are followed (a relative file name is taken "
        "from the linking file's folder): such a node holds the target's content and node.link() gives "
        "(file, path). With follow_links=False each link is a Link_t node holding only its link. With a threshold (bytes), "
        "every numeric array larger than it stays in the file as a core.DataOnDisk (text, and data widened when "
        "written, is always loaded). Errors raise "
        "core.io.FormatError naming the file and the node path for a file that is not CGNS, is damaged or has a "
        "broken link or a cycle of links, and core.io.FileError, an OSError of the errno's subclass "
        "(FileNotFoundError, PermissionError, ...), for a failure of the system.");
    io.def(
        "links",
        [](const py::object& filename) {
            py::list result;
            for (const ::io::LinkEntry& link : ::io::links(fileName(filename)))
                result.append(py::make_tuple(Text{link.where}, Text{link.file}, Text{link.path}));
            return result;
        },
        py::arg("filename"),
        "The links of a CGNS file, in file order, without following them: a list of (where, file, path), where "
        "being the link's node path in the file and file empty for a link within the file.");
}
