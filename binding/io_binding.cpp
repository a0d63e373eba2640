// core.io: writing a node tree to a CGNS file and reading one back.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "data_on_disk.h"
#include "node.h"
#include "io.h"
#include "quoted.h"
#include "io_parallel.h"
#include "text.h"
#include "typed_arguments.h"

namespace py = pybind11;
using namespace core;

namespace {
// A file name given as str, bytes or os.PathLike, as Python's own file functions take it: a str is
// encoded as os.fsencode does (undecodable bytes that os.listdir gave as surrogates come back as
// they were); a str that has no such form raises UnicodeEncodeError.
std::string fileName(const py::object& filename) {
    py::bytes encoded = py::module_::import("os").attr("fsencode")(filename);
    return encoded;
}

// core.io.FileError: an OSError (its errno picks the subclass, as for OSError itself) that is also a
// RuntimeError, so that one except clause catches every failure of core.io on a file.
py::object fileErrorBase() {
    static py::handle base = [] {
        py::dict namespace_;
        namespace_["__module__"] = "core.io";
        namespace_["__doc__"] =
            "A failure of the system on a file or folder (not found, no permission, a folder, a FIFO, a full "
            "disk, ...): an OSError of the subclass its errno picks, carrying errno and the path concerned "
            "(filename); also a RuntimeError, like every failure of core.io on a file.";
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

// An mpi4py intracommunicator as the core takes it, through its Fortran handle. Everything is
// checked before MPI is called at all: py2f() itself aborts the process when MPI is not running,
// and any other handle (a datatype's, an operation's, a group's) would be taken as some other
// communicator or crash in MPI. mpi4py is not imported here, which would initialise MPI: a comm
// given while mpi4py.MPI is not loaded cannot be one of its communicators. `what` begins each
// message: the call and its file.
io::Communicator communicatorOf(const py::object& comm, const std::string& what) {
    const py::handle type = py::type::handle_of(comm);
    const std::string module = py::str(type.attr("__module__")).cast<std::string>();
    const std::string given =
        (module == "builtins" ? "" : module + ".") + py::str(type.attr("__qualname__")).cast<std::string>();
    const py::dict modules = py::module_::import("sys").attr("modules");
    const bool loaded = modules.contains("mpi4py.MPI");
    const py::object mpi = loaded ? py::reinterpret_borrow<py::object>(modules["mpi4py.MPI"]) : py::none();
    if (!loaded || !py::isinstance(comm, mpi.attr("Comm")))
        throw py::type_error(what + "comm must be an mpi4py communicator (mpi4py.MPI.Intracomm), not " + given);
    if (!mpi.attr("Is_initialized")().cast<bool>() || mpi.attr("Is_finalized")().cast<bool>())
        throw std::invalid_argument(what + "comm cannot be used: MPI is not initialised (or already finalised)");
    if (!py::bool_(comm))  // compares the handle with MPI_COMM_NULL, no MPI call
        throw std::invalid_argument(what + "comm is a null communicator (mpi4py.MPI.COMM_NULL or a freed one)");
    if (!py::isinstance(comm, mpi.attr("Intracomm")))
        throw py::type_error(what + "comm must be an intracommunicator (mpi4py.MPI.Intracomm), not " + given +
                             ": the ranks of one group write or read one file");
    const int handle = comm.attr("py2f")().cast<int>();
    if (handle < 0) throw std::invalid_argument(what + "comm is not a valid communicator (its handle is " +
                                                std::to_string(handle) + ")");
    return io::Communicator{handle};
}

// A node path given as str (encoded as the core's names are) or bytes.
std::string pathOf(const py::handle& path) {
    if (py::isinstance<py::str>(path)) return path.attr("encode")("utf-8", "surrogateescape").cast<std::string>();
    if (py::isinstance<py::bytes>(path)) return path.cast<std::string>();
    throw py::type_error("a key of blocks must be a node path (str or bytes)");
}

// One tuple of non-negative integers, one per axis.
std::vector<uint64_t> axesOf(const py::handle& values, const std::string& path, const char* what) {
    std::vector<uint64_t> result;
    for (const py::handle item : py::iter(values)) {
        PyObject* index = PyNumber_Index(item.ptr());  // what operator.index() takes: no floats
        if (!index) {
            PyErr_Clear();
            throw py::type_error("the block of " + quoted(path) + ": " + what + " must hold integers");
        }
        const auto value = py::reinterpret_steal<py::int_>(index).cast<long long>();
        if (value < 0)
            throw std::invalid_argument("the block of " + quoted(path) + ": " + what + " holds the negative value " +
                                        std::to_string(value));
        result.push_back(static_cast<uint64_t>(value));
    }
    return result;
}

// blocks: {path: (first, second)}, each a tuple of integers per axis; each path as `keyOf` gives it.
template <typename Block, typename KeyOf>
std::map<std::string, Block> blocksOf(const py::object& blocks, const char* first, const char* second, KeyOf&& keyOf) {
    std::map<std::string, Block> result;
    if (blocks.is_none()) return result;
    if (!py::isinstance<py::dict>(blocks)) throw py::type_error("blocks must be a dict of node path -> (" +
                                                                std::string(first) + ", " + second + ")");
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(blocks)) {
        const std::string path = pathOf(key);
        const py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(value));
        if (pair.size() != 2)
            throw std::invalid_argument("the block of " + quoted(path) + " must be a pair (" + first + ", " + second + ")");
        result[keyOf(path)] = Block{axesOf(pair[0], path, first), axesOf(pair[1], path, second)};
    }
    return result;
}

// core.io.Progress, the one argument of a progress callback: a named tuple, made once.
py::object progressType() {
    static py::handle type = [] {
        py::object made = py::module_::import("collections")
                              .attr("namedtuple")("Progress", py::make_tuple("bytes_done", "bytes_total", "nodes_done",
                                                                             "nodes_total"),
                                                  py::arg("module") = "core.io");
        made.attr("__doc__") =
            "How far core.io.read or core.io.write_node has come: bytes of data (as stored in the file) and nodes, "
            "done and in total. A write knows its totals from the start; a read counts what it has found so far, "
            "and its totals are final once every node is known (its large arrays are read last). The last call "
            "gives the totals.";
        return made.release();
    }();
    return py::reinterpret_borrow<py::object>(type);
}

// The progress argument of read and write_node: None, or a callable taking a core.io.Progress.
core::io::ProgressCallback progressOf(const py::object& progress) {
    if (progress.is_none()) return {};
    if (!PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be a callable taking a core.io.Progress, not " +
                             py::str(py::type::handle_of(progress).attr("__name__")).cast<std::string>());
    return [progress, type = progressType()](const core::io::IoProgress& now) {
        progress(type(now.bytesDone, now.bytesTotal, now.nodesDone, now.nodesTotal));
    };
}

// Progress is reported by serial io only: the ranks of a comm would each call their own callback.
void refuseProgressWithComm(const py::object& progress) {
    if (!progress.is_none()) throw std::invalid_argument("progress is reported by serial io only, without comm");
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
    // OSError like every failure on a file, and a RuntimeError like every failure of core.io.
    static py::object formatError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "core.io.FormatError",
        "A file that is not a CGNS/HDF5 file, is damaged, or holds a broken link or a cycle of links; the message "
        "names the file and the node path.",
        py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_RuntimeError)).ptr(), nullptr));
    io.attr("FormatError") = formatError;
    io.attr("Progress") = progressType();
    io.attr("CGNSWarning") = core::io::warningClass(core::io::Warning::Cgns);
    io.attr("LinkWarning") = core::io::warningClass(core::io::Warning::Link);
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const core::io::FileFormatError& error) {
            PyErr_SetObject(formatError.ptr(), readableText(error.what()).ptr());
        } catch (const core::io::FileSystemError& error) {
            raiseFileError(error);
        }
    });
    io.def(
        "write_node",
        [](const FileNameArgument& filename, std::shared_ptr<Node> node, const CommArgument& comm,
           const BlocksArgument& blocks, const ProgressArgument& progress) {
            if (comm.is_none()) {
                if (!blocks.is_none()) throw std::invalid_argument("blocks are written by the ranks of a comm: pass comm");
                core::io::write_node(fileName(filename), std::move(node), progressOf(progress));
                return;
            }
            refuseProgressWithComm(progress);
            const std::string name = fileName(filename);
            core::io::write_node(name, std::move(node), communicatorOf(comm, "cannot write CGNS file " + quoted(name) + ": "),
                             blocksOf<core::io::WriteBlock>(blocks, "start", "global_shape", [](std::string path) { return path; }));
        },
        py::arg("filename"), py::arg("node"), py::arg("comm") = py::none(), py::arg("blocks") = py::none(),
        py::arg("progress") = py::none(),
        "Write node and the tree below it to a CGNS/HDF5 file.\n\n"
        "filename is a str, bytes or os.PathLike. The file is replaced only once the new one is complete. Only a "
        "regular file the caller may write is replaced: a symbolic link is followed to the file it names (a "
        "dangling one creates that file), the replaced file's mode is kept, and its owner and group where the "
        "caller may set them. A folder, FIFO, socket or device, a file the caller may not write, and a file with "
        "several hard links are refused. Names or data CGNS cannot hold exactly raise ValueError or TypeError; "
        "failures of the system raise core.io.FileError, an OSError of the errno's subclass (PermissionError, "
        "IsADirectoryError, ...) with errno and filename, also a RuntimeError; the previous file then stays as it "
        "was.\n\n"
        "With comm (an mpi4py communicator) every rank of it calls write_node with a tree of the same structure, "
        "and they write one file together. blocks maps a node, named by its Node.path(), to (start, global_shape): "
        "the node's array on this rank is its block of the global array. Blocks must neither overlap nor leave a "
        "gap; data not in blocks must be equal on every rank and is written once. When any rank's input or file "
        "fails, every rank raises the same error, naming the failing ranks."
        "\n\n"
        "The write runs without the GIL and stops, replacing nothing, when Ctrl-C's KeyboardInterrupt is raised. "
        "progress, a callable, is called with a core.io.Progress at most every 0.1 s and once at the end, before "
        "the file is replaced (an exception it raises stops the write); serial io only.");
    io.def(
        "read",
        [](const FileNameArgument& filename, bool followLinks, std::optional<uint64_t> threshold,
           const CommArgument& comm, const BlocksArgument& blocks, const ProgressArgument& progress) {
            if (comm.is_none()) {
                if (!blocks.is_none()) throw std::invalid_argument("blocks are read by the ranks of a comm: pass comm");
                return core::io::read(fileName(filename), followLinks, threshold.value_or(UINT64_MAX),
                                      progressOf(progress));
            }
            refuseProgressWithComm(progress);
            const std::string name = fileName(filename);
            return core::io::read(name, communicatorOf(comm, "cannot read CGNS file " + quoted(name) + ": "),
                              blocksOf<core::io::ReadBlock>(blocks, "start", "count",
                                                            [&](const std::string& key) { return core::io::blockPathInFile(name, key); }),
                              followLinks,
                              threshold.value_or(UINT64_MAX));
        },
        py::arg("filename"), py::arg("follow_links") = true, py::arg("threshold") = py::none(),
        py::arg("comm") = py::none(), py::arg("blocks") = py::none(), py::arg("progress") = py::none(),
        "Read a CGNS/HDF5 file into a tree of nodes and return its top node.\n\n"
        "filename is a str, bytes or os.PathLike. The top node is the node write_node wrote, or, for any other "
        "file, a CGNSTree_t node named after the file holding every top-level node: tree['Base/Zone'] then finds "
        "the node at '/Base/Zone' in the file. Links are followed (a relative file name is taken from the linking "
        "file's folder): such a node holds the target's content and node.link() gives (file, path). With "
        "follow_links=False each link is a Link_t node holding only its link. With a threshold (bytes), every "
        "numeric array larger than it stays in the file as a core.DataOnDisk (text, and data widened when "
        "written, is always loaded). A file that is not CGNS, is damaged or has a broken link or a cycle of "
        "links raises core.io.FormatError naming the file and the node path; a failure of the system raises "
        "core.io.FileError, an OSError of the errno's subclass (FileNotFoundError, PermissionError, ...).\n\n"
        "With comm (an mpi4py communicator) every rank reads the file together with collective calls. blocks maps "
        "a node to (start, count): that node then holds only this rank's block. A node is named by its path in "
        "the file ('Base/Zone/Data' or '/Base/Zone/Data') or by the Node.path() it has in the tree read, which "
        "for a CGNSTree_t top node begins with the file's name. Every rank names the same nodes.\n\n"
        "The read runs without the GIL and stops when Ctrl-C's KeyboardInterrupt is raised. progress, a callable, "
        "is called with a core.io.Progress at most every 0.1 s and once at the end; serial io only.");
    io.def(
        "links",
        [](const FileNameArgument& filename) {
            std::vector<std::tuple<Text, Text, Text>> result;
            for (const core::io::LinkEntry& link : core::io::links(fileName(filename)))
                result.emplace_back(Text{link.where}, Text{link.file}, Text{link.path});
            return result;
        },
        py::arg("filename"),
        "The links of a CGNS file, in file order, without following them.\n\n"
        "Each is (where, file, path): where is the link's node path in the file (tree[where] finds its node in the "
        "tree read), file is empty for a link within the file.");
}
