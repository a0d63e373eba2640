// Reaching into an array: one element as an array of its own, and typed unchecked accessors.
#include <stdexcept>
#include <string>
#include <vector>

#include "array.h"

namespace core {

namespace py = pybind11;

namespace {

// Byte offset of item `flatIndex`, counted as getFlatIndex counts: column-major for an array that
// is Fortran- but not C-contiguous, row-major otherwise.
py::ssize_t offsetOfItem(size_t flatIndex, const std::vector<size_t>& shape, const std::vector<py::ssize_t>& strides,
                         bool columnMajor) {
    py::ssize_t offset = 0;
    const size_t nd = shape.size();
    for (size_t step = 0; step < nd; ++step) {
        const size_t d = columnMajor ? step : nd - 1 - step;
        offset += static_cast<py::ssize_t>(flatIndex % shape[d]) * strides[d];
        flatIndex /= shape[d];
    }
    return offset;
}

template <py::ssize_t N> void requireDimensions(const Array& array) {
    if (array.dimensions() != static_cast<uint64_t>(N))
        throw py::type_error("Expected dimensions: " + std::to_string(N) + ", but got: " +
                             std::to_string(array.dimensions()));
}

}  // namespace

Array Array::operator[](const size_t& i) {
    if (i >= _size)
        throw py::index_error("index " + std::to_string(i) + " is out of range for an array of " +
                              std::to_string(_size) + " items");
    const bool columnMajor = isContiguousInStyleFortran() && !isContiguousInStyleC();
    char* item = static_cast<char*>(const_cast<void*>(_pyArray.data())) + offsetOfItem(i, _shape, _strides, columnMajor);
    // A zero-dimensional view whose base is the parent: it keeps the parent alive and takes its
    // flags, read-only included.
    py::array element(_pyArray.dtype(), std::vector<py::ssize_t>{}, std::vector<py::ssize_t>{}, item, _pyArray);
    return Array(element);
}

template <typename T, py::ssize_t N>
py::detail::unchecked_reference<T, N> Array::getAccessorOfReadOnlyData() const {
    must().haveDataOfType<T>();
    requireDimensions<N>(*this);
    return _pyArray.unchecked<T, N>();
}

template <typename T, py::ssize_t N>
py::detail::unchecked_mutable_reference<T, N> Array::getAccessorOfModifiableData() {
    must().haveDataOfType<T>();
    requireDimensions<N>(*this);
    if (!_pyArray.writeable())
        throw std::invalid_argument("cannot give a modifiable accessor: the numpy array is read-only");
    return _pyArray.mutable_unchecked<T, N>();
}

#define CORE_INSTANTIATE_ACCESSORS_N(T, N)                                                       \
    template py::detail::unchecked_reference<T, N> Array::getAccessorOfReadOnlyData<T, N>() const; \
    template py::detail::unchecked_mutable_reference<T, N> Array::getAccessorOfModifiableData<T, N>();
#define CORE_INSTANTIATE_ACCESSORS(T) \
    CORE_INSTANTIATE_ACCESSORS_N(T, 1) CORE_INSTANTIATE_ACCESSORS_N(T, 2) CORE_INSTANTIATE_ACCESSORS_N(T, 3)
CORE_FOR_EACH_NUMERIC_TYPE(CORE_INSTANTIATE_ACCESSORS)
#undef CORE_INSTANTIATE_ACCESSORS
#undef CORE_INSTANTIATE_ACCESSORS_N

}  // namespace core
