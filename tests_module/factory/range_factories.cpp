/*
 * Checks the array factories that fill a range, given either a step or a count of items. The value
 * checks build a small array from fixed bounds, test its size before reading through the raw item
 * pointer, then compare items with sameItem, which allows floating types a difference below
 * epsilon. A mismatch leaves as a Located exception. Two helpers treat std::invalid_argument as an
 * answer rather than an error: one demands it, the other merely tolerates it.
 */
#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "arrayfactory.h"
#include "factory/factory_routines.h"
#include "instantiate.h"
#include "item_equality.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::factory {

namespace {

// Each item goes to the C++ standard output as the stream writes T (8-bit integers as one raw
// byte), before it is compared.
template <typename T>
void checkStepRange(const double& start, const double& stop, const double& step, const std::array<int, 5>& expected,
                    const std::string& direction) {
    // The stop bound is exclusive: 0 to 10 by 2 must give 0, 2, 4, 6, 8, without the 10. Bounds
    // and step stay double for integer T too, so a negative step can be passed for an unsigned T.
    Array array = ::arrayfactory::uniformFromStep<T>(start, stop, step);
    if (array.size() != expected.size())
        throw Located<py::value_error>("uniformFromStep failed: wrong size for " + direction + " step");
    // Indexing this pointer is unchecked; the loop relies on the size match above.
    const T* items = array.getPointerOfModifiableDataFast<T>();
    for (size_t i = 0; i < expected.size(); ++i) {
        // endl flushes, so the items up to a mismatch are already written when the exception is
        // thrown.
        std::cout << items[i] << std::endl;
        if (!sameItem<T>(items[i], static_cast<T>(expected[i])))
            throw Located<py::value_error>("uniformFromStep failed: incorrect values for " + direction + " step");
    }
}

// The factory must refuse the step with std::invalid_argument.
void expectStepRefused(const double& start, const double& stop, const double& step, const std::string& what) {
    // Only std::invalid_argument counts as a refusal; another exception type passes through to the
    // caller. Getting past the block means the factory accepted the step.
    try {
        Array array = ::arrayfactory::uniformFromStep<int32_t>(start, stop, step);
    } catch (const std::invalid_argument&) {
        return;
    }
    throw Located<py::value_error>("uniformFromStep failed: did not throw exception for " + what + " step");
}

template <typename T>
const T* itemsOf(Array& array) {
    return array.getPointerOfModifiableDataFast<T>();
}

// A count of 0 may give an array (nothing to inspect) or std::invalid_argument.
template <typename T>
void countZeroAccepted() {
    // Both accepted outcomes end normally, and the size of a returned array is not examined. An
    // exception of another type still fails the routine.
    const double start = 0.0, stop = 1.0;
    const size_t num = 0;
    const bool endpoint = true;
    try {
        Array array = ::arrayfactory::uniformFromCount<T>(start, stop, num, endpoint);
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

// Goes through uniformFromStep although the name says uniformFromCount, as do the other three step
// routines.
template <typename T>
void uniformFromCount_positive_step() {
    checkStepRange<T>(0.0, 10.0, 2.0, {0, 2, 4, 6, 8}, "positive");
}
INSTANTIATE_FOR_NUMERIC_TYPES(uniformFromCount_positive_step, ())

template <typename T>
void uniformFromCount_negative_step() {
    // Counting down to an excluded 0 keeps the expected items non-negative, so the same list
    // serves the unsigned types.
    checkStepRange<T>(10.0, 0.0, -2.0, {10, 8, 6, 4, 2}, "negative");
}
INSTANTIATE_FOR_NUMERIC_TYPES(uniformFromCount_negative_step, ())

void uniformFromCount_zero_step() { expectStepRefused(0.0, 10.0, 0.0, "zero"); }

// A step of +1 from 10 leads away from 0, so the stop could not be reached.
void uniformFromCount_incoherent_step() { expectStepRefused(10.0, 0.0, 1.0, "incoherent"); }

// Five points that include both ends are 0.25 apart: 0, 0.25, 0.5, 0.75, 1. Only the two ends are
// compared.
template <typename T>
void uniformFromCount_endpoint_true() {
    const size_t num = 5;
    Array array = ::arrayfactory::uniformFromCount<T>(0.0, 1.0, num, true);
    if (array.size() != num) throw Located<py::value_error>("uniformFromCount endpoint=true: wrong size");
    const T* items = itemsOf<T>(array);
    if (!sameItem<T>(items[0], T(0)) || !sameItem<T>(items[num - 1], T(1)))
        throw Located<py::value_error>("uniformFromCount endpoint=true: incorrect first or last value");
}
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_endpoint_true, ())

template <typename T>
void uniformFromCount_endpoint_false() {
    const size_t num = 5;
    Array array = ::arrayfactory::uniformFromCount<T>(0.0, 1.0, num, false);
    if (array.size() != num) throw Located<py::value_error>("uniformFromCount endpoint=false: wrong size");
    // Without the endpoint, five even points are 0.2 apart and end at 0.8. Index 4 is num - 1 and
    // must change along with num.
    if (sameItem<T>(itemsOf<T>(array)[4], T(1)))
        throw Located<py::value_error>("uniformFromCount endpoint=false: last value should not be 1.0");
}
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_endpoint_false, ())

template <typename T>
void uniformFromCount_num_zero() {
    countZeroAccepted<T>();
}
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_num_zero, ())

// Despite its name this routine asks for a count of 0, the same call as uniformFromCount_num_zero.
template <typename T>
void uniformFromCount_num_one() {
    countZeroAccepted<T>();
}
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_num_one, ())

template <typename T>
void uniformFromCount_floating_point_values() {
    const size_t num = 5;
    Array array = ::arrayfactory::uniformFromCount<T>(0.0, 2.0, num, true);
    // Never read past the array, whatever the factory returned.
    if (array.size() < num)
        throw Located<py::value_error>("uniformFromCount floating point: expected " + std::to_string(num) + " items, but got " +
                              std::to_string(array.size()));
    const T* items = itemsOf<T>(array);
    // The spacing is 2.0 / (5 - 1) = 0.5, so index 3 must hold 1.5. Halves are exact in float and
    // double, so the expected side adds no rounding.
    for (size_t i = 0; i < num; ++i)
        if (!sameItem<T>(items[i], static_cast<T>(i) * static_cast<T>(0.5)))
            throw Located<py::value_error>("uniformFromCount floating point: incorrect value at index " + std::to_string(i));
}
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_floating_point_values, ())

}  // namespace tests::factory
