#pragma once
// From a numpy dtype to the C++ element type that stores its items, for code that must run one
// template per element type (the core's loops, the binding's factories).
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "element_types.h"

namespace core::element_dispatch {

namespace py = pybind11;

using core::TypeTag;

// True when the numpy dtype stores items exactly as the C++ type T (native byte order).
template <typename T>
bool dtypeHolds(const py::dtype& dtype) {
    if (py::detail::array_descriptor_proxy(dtype.ptr())->byteorder == '>') return false;  // big-endian on this little-endian machine
    if (dtype.itemsize() != static_cast<py::ssize_t>(sizeof(T))) return false;
    const char kind = dtype.kind();
    if constexpr (std::is_same_v<T, bool>) return kind == 'b';
    else if constexpr (std::is_floating_point_v<T>) return kind == 'f';
    else if constexpr (std::is_signed_v<T>) return kind == 'i';
    else return kind == 'u';
}

// Calls f(TypeTag<T>{}) with T the element type of the dtype; throws pybind11::type_error naming the
// dtype when it is none of the eleven element types.
template <typename F>
decltype(auto) dispatchElementType(const py::dtype& dtype, F&& f) {
    if (dtypeHolds<bool>(dtype)) return f(TypeTag<bool>{});
    if (dtypeHolds<float>(dtype)) return f(TypeTag<float>{});
    if (dtypeHolds<double>(dtype)) return f(TypeTag<double>{});
    if (dtypeHolds<int8_t>(dtype)) return f(TypeTag<int8_t>{});
    if (dtypeHolds<int16_t>(dtype)) return f(TypeTag<int16_t>{});
    if (dtypeHolds<int32_t>(dtype)) return f(TypeTag<int32_t>{});
    if (dtypeHolds<int64_t>(dtype)) return f(TypeTag<int64_t>{});
    if (dtypeHolds<uint8_t>(dtype)) return f(TypeTag<uint8_t>{});
    if (dtypeHolds<uint16_t>(dtype)) return f(TypeTag<uint16_t>{});
    if (dtypeHolds<uint32_t>(dtype)) return f(TypeTag<uint32_t>{});
    if (dtypeHolds<uint64_t>(dtype)) return f(TypeTag<uint64_t>{});
    throw py::type_error("unsupported numpy dtype " + py::str(static_cast<const py::handle&>(dtype)).cast<std::string>() +
                         ": expected bool, float32, float64 or a signed or unsigned 8 to 64-bit integer");
}

}  // namespace core::element_dispatch
