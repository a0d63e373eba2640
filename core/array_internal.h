#pragma once
// Library-internal helpers shared by the Array sources: element-type dispatch over a numpy dtype
// and item visits in logical (row-major) order for any strides. Not installed with the interface.
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Array.h"

namespace array_internal {

namespace py = pybind11;

template <typename T> struct TypeTag { using type = T; };

// True when the numpy dtype stores items exactly as the C++ type T (native byte order).
template <typename T>
bool dtypeHolds(const py::dtype& dtype) {
    const auto* descr = py::detail::array_descriptor_proxy(dtype.ptr());
    if (descr->byteorder == '>') return false;  // big-endian on this little-endian machine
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

// Visits the items of an array of element type T in logical row-major order, calling
// f(item pointer). Contiguous C-order arrays are walked as one flat run; other layouts step
// through their strides with an odometer over the shape, innermost dimension in a tight loop.
template <typename T, typename F>
void forEachItemPointer(char* data, const std::vector<size_t>& shape, const std::vector<py::ssize_t>& strides,
                        F&& f) {
    const size_t ndim = shape.size();
    size_t total = 1;
    for (size_t extent : shape) total *= extent;
    if (total == 0) return;
    if (ndim == 0) {
        f(reinterpret_cast<T*>(data));
        return;
    }
    // Row-major contiguity check: a flat run of `total` items.
    bool cContiguous = true;
    py::ssize_t expected = sizeof(T);
    for (size_t d = ndim; d-- > 0;) {
        if (shape[d] != 1 && strides[d] != expected) {
            cContiguous = false;
            break;
        }
        expected *= static_cast<py::ssize_t>(shape[d]);
    }
    if (cContiguous) {
        T* item = reinterpret_cast<T*>(data);
        for (size_t i = 0; i < total; ++i) f(item + i);
        return;
    }
    std::vector<size_t> index(ndim, 0);
    const size_t innerExtent = shape[ndim - 1];
    const py::ssize_t innerStride = strides[ndim - 1];
    char* row = data;
    for (;;) {
        char* item = row;
        for (size_t k = 0; k < innerExtent; ++k, item += innerStride) f(reinterpret_cast<T*>(item));
        // Advance the odometer over the outer dimensions.
        size_t d = ndim - 1;
        for (;;) {
            if (d == 0) return;
            --d;
            row += strides[d];
            if (++index[d] < shape[d]) break;
            row -= strides[d] * static_cast<py::ssize_t>(shape[d]);
            index[d] = 0;
        }
    }
}

// Pointer to the first item of the array's buffer (the array must not be the None array).
inline char* dataOf(const Array& array) { return static_cast<char*>(const_cast<void*>(array.pyArray().data())); }

template <typename T, typename F>
void forEachItem(const Array& array, F&& f) {
    forEachItemPointer<T>(dataOf(array), array.shape(), array.strides(), std::forward<F>(f));
}

}  // namespace array_internal
