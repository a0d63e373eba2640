/*
 * Tests the conversion of C arrays, std::array and std::vector in one, two and three dimensions to
 * Array, either as a copy or as a view. Each routine fills a container with fixed zeros and ones,
 * converts it, overwrites the container's first item with 1 and then inspects the array. The order
 * is essential: the write has to fall between conversion and check, since whether the array sees
 * it is what separates a view from a copy. Item counts are checked as well, but the remaining item
 * values are not compared.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "array.h"
#include "conversions.h"
#include "factory/factory_routines.h"
#include "instantiate.h"
#include "item_equality.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::factory {

namespace {

// The fixed 0/1 contents, in C order.
constexpr int kValues1D[2] = {0, 1};
// As in the other two tables, the first value is 0, so that overwriting it with 1 is a visible
// change. Zeros and ones can be represented in every item type, bool included.
constexpr int kValues2D[2][3] = {{0, 1, 0}, {1, 0, 1}};
constexpr int kValues3D[2][3][4] = {{{0, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}},
                                    {{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 1, 0}}};

// Unlike checkItemCount, reports the actual count on failure; the expected count is fixed at 2.
void checkItemCount1D(const Array& array) {
    if (array.size() != 2)
        throw Located<py::value_error>("expected " + std::to_string(2) + " items, but got " + std::to_string(array.size()));
}

void checkItemCount(const Array& array, uint64_t expected) {
    if (array.size() != expected) throw Located<py::value_error>("wrong array size");
}

// The container's first item was set to 1 after the conversion: a copy must not see it, a view must.
template <typename T>
void checkSharing(Array& array, T containerFirst, bool copy) {
    // After the write the container's first item is 1. A copy still holds the original 0, so same
    // is false; a view reads 1, so same is true. The remaining two combinations are the failures
    // below.
    const bool same = sameItem<T>(array.getPointerOfModifiableDataFast<T>()[0], containerFirst);
    if (copy && same) throw Located<py::value_error>("did not expected modification of array");
    if (!copy && !same) throw Located<py::value_error>("expected shared data, hence modification of both carray and array");
}

template <typename T>
std::vector<std::vector<T>> vector2D() {
    // Both levels are sized up front, so rows[i] exists when it is assigned in the loop.
    std::vector<std::vector<T>> rows(2, std::vector<T>(3));
    for (size_t i = 0; i < 2; ++i)
        rows[i] = {static_cast<T>(kValues2D[i][0]), static_cast<T>(kValues2D[i][1]), static_cast<T>(kValues2D[i][2])};
    return rows;
}

template <typename T>
std::vector<std::vector<std::vector<T>>> vector3D() {
    // Two blocks of three rows with four items each, 24 in all; the innermost rows are then
    // replaced whole from the table.
    std::vector<std::vector<std::vector<T>>> blocks(2, std::vector<std::vector<T>>(3, std::vector<T>(4)));
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j)
            blocks[i][j] = {static_cast<T>(kValues3D[i][j][0]), static_cast<T>(kValues3D[i][j][1]),
                            static_cast<T>(kValues3D[i][j][2]), static_cast<T>(kValues3D[i][j][3])};
    return blocks;
}

}  // namespace

template <typename T>
void from_carray_toArray1D(bool copy) {
    // Declared before the Array, so it is destroyed after it: in the view case the array refers to
    // this stack memory.
    T items[2];
    for (size_t i = 0; i < 2; ++i) items[i] = static_cast<T>(kValues1D[i]);
    Array array = arrayFromCArray(&items[0], 2, copy);
    items[0] = static_cast<T>(1);
    checkItemCount1D(array);
    checkSharing<T>(array, items[0], copy);
}
// The parenthesised text is the parameter list of the routine, here the copy flag; tests without
// parameters pass ().
INSTANTIATE_FOR_ALL_TYPES(from_carray_toArray1D, (bool copy))

template <typename T>
void from_stdarray_toArray1D(bool copy) {
    // Written out item by item rather than in a loop, with the casts making the int table values
    // fit T without a narrowing error in the braces.
    std::array<T, 2> items{static_cast<T>(kValues1D[0]), static_cast<T>(kValues1D[1])};
    Array array = arrayFromStdArray(items, copy);
    items[0] = static_cast<T>(1);
    py::print(array);
    checkItemCount1D(array);
    checkSharing<T>(array, items[0], copy);
}
INSTANTIATE_FOR_ALL_TYPES(from_stdarray_toArray1D, (bool copy))

template <typename T>
void from_vector_toArray1D(bool copy) {
    std::vector<T> items{static_cast<T>(kValues1D[0]), static_cast<T>(kValues1D[1])};
    Array array = arrayFromVector(items, copy);
    // For T = bool, items[0] is a proxy object and not a bool. It converts when passed to
    // checkSharing because the call names T explicitly instead of deducing it.
    items[0] = static_cast<T>(1);
    py::print(array);
    checkItemCount1D(array);
    // A std::vector<bool> arrives as uint8 items 1 and 0, read here as bool.
    checkSharing<T>(array, items[0], copy);
}
INSTANTIATE_FOR_ALL_TYPES(from_vector_toArray1D, (bool copy))

template <typename T>
void from_carray_toArray2D(bool copy) {
    T items[2][3];
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j) items[i][j] = static_cast<T>(kValues2D[i][j]);
    // A built-in 2D array is one contiguous block in row order, so the address of its first item
    // plus the extents 2 and 3 describe all of it.
    Array array = arrayFromCArray(&items[0][0], 2, 3, copy);
    items[0][0] = static_cast<T>(1);
    py::print(array);
    checkItemCount(array, 6);
    checkSharing<T>(array, items[0][0], copy);
}
INSTANTIATE_FOR_ALL_TYPES(from_carray_toArray2D, (bool copy))

template <typename T>
void from_stdarray_toArray2D(bool copy) {
    // Starts out uninitialised for arithmetic types; the loops below write all six items before
    // the conversion reads them.
    std::array<std::array<T, 3>, 2> items;
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j) items[i][j] = static_cast<T>(kValues2D[i][j]);
    Array array = arrayFromStdArray(items, copy);
    items[0][0] = static_cast<T>(1);
    py::print(array);
    checkItemCount(array, 6);
    checkSharing<T>(array, items[0][0], copy);
}
INSTANTIATE_FOR_ALL_TYPES(from_stdarray_toArray2D, (bool copy))

template <typename T>
void from_vector_toArray2D(bool copy) {
    // Each row is an allocation of its own, unlike in the C array and std::array tests, where all
    // six items lie in a single block.
    std::vector<std::vector<T>> items = vector2D<T>();
    Array array = arrayFromVector(items, copy);
    items[0][0] = static_cast<T>(1);
    py::print(array);
    checkItemCount(array, 6);
    checkSharing<T>(array, items[0][0], copy);
}
INSTANTIATE_FOR_ALL_TYPES(from_vector_toArray2D, (bool copy))

template <typename T>
void from_carray_toArray3D(bool copy) {
    T items[2][3][4];
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j)
            for (size_t k = 0; k < 4; ++k) items[i][j][k] = static_cast<T>(kValues3D[i][j][k]);
    // The extents go from outermost to innermost, 2 * 3 * 4 = 24 items, matching the count checked
    // below.
    Array array = arrayFromCArray(&items[0][0][0], 2, 3, 4, copy);
    items[0][0][0] = static_cast<T>(1);
    py::print(array);
    checkItemCount(array, 24);
    checkSharing<T>(array, items[0][0][0], copy);
}
INSTANTIATE_FOR_ALL_TYPES(from_carray_toArray3D, (bool copy))

// Reports item 0 on the C++ standard output, and words its copy failure "did not expect".
template <typename T>
void from_stdarray_toArray3D(bool copy) {
    std::array<std::array<std::array<T, 4>, 3>, 2> items;
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j)
            for (size_t k = 0; k < 4; ++k) items[i][j][k] = static_cast<T>(kValues3D[i][j][k]);
    Array array = arrayFromStdArray(items, copy);
    items[0][0][0] = static_cast<T>(1);
    py::print(array);
    checkItemCount(array, 24);
    // A snapshot taken after the write: 1 if the array shares the container's memory, 0 if it is a
    // copy. The comparison and the printed report both use it, so they cannot disagree.
    const T first = array.getPointerOfModifiableDataFast<T>()[0];
    // The cast to int32 makes 8-bit items print as numbers instead of characters. When a view was
    // expected but not obtained, the line is printed a second time before the throw.
    auto report = [&] { std::cout << "ptr[0]: " << static_cast<int32_t>(first) << std::endl; };
    report();
    const bool same = sameItem<T>(first, items[0][0][0]);
    if (copy && same) throw Located<py::value_error>("did not expect modification of array");
    if (!copy && !same) {
        report();
        throw Located<py::value_error>("expected shared data, hence modification of both carray and array");
    }
}
INSTANTIATE_FOR_ALL_TYPES(from_stdarray_toArray3D, (bool copy))

template <typename T>
void from_vector_toArray3D(bool copy) {
    // Two levels of nested vectors mean six separate innermost rows; the write below touches the
    // first of them.
    std::vector<std::vector<std::vector<T>>> items = vector3D<T>();
    Array array = arrayFromVector(items, copy);
    items[0][0][0] = static_cast<T>(1);
    py::print(array);
    checkItemCount(array, 24);
    checkSharing<T>(array, items[0][0][0], copy);
}
INSTANTIATE_FOR_ALL_TYPES(from_vector_toArray3D, (bool copy))

}  // namespace tests::factory
