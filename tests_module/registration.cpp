// The builtin functions of the routines that take nothing or one bool, and their one call entry.
#include "registration.h"

#include <cxxabi.h>

#include <deque>
#include <string>

namespace py = pybind11;

namespace registration {

namespace {

// What a routine's function holds as its __self__ capsule. Never freed: the functions live as long
// as the interpreter keeps the extension, which is to its end.
struct Routine {
    std::string name;
    std::string doc;  // pybind11's signature line, which the stubs and help() read
    void (*plain)() = nullptr;
    void (*withFlag)(bool) = nullptr;
    PyMethodDef method{};
};

std::deque<Routine>& routines() {
    // A deque never moves what it holds; never destroyed, so no function outlives its record, even
    // one the interpreter still holds while the process exits.
    static auto* all = new std::deque<Routine>();
    return *all;
}

// pybind11's own function for the routine, for the calls that need its conversions or its errors.
PyObject* callThroughPybind11(const Routine& routine, PyObject* args, PyObject* kwargs) {
    try {
        py::cpp_function function = routine.plain ? py::cpp_function(routine.plain, py::name(routine.name.c_str()))
                                                  : py::cpp_function(routine.withFlag, py::name(routine.name.c_str()));
        return PyObject_Call(function.ptr(), args, kwargs);
    } catch (py::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}

PyObject* callRoutine(PyObject* self, PyObject* args, PyObject* kwargs) {
    const auto& routine = *static_cast<const Routine*>(PyCapsule_GetPointer(self, nullptr));
    const bool noKeywords = kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    PyObject* flag = count == 1 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    const bool direct = noKeywords && (routine.plain ? count == 0 : flag == Py_True || flag == Py_False);
    if (!direct) return callThroughPybind11(routine, args, kwargs);
    // As pybind11's dispatcher does: temporaries of conversions inside the routine live until it
    // returns; a pending Python error is raised as it is, anything else goes through the module's and
    // pybind11's translators (which add the line of a failed check).
    py::detail::loader_life_support temporaries;
    try {
        if (routine.plain) routine.plain();
        else routine.withFlag(flag == Py_True);
    } catch (py::error_already_set& error) {
        error.restore();
        return nullptr;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
    Py_RETURN_NONE;
}

void addRoutine(py::module_& module, const py::object& moduleName, Routine&& described) {
    Routine& routine = routines().emplace_back(std::move(described));
    routine.method = {routine.name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&callRoutine)),
                      METH_VARARGS | METH_KEYWORDS, routine.doc.c_str()};
    py::capsule self(static_cast<void*>(&routine));
    py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&routine.method, self.ptr(), moduleName.ptr()));
    if (!function) throw py::error_already_set();
    module.add_object(routine.name.c_str(), function, true);
}

}  // namespace

Submodule& Submodule::def(const char* name, void (*routine)()) {
    addRoutine(_module, _name, Routine{name, std::string(name) + "() -> None\n", routine, nullptr});
    return *this;
}

Submodule& Submodule::def(const char* name, void (*routine)(bool)) {
    addRoutine(_module, _name, Routine{name, std::string(name) + "(arg0: bool) -> None\n", nullptr, routine});
    return *this;
}

}  // namespace registration
