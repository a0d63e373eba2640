/*
 * Exercises the checks reached through Array::must(): equal size, element type, number of
 * dimensions, and whether a scalar of a given type may be assigned. A check that holds simply
 * returns, so the positive routines have nothing to compare. Size mismatches arrive as value
 * errors and are reported on standard output; type and dimension mismatches arrive as type errors,
 * whose message decides between swallowing them and throwing them again as Located ones.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "array.h"
#include "arrayfactory.h"
#include "located_error.h"
#include "utils.h"
#include "array/array_routines.h"
#include "instantiate.h"

namespace py = pybind11;

namespace tests::array {

namespace {

// int32 values 1, 2, 3, 4; the stop of 5.0 is excluded. The size routines rely on there being
// four.
Array oneToFour() { return ::arrayfactory::uniformFromStep<int32_t>(1.0, 5.0, 1.0); }

// Runs the size check that must fail; a caught value error is reported on the process's standard
// output. Whatever else it throws passes through.
template <typename Check> void reportCaughtSizeError(Check&& check) {
    try {
        check();
    } catch (const py::value_error& error) {
        std::cout << "Test passed: Caught expected error: " << error.what() << std::endl;
    }
}

py::array_t<int> pyArrayOf(const std::vector<int>& values) {
    return py::array_t<int>(static_cast<py::ssize_t>(values.size()), values.data());  // numpy copies them
}

// Both checks on the one assertions object that must() returned.
template <typename T, size_t K> void expectTypeAndDimensions(const std::vector<size_t>& shape) {
    // K must equal the number of entries in shape, as in <T, 2> with {3, 3}; callers keep the two
    // in step by hand.
    const Array z = ::arrayfactory::zeros<T>(shape, 'C');
    const Array::Assertions& must = z.must();
    must.haveDataOfType<T>();
    must.haveDataOfDimensions<K>();
}

}  // namespace

void assertSameSizeAsVector() {
    const Array a = oneToFour();
    // Floats against the int32 array: only the number of elements has to agree, not the type.
    const std::vector<float> four{1.0f, 2.0f, 3.0f, 4.0f};
    a.must().haveSameSizeAs(four);
    const std::vector<float> three{1.0f, 2.0f, 3.0f};
    reportCaughtSizeError([&] { a.must().haveSameSizeAs(three); });
}

void assertSameSizeAsArray() {
    const Array a = oneToFour();
    // Not const, because b is reassigned below to go from four elements to three. Its int8_t
    // elements again differ in type from those of a.
    Array b = ::arrayfactory::uniformFromStep<int8_t>(1.0, 5.0, 1.0);
    a.must().haveSameSizeAs(b);
    b = ::arrayfactory::uniformFromStep<int8_t>(1.0, 4.0, 1.0);
    reportCaughtSizeError([&] { a.must().haveSameSizeAs(b); });
}

void assertSameSizeAsPyArray() {
    const Array a = oneToFour();
    // The temporary numpy array lives until the end of the statement, which covers the whole
    // check.
    a.must().haveSameSizeAs(pyArrayOf({1, 2, 3, 4}));
    const py::array_t<int> three = pyArrayOf({1, 2, 3});
    reportCaughtSizeError([&] { a.must().haveSameSizeAs(three); });
}

// One to three axes of length 3, hence 3, 9 and 27 elements, so the length of an axis matches the
// dimension count only in the last case.
template <typename T> void mustHaveDataOfTypeAndDimensions() {
    expectTypeAndDimensions<T, 1>({3});
    expectTypeAndDimensions<T, 2>({3, 3});
    expectTypeAndDimensions<T, 3>({3, 3, 3});
}
INSTANTIATE_FOR_ALL_TYPES(mustHaveDataOfTypeAndDimensions, ())

template <typename T> void mustHaveDataOfType() {
    // The braces give the shape, not the contents: one axis with three zeros.
    const Array z = ::arrayfactory::zeros<T>({3}, 'C');
    z.must().haveDataOfType<T>();
}
INSTANTIATE_FOR_ALL_TYPES(mustHaveDataOfType, ())

void mustHaveDataOfTypeCatchExpectedError() {
    try {
        const Array z = ::arrayfactory::zeros<int32_t>({3}, 'C');
        z.must().haveDataOfType<float>();
    } catch (const py::type_error& error) {
        const std::string message = error.what();
        // Only the start of the message is compared, so the text after it may vary.
        if (!utils::stringStartsWith(message, "Wrong requested type")) throw Located<py::type_error>(error);
    }
}

// Each Array is a temporary that lives to the end of its statement, so it still exists while its
// check runs.
void mustHaveDataOfDimensions() {
    ::arrayfactory::zeros<bool>({2}, 'C').must().haveDataOfDimensions<1>();
    ::arrayfactory::zeros<bool>({2, 2}, 'C').must().haveDataOfDimensions<2>();
    ::arrayfactory::zeros<bool>({2, 2, 2}, 'C').must().haveDataOfDimensions<3>();
}

void mustHaveDataOfDimensionsCatchExpectedError() {
    // Two elements on a single axis: asking for two dimensions must fail, because axes count and
    // not elements.
    const Array z = ::arrayfactory::zeros<bool>({2}, 'C');
    try {
        z.must().haveDataOfDimensions<2>();
    } catch (const py::type_error& error) {
        const std::string message = error.what();
        if (!utils::stringStartsWith(message, "Expected dimensions")) throw Located<py::type_error>(error);
    }
}

// The accepting case: the scalar type asked about is the array's own element type.
template <typename T> void mustHaveValidDataTypeForSettingScalar() {
    const Array z = ::arrayfactory::zeros<T>({3}, 'C');
    z.must().haveValidDataTypeForSettingScalar<T>();
}
INSTANTIATE_FOR_ALL_TYPES(mustHaveValidDataTypeForSettingScalar, ())

void mustHaveValidDataTypeForSettingScalarCatchExpectedError() {
    const Array text(std::string("a string"));
    try {
        text.must().haveValidDataTypeForSettingScalar<int32_t>();
    } catch (const py::type_error& error) {
        const std::string message = error.what();
        // The full text is compared; it is the same message that
        // catchErrorWhenAssigningScalarToStringArray expects from an actual assignment.
        if (message != "cannot assign a scalar to an array containing a string") throw Located<py::type_error>(error);
    }
}

}  // namespace tests::array
