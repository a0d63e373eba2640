/*
 * Builds numpy-backed Arrays from C++ memory along two routes. Contiguous containers reduce to a
 * first-item pointer and a list of extents, which fromBlock joins with computed strides so that
 * pybind11 either copies the items or wraps them. Nested vectors take their extents from their
 * first elements, have every row checked against these, and are then copied row by row into a
 * newly allocated array. Overload resolution picks the route from the container's type. Since
 * numpy objects are created, the GIL must be held and ensureFactoryInitialized must have run
 * first.
 */
#pragma once
// Arrays from native containers: a C array (pointer to its first item and its extents), a nested
// std::array or a std::vector. With copy true the Array owns a new C-order numpy copy; with copy false
// it views the container's memory (numpy base None, writeable), so the container must outlive every
// Array over it. Containers that are not one block of memory (std::vector<bool>, vectors of vectors)
// can only be copied.
#include <pybind11/numpy.h>

#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "array.h"
#include "located_error.h"

namespace core {

namespace conversions_detail {

// C-order strides in bytes for the extents.
template <typename T>
std::vector<pybind11::ssize_t> rowMajorStrides(const std::vector<pybind11::ssize_t>& extents) {
    // Works from the last axis back, so each stride is the byte size of everything inside it:
    // extents {2, 3, 4} of double give {96, 32, 8}. The test decrements after comparing, which
    // ends the loop properly for an unsigned d and skips it when there are no extents.
    std::vector<pybind11::ssize_t> strides(extents.size());
    pybind11::ssize_t step = sizeof(T);
    for (size_t d = extents.size(); d-- > 0;) {
        strides[d] = step;
        // A zero extent counts as 1, so the strides of the axes before it don't collapse to 0.
        step *= extents[d] > 0 ? extents[d] : 1;
    }
    return strides;
}

// Shares a block of items in C order, or copies it.
template <typename T>
Array fromBlock(T* first, std::vector<pybind11::ssize_t> extents, bool copy) {
    // Must come before the returns below, which move extents away.
    auto strides = rowMajorStrides<T>(extents);
    if (copy) {
        // Without a base object numpy copies the items into memory of its own.
        return Array(pybind11::array(pybind11::dtype::of<T>(), std::move(extents), std::move(strides), first));
    }
    // The None base is what stops pybind11 from copying. It keeps nothing alive, so the lifetime
    // of the memory rests with the caller.
    return Array(pybind11::array(pybind11::dtype::of<T>(), std::move(extents), std::move(strides), first, pybind11::none()));
}

// Keeps nested vectors out of the flat arrayFromVector overload. That one takes a non-const
// reference, so for a non-const vector of vectors it would otherwise be preferred to the const
// overloads meant for it.
template <typename T> struct IsVector : std::false_type {};
template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type {};

// numpy bool items are one byte, 1 or 0; other items are copied as they are.
template <typename T, typename Row>
void copyRow(const Row& row, T* out) {
    // A std::vector<bool> row has no data() to copy from, so its packed items are read one by one.
    if constexpr (std::is_same_v<T, bool>) {
        for (size_t k = 0; k < row.size(); ++k) out[k] = row[k] ? true : false;
    } else {
        if (!row.empty()) std::memcpy(out, row.data(), row.size() * sizeof(T));  // an empty row may hold no buffer
    }
}

// The row text is an index as the caller writes it, "1" or "[0][2]". Rows {1, 2, 3} and {4, 5} are
// reported as row 1 holding 2 items where the first holds 3.
[[noreturn]] inline void refuseRaggedRow(const std::string& row, size_t length, size_t expected) {
    throw Located<pybind11::value_error>("arrayFromVector: row " + row + " holds " + std::to_string(length) +
                                " items, but the first row holds " + std::to_string(expected) +
                                "; every row must have the same length");
}

}  // namespace conversions_detail

// ------------------------------------------------------------------------------------ C arrays

template <typename T>
Array arrayFromCArray(T* first, const size_t& extent0, bool copy) {
    return conversions_detail::fromBlock(first, {static_cast<pybind11::ssize_t>(extent0)}, copy);
}

template <typename T>
Array arrayFromCArray(T* first, const size_t& extent0, const size_t& extent1, bool copy) {
    return conversions_detail::fromBlock(
        first, {static_cast<pybind11::ssize_t>(extent0), static_cast<pybind11::ssize_t>(extent1)}, copy);
}

template <typename T>
Array arrayFromCArray(T* first, const size_t& extent0, const size_t& extent1, const size_t& extent2, bool copy) {
    return conversions_detail::fromBlock(first,
                                         {static_cast<pybind11::ssize_t>(extent0), static_cast<pybind11::ssize_t>(extent1),
                                          static_cast<pybind11::ssize_t>(extent2)},
                                         copy);
}

// ------------------------------------------------------------------------------------ std::array

template <typename T, size_t N>
Array arrayFromStdArray(std::array<T, N>& items, bool copy) {
    return conversions_detail::fromBlock(items.data(), {static_cast<pybind11::ssize_t>(N)}, copy);
}

template <typename T, size_t N, size_t M>
Array arrayFromStdArray(std::array<std::array<T, M>, N>& items, bool copy) {
    // The strides assume no padding between the inner arrays, which is checked here at compile
    // time. A zero N or M fails as well, since no object has size 0, so items[0] below exists.
    static_assert(sizeof(items) == N * M * sizeof(T), "nested std::array must be one block of items");
    return conversions_detail::fromBlock(items[0].data(),
                                         {static_cast<pybind11::ssize_t>(N), static_cast<pybind11::ssize_t>(M)}, copy);
}

template <typename T, size_t N, size_t M, size_t L>
Array arrayFromStdArray(std::array<std::array<std::array<T, L>, M>, N>& items, bool copy) {
    static_assert(sizeof(items) == N * M * L * sizeof(T), "nested std::array must be one block of items");
    return conversions_detail::fromBlock(
        items[0][0].data(),
        {static_cast<pybind11::ssize_t>(N), static_cast<pybind11::ssize_t>(M), static_cast<pybind11::ssize_t>(L)}, copy);
}

// ------------------------------------------------------------------------------------ std::vector

template <typename T, std::enable_if_t<!std::is_same_v<T, bool> && !conversions_detail::IsVector<T>::value, int> = 0>
Array arrayFromVector(std::vector<T>& items, bool copy) {
    // A view keeps the buffer address and size of this moment: growing the vector beyond its
    // capacity later moves the items and leaves the view dangling.
    return conversions_detail::fromBlock(items.data(), {static_cast<pybind11::ssize_t>(items.size())}, copy);
}

// std::vector<bool> packs its items in bits: copied into a uint8 array of 1 and 0.
inline Array arrayFromVector(const std::vector<bool>& items, bool copy) {
    if (!copy) throw Located<pybind11::attribute_error>("Cannot share memory for std::vector<bool>, use int8_t or copy=true.");
    std::vector<uint8_t> bytes(items.begin(), items.end());
    // The copy is required, as bytes is destroyed on return.
    return conversions_detail::fromBlock(bytes.data(), {static_cast<pybind11::ssize_t>(bytes.size())}, true);
}

template <typename T>
Array arrayFromVector(const std::vector<std::vector<T>>& rows, bool copy) {
    const size_t extent0 = rows.size();
    // Without rows there is no first row to measure, and the result has shape (0, 0).
    const size_t extent1 = extent0 ? rows[0].size() : 0;
    if (!copy)
        throw Located<pybind11::attribute_error>(
            "cannot share memory for                 std::vector<std::vector> due to non-contiguity, please set copy=true");
    // Every row is checked before anything is allocated or written; a longer row would otherwise
    // run into the next one's place, or past the end of the array.
    for (size_t i = 0; i < extent0; ++i)
        if (rows[i].size() != extent1) conversions_detail::refuseRaggedRow(std::to_string(i), rows[i].size(), extent1);
    pybind11::array result(pybind11::dtype::of<T>(),
                           std::vector<pybind11::ssize_t>{static_cast<pybind11::ssize_t>(extent0),
                                                          static_cast<pybind11::ssize_t>(extent1)});
    T* out = static_cast<T*>(result.mutable_data());
    // The new array is in C order, so row i starts at item i * extent1: with rows of 3, row 2
    // starts at item 6.
    for (size_t i = 0; i < extent0; ++i) conversions_detail::copyRow(rows[i], out + i * extent1);
    return Array(result);
}

// Three-level vectors also match the two-level overload, with T a vector; this one is more
// specialized and therefore chosen.
template <typename T>
Array arrayFromVector(const std::vector<std::vector<std::vector<T>>>& blocks, bool copy) {
    const size_t extent0 = blocks.size();
    const size_t extent1 = extent0 ? blocks[0].size() : 0;
    // A nonzero extent1 implies that blocks[0][0] exists. Two empty elements give shape (2, 0, 0).
    const size_t extent2 = extent1 ? blocks[0][0].size() : 0;
    if (!copy)
        throw Located<pybind11::attribute_error>(
            "Cannot share memory for non-contiguous std::vector<std::vector<std::vector>>. Set copy=true.");
    for (size_t i = 0; i < extent0; ++i) {
        // The row count is checked first so that blocks[i][j] stays in range in the loop over j.
        if (blocks[i].size() != extent1)
            throw Located<pybind11::value_error>("arrayFromVector: element " + std::to_string(i) + " holds " +
                                        std::to_string(blocks[i].size()) + " rows, but the first element holds " +
                                        std::to_string(extent1) + "; every element must have the same number of rows");
        for (size_t j = 0; j < extent1; ++j)
            if (blocks[i][j].size() != extent2)
                conversions_detail::refuseRaggedRow("[" + std::to_string(i) + "][" + std::to_string(j) + "]",
                                                    blocks[i][j].size(), extent2);
    }
    pybind11::array result(pybind11::dtype::of<T>(),
                           std::vector<pybind11::ssize_t>{static_cast<pybind11::ssize_t>(extent0),
                                                          static_cast<pybind11::ssize_t>(extent1),
                                                          static_cast<pybind11::ssize_t>(extent2)});
    T* out = static_cast<T*>(result.mutable_data());
    // Rows land one after another: for shape (2, 3, 4), i = 1 and j = 2 give offset (1 * 3 + 2) *
    // 4 = 20, the last 4 of 24 items.
    for (size_t i = 0; i < extent0; ++i)
        for (size_t j = 0; j < extent1; ++j)
            conversions_detail::copyRow(blocks[i][j], out + (i * extent1 + j) * extent2);
    return Array(result);
}

}  // namespace core
