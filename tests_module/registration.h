#pragma once
// Per-type registration: a routine template is exported once per element type of a type list,
// under prefix + "_" + type word (isScalar_bool ... isScalar_uint64).
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>

#include "element_types.h"
#include "core_names.h"

namespace registration {

template <typename... T> struct TypeList {};

// A submodule of `tests` that routines are added to. Each routine name is registered once per
// submodule, never overloaded, so `def` leaves out what pybind11's module_::def does for overload
// chains: looking the name up in the module first, and asking the module for a `__module__` it does
// not have. Both lookups fail, and each raised and cleared an AttributeError: half of the import's
// time at 620 routines.
//
// The routines that take nothing or one bool (all but four) are built as plain builtin functions
// with the signature line, `__module__` and `__self__` capsule that pybind11 gives them, and are
// called through one entry of registration.cpp: building pybind11's function record for each of
// them took most of what remained of the import. A call of any other shape (a keyword, a
// numpy.bool_, a wrong count) goes to pybind11's own function, so conversions and errors stay its.
class Submodule {
public:
    explicit Submodule(pybind11::module_ module) : _module(std::move(module)), _name(_module.attr("__name__")) {}

    Submodule& def(const char* name, void (*routine)());
    Submodule& def(const char* name, void (*routine)(bool));

    template <typename Function, typename... Extra>
    Submodule& def(const char* name, Function&& function, const Extra&... extra) {
        pybind11::cpp_function routine(std::forward<Function>(function), pybind11::name(name), extra...);
        // What PyCFunction_NewEx would have stored had pybind11 been given the module.
        auto* callable = reinterpret_cast<PyCFunctionObject*>(routine.ptr());
        Py_XSETREF(callable->m_module, _name.inc_ref().ptr());
        _module.add_object(name, routine, true);
        return *this;
    }

    pybind11::module_ def_submodule(const char* name, const char* doc = nullptr) {
        return _module.def_submodule(name, doc);
    }

private:
    pybind11::module_ _module;
    pybind11::object _name;
};

using AllTypes = TypeList<bool, float, double, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t>;
using NumericTypes = TypeList<float, double, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t>;
using FloatingTypes = TypeList<float, double>;

// `family` maps a TypeTag<T> to the routine instance for T (see ROUTINE_FAMILY).
template <typename Family, typename... Ts>
void registerFamily(Submodule& module, const std::string& prefix, Family family, TypeList<Ts...>) {
    (module.def((prefix + "_" + typeWord<Ts>()).c_str(), family(TypeTag<Ts>{})), ...);
}

}  // namespace registration

// The family of instances of a routine template, for registerFamily.
#define ROUTINE_FAMILY(routine) [](auto tag) { return &routine<typename decltype(tag)::type>; }

