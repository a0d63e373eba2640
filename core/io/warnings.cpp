/*
 * Turns a warning kind and a UTF-8 message into a Python warning whose class derives from
 * UserWarning; both functions call the Python C API, so the caller must hold the GIL.
 */
#include "io/warnings.h"

#include <pybind11/pybind11.h>

namespace core {

namespace py = pybind11;

namespace io {

// The first call makes both classes, whichever kind is asked for; a handle owns no reference, so
// nothing releases them at exit.
py::handle warningClass(Warning kind) {
    // Made once and kept for the process's life, as Python's own warning classes are.
    static const py::handle cgns = PyErr_NewExceptionWithDoc(
        "core.io.CGNSWarning",
        "A tree that core.io writes as it is, but that CGNS tools will refuse or misread (the message says "
        "what to change); the data is never converted in its place.",
        PyExc_UserWarning, nullptr);
    static const py::handle link = PyErr_NewExceptionWithDoc(
        "core.io.LinkWarning",
        "A link written as it is, which will not lead where it led from the file it was read from (a relative "
        "link written into another folder); links are never rewritten.",
        PyExc_UserWarning, nullptr);
    const py::handle made = kind == Warning::Cgns ? cgns : link;
    if (!made) throw py::error_already_set();
    return made;
}

}  // namespace io

namespace io::warnings {

void warn(io::Warning kind, const std::string& message) {
    // Strict decoding would raise UnicodeDecodeError in place of the warning; here a stray byte
    // 0xff becomes the four characters \xff.
    const py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace"));
    if (!text) throw py::error_already_set();
    // C++ adds no Python frame, so level 2 names the caller of the Python function that entered
    // the core.
    py::module_::import("warnings").attr("warn")(text, io::warningClass(kind), 2);
}

}  // namespace io::warnings

}  // namespace core
