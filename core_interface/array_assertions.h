#pragma once
// The header templates of Array::Assertions. Included by array.h; not meant to be included alone.
// A failed assertion names the line that asked for it (the caller's), not this header.
#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include "located_error.h"

namespace core {

namespace array_assertions_detail {
inline uint64_t sizeOf(const std::vector<float>& v) { return v.size(); }
inline uint64_t sizeOf(const Array& a) { return a.size(); }
inline uint64_t sizeOf(const pybind11::array_t<int>& a) {
    uint64_t n = 1;  // a zero-dimensional array holds one item
    for (pybind11::ssize_t d = 0; d < a.ndim(); ++d) n *= static_cast<uint64_t>(a.shape(d));
    return n;
}
}  // namespace array_assertions_detail

template <typename T>
void Array::Assertions::haveDataOfType(SourceLine where) const {
    if (!_array->hasDataOfType<T>()) throw Located<pybind11::type_error>(std::string("Wrong requested type ") + typeWord<T>(), where);
}

template <typename T>
void Array::Assertions::haveSameSizeAs(const T& other, SourceLine where) const {
    const uint64_t otherSize = array_assertions_detail::sizeOf(other);
    if (_array->size() != otherSize)
        throw Located<pybind11::value_error>(
            "Array size (" + std::to_string(_array->size()) + ") was not equal to " + std::to_string(otherSize), where);
}

template <size_t N>
void Array::Assertions::haveDataOfDimensions(SourceLine where) const {
    if (_array->dimensions() != N)
        throw Located<pybind11::type_error>(
            "Expected dimensions: " + std::to_string(N) + ", but got: " + std::to_string(_array->dimensions()), where);
}

}  // namespace core
