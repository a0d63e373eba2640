#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "array.h"
#include "arrayfactory.h"
#include "array/array_routines.h"
#include "instantiate.h"
#include "item_equality.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::array {

namespace {

// Integers of every width in decimal (8-bit ones as numbers), floating values as printf "%f".
template <typename T> std::string textOf(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
        return buffer;
    } else {
        return std::to_string(+value);
    }
}

// A C-ordered 3 x 3 numpy array of T holding its own copy of the nine items of `buffer`.
template <typename T> Array ownCopy3x3(const T* buffer) {
    py::array_t<T> copied({3, 3}, buffer);  // no base object: numpy copies the items
    return Array(copied);
}

// Every accessor item (i, j) equals the buffer item at the flat position of {i, j}.
template <typename T, typename Accessor>
void expectAccessorMatches(const Array& array, const Accessor& accessor, const T* expected) {
    for (size_t i = 0; i < array.shape()[0]; ++i) {
        for (size_t j = 0; j < array.shape()[1]; ++j) {
            const size_t flat = array.getFlatIndex({i, j});
            const T item = accessor(i, j);
            if (!sameItem(item, expected[flat]))
                throw Located<py::value_error>("data(" + std::to_string(i) + "," + std::to_string(j) + ")=" + textOf(item) +
                                      " != expected[" + std::to_string(flat) + "]=" + textOf(expected[flat]));
        }
    }
}

}  // namespace

template <typename T> void getItemAtIndex() {
    T buffer[3] = {static_cast<T>(0), static_cast<T>(1), static_cast<T>(0)};  // outlives the Array
    Array array = [&] {
        // base None: a view of the buffer, neither copied nor owned by numpy
        py::array view(py::dtype::of<T>(), std::vector<py::ssize_t>{3}, buffer, py::none());
        return Array(view);
    }();
    const size_t index = 0;
    T& item = array.getItemAtIndex<T>(index);
    buffer[0] = static_cast<T>(1);
    if (!sameItem(item, static_cast<T>(1))) throw Located<py::value_error>("should not have made copy");
}
INSTANTIATE_FOR_ALL_TYPES(getItemAtIndex, ())

template <typename T> void getPointerOfDataSafely() {
    Array array = ::arrayfactory::zeros<T>({2}, 'C');
    T* items = array.getPointerOfDataSafely<T>();
    items[0] = static_cast<T>(1);
    items[1] = static_cast<T>(1);
}
INSTANTIATE_FOR_ALL_TYPES(getPointerOfDataSafely, ())

template <typename T> void getPointerOfModifiableDataFast() {
    Array array = ::arrayfactory::zeros<T>({2}, 'C');
    T* items = array.getPointerOfModifiableDataFast<T>();
    items[0] = static_cast<T>(1);
    items[1] = static_cast<T>(1);
}
INSTANTIATE_FOR_ALL_TYPES(getPointerOfModifiableDataFast, ())

// The stream's own formatting: int8 and uint8 items go out as characters (here NUL bytes).
template <typename T> void getPointerOfReadOnlyDataFast() {
    const Array array = ::arrayfactory::zeros<T>({2}, 'C');
    const T* items = array.getPointerOfReadOnlyDataFast<T>();
    std::cout << items[0] << std::endl;
    std::cout << items[1] << std::endl;
}
INSTANTIATE_FOR_ALL_TYPES(getPointerOfReadOnlyDataFast, ())

template <typename T> void getAccessorOfReadOnlyData() {
    auto buffer = std::make_unique<T[]>(9);
    for (size_t k = 0; k < 9; ++k) buffer[k] = static_cast<T>(k + 1);
    const Array array = ownCopy3x3<T>(buffer.get());
    const auto accessor = array.getAccessorOfReadOnlyData<T, 2>();
    expectAccessorMatches<T>(array, accessor, buffer.get());
}
INSTANTIATE_FOR_NUMERIC_TYPES(getAccessorOfReadOnlyData, ())

// Every member runs the same int32 test: the accessor is asked for int items only.
template <typename T> void getAccessorOfModifiableData() {
    auto buffer = std::make_unique<int[]>(9);
    for (size_t k = 0; k < 9; ++k) buffer[k] = static_cast<int>(k + 1);
    Array array = ownCopy3x3<int>(buffer.get());
    auto accessor = array.getAccessorOfModifiableData<int, 2>();
    accessor(1, 1) = 0;
    buffer[4] = 0;
    expectAccessorMatches<int>(array, accessor, buffer.get());
}
INSTANTIATE_FOR_NUMERIC_TYPES(getAccessorOfModifiableData, ())

}  // namespace tests::array
