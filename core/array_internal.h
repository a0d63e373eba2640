#pragma once
// Library-internal helpers shared by the Array sources: element-type dispatch over a numpy dtype
// (element_dispatch.h) and item visits in logical (row-major) order for any strides. Not installed with the interface.
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Array.h"
#include "element_dispatch.h"

namespace array_internal {

namespace py = pybind11;

using element_dispatch::TypeTag;
using element_dispatch::dtypeHolds;
using element_dispatch::dispatchElementType;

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
