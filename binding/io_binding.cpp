// core.io: writing a node tree to a CGNS file and reading one back.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>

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
            "A file or folder that write_node may not or cannot change: an OSError carrying the system's errno "
            "and the path concerned (filename); also a RuntimeError.";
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

void raiseFileError(const io::FileError& error) {
    py::object path = py::module_::import("os").attr("fsdecode")(py::bytes(error.path()));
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
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const ::io::FileError& error) {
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
        "socket or device, a file the caller may not write, and a file with several hard links are refused "
        "with core.io.FileError, an OSError (IsADirectoryError, FileExistsError, PermissionError, ... by errno) "
        "naming the path that is also a RuntimeError. Names or data CGNS cannot hold exactly raise ValueError; "
        "errors of the CGNS library raise RuntimeError.");
    io.def(
        "read", [](const py::object& filename) { return ::io::read(fileName(filename)); }, py::arg("filename"),
        "Read a CGNS file (filename: str, bytes or os.PathLike): the node written by write_node, or a CGNSTree_t "
        "node named after the file holding every top-level node. Errors raise RuntimeError naming the file.");
}
