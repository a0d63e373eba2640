#pragma once
// Per-type registration: a routine template is exported once per element type of a type list,
// under prefix + "_" + type word (isScalar_bool ... isScalar_uint64).
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "element_types.h"

namespace registration {

template <typename... T> struct TypeList {};

using AllTypes = TypeList<bool, float, double, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t>;
using NumericTypes = TypeList<float, double, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t>;
using FloatingTypes = TypeList<float, double>;

// `family` maps a TypeTag<T> to the routine instance for T (see ROUTINE_FAMILY).
template <typename Family, typename... Ts>
void registerFamily(pybind11::module_& module, const std::string& prefix, Family family, TypeList<Ts...>) {
    (module.def((prefix + "_" + typeWord<Ts>()).c_str(), family(TypeTag<Ts>{})), ...);
}

}  // namespace registration

// The family of instances of a routine template, for registerFamily.
#define ROUTINE_FAMILY(routine) [](auto tag) { return &routine<typename decltype(tag)::type>; }

