// The package's binding module `core`: the Python types Node and Array, and core.io.
#include <pybind11/pybind11.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "core.h"
#include "text.h"

namespace py = pybind11;
using namespace core;

void bindArray(py::module_& m);
// Comparison, element access and arithmetic of the Array type, added after bindArray made it.
void bindArrayBehaviour(py::module_& m);
void bindNode(py::module_& m);
void bindDataOnDisk(py::module_& m);
void bindIo(py::module_& m);

namespace {
// The Python exception pybind11 gives each standard exception.
PyObject* pythonTypeOf(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return PyExc_MemoryError;
    if (dynamic_cast<const std::out_of_range*>(&error)) return PyExc_IndexError;
    if (dynamic_cast<const std::overflow_error*>(&error)) return PyExc_OverflowError;
    if (dynamic_cast<const std::invalid_argument*>(&error) || dynamic_cast<const std::domain_error*>(&error) ||
        dynamic_cast<const std::length_error*>(&error) || dynamic_cast<const std::range_error*>(&error))
        return PyExc_ValueError;
    return PyExc_RuntimeError;
}

// The core's messages name nodes and files by their bytes, which need not be UTF-8 (Latin-1 names
// of other tools). pybind11 decodes a message strictly, and one that fails to decode turns the error
// into a UnicodeDecodeError; such a message shows those bytes as \xNN and the error keeps its type.
void translateUndecodableMessages(std::exception_ptr thrown) {
    try {
        if (thrown) std::rethrow_exception(thrown);
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const py::error_already_set&) {
        throw;
    } catch (const std::exception& error) {
        const char* message = error.what();
        PyObject* strict = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), nullptr);
        if (strict) {
            Py_DECREF(strict);
            throw;  // pybind11's own translation
        }
        PyErr_Clear();
        PyErr_SetObject(pythonTypeOf(error), readableText(message).ptr());
    }
}
}  // namespace

PYBIND11_MODULE(core, m) {
    m.doc() =
        "The tree-data core: Array, a typed n-dimensional array wrapping a numpy array without copying it "
        "(factories in core.arrayfactory); Node, a named and typed tree node with searches below it; and "
        "core.io, which writes a node tree to a CGNS/HDF5 file and reads one back.";
    ensureFactoryInitialized();
    py::register_exception_translator(&translateUndecodableMessages);
    bindArray(m);
    bindArrayBehaviour(m);
    bindDataOnDisk(m);
    bindNode(m);
    bindIo(m);
}
