/*
 * Checks the factories that build a two-dimensional array from a shape and a memory order. Each
 * routine makes one array and passes it to checkShapeFactory with an Expected record, which tests
 * the item count, then the items where a value is promised, then the strides. The strides are what
 * tell C order from F order, since the items of one array are all expected to be equal.
 */
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "arrayfactory.h"
#include "factory/factory_routines.h"
#include "instantiate.h"
#include "item_equality.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::factory {

namespace {

// What a shape-factory routine expects of its array. valueMessage is empty for `empty`, whose items
// are not inspected.
template <typename T>
struct Expected {
    // Starts each failure message. The routines fill this struct by position in braces, so the
    // order of the fields matters.
    std::string prefix;
    uint64_t items;
    T value;
    // Also the switch for the item check. The index is appended directly, hence the trailing space
    // in the texts.
    std::string valueMessage;
    // Strides are in bytes: stride0 is the distance between neighbours along the first axis,
    // stride1 along the second.
    py::ssize_t stride0;
    py::ssize_t stride1;
};

template <typename T>
void checkShapeFactory(Array& array, const Expected<T>& expected) {
    // Must come first: the loop below reads expected.items items through a raw pointer.
    if (array.size() != expected.items) throw Located<py::value_error>(expected.prefix + "wrong size");
    if (!expected.valueMessage.empty()) {
        const T* items = array.getPointerOfModifiableDataFast<T>();
        // Walks the items as they lie in memory, so the index in the message is a memory position,
        // not a row and column.
        for (uint64_t i = 0; i < expected.items; ++i)
            if (!sameItem<T>(items[i], expected.value))
                throw Located<py::value_error>(expected.prefix + expected.valueMessage + std::to_string(i));
    }
    const std::vector<py::ssize_t> strides = array.strides();
    // The length test comes first so that strides[1] is not read from a shorter vector.
    if (strides.size() < 2 || strides[0] != expected.stride0 || strides[1] != expected.stride1)
        throw Located<py::value_error>(expected.prefix + "incorrect strides");
}

// Turns a count of items into a signed byte stride: 8-byte items with factor 3 give 24.
constexpr py::ssize_t s(size_t itemSize, size_t factor) { return static_cast<py::ssize_t>(itemSize * factor); }

}  // namespace

template <typename T>
void zeros_c_order() {
    const std::vector<size_t> shape{3, 2};
    Array array = ::arrayfactory::zeros<T>(shape, 'C');
    // In C order a row of 2 items is contiguous, so for double the strides are 16 and 8.
    checkShapeFactory<T>(array, {"zeros C-order: ", 6, T(0), "non-zero value found at index ", s(sizeof(T), 2), s(sizeof(T), 1)});
}
INSTANTIATE_FOR_NUMERIC_TYPES(zeros_c_order, ())

template <typename T>
void zeros_f_order() {
    const std::vector<size_t> shape{3, 2};
    Array array = ::arrayfactory::zeros<T>(shape, 'F');
    // In F order a column of 3 items is contiguous, so for double the strides are 8 and 24.
    checkShapeFactory<T>(array, {"zeros F-order: ", 6, T(0), "non-zero value found at index ", s(sizeof(T), 1), s(sizeof(T), 3)});
}
INSTANTIATE_FOR_NUMERIC_TYPES(zeros_f_order, ())

template <typename T>
void ones_c_order() {
    const std::vector<size_t> shape{2, 3};
    Array array = ::arrayfactory::ones<T>(shape, 'C');
    // A row holds 3 items here: 24 and 8 bytes for double, against 8 and 16 in the F-order
    // routine, where a column holds 2.
    checkShapeFactory<T>(array, {"ones C-order: ", 6, T(1), "non-one value found at index ", s(sizeof(T), 3), s(sizeof(T), 1)});
}
INSTANTIATE_FOR_NUMERIC_TYPES(ones_c_order, ())

template <typename T>
void ones_f_order() {
    const std::vector<size_t> shape{2, 3};
    Array array = ::arrayfactory::ones<T>(shape, 'F');
    checkShapeFactory<T>(array, {"ones F-order: ", 6, T(1), "non-one value found at index ", s(sizeof(T), 1), s(sizeof(T), 2)});
}
INSTANTIATE_FOR_NUMERIC_TYPES(ones_f_order, ())

template <typename T>
void full_c_order() {
    const std::vector<size_t> shape{2, 2};
    // 42 fits even int8_t, so the cast keeps the value in each instantiated type.
    const T fill = static_cast<T>(42);
    Array array = ::arrayfactory::full<T>(shape, fill, 'C');
    checkShapeFactory<T>(array, {"full C-order: ", 4, fill, "incorrect value at index ", s(sizeof(T), 2), s(sizeof(T), 1)});
}
INSTANTIATE_FOR_NUMERIC_TYPES(full_c_order, ())

// T(-1): -1 for the signed and floating types, the largest value for the unsigned ones.
template <typename T>
void full_f_order() {
    const std::vector<size_t> shape{2, 2};
    // For uint8_t this is 255, so all bits of each item are set.
    const T fill = static_cast<T>(-1);
    Array array = ::arrayfactory::full<T>(shape, fill, 'F');
    checkShapeFactory<T>(array, {"full F-order: ", 4, fill, "incorrect value at index ", s(sizeof(T), 1), s(sizeof(T), 2)});
}
INSTANTIATE_FOR_NUMERIC_TYPES(full_f_order, ())

template <typename T>
void empty_c_order() {
    const std::vector<size_t> shape{2, 3};
    Array array = ::arrayfactory::empty<T>(shape, 'C');
    // The T(0) only fills its place in the record: the empty message keeps it from being compared.
    checkShapeFactory<T>(array, {"empty C-order: ", 6, T(0), "", s(sizeof(T), 3), s(sizeof(T), 1)});
}
INSTANTIATE_FOR_NUMERIC_TYPES(empty_c_order, ())

template <typename T>
void empty_f_order() {
    const std::vector<size_t> shape{2, 3};
    Array array = ::arrayfactory::empty<T>(shape, 'F');
    checkShapeFactory<T>(array, {"empty F-order: ", 6, T(0), "", s(sizeof(T), 1), s(sizeof(T), 2)});
}
INSTANTIATE_FOR_NUMERIC_TYPES(empty_f_order, ())

}  // namespace tests::factory
