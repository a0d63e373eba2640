/*
 * Exercises assignment and the in-place operators of Array, with either a scalar or a second Array
 * on the right-hand side. A typical routine builds its operands, applies one operator and hands
 * the left operand to an expect helper, which returns silently on a match and throws a Located
 * value error otherwise. The templates repeat this on blocks of zeros and ones for many element
 * types, while the Range routines use short lists of differing values, where a mix-up between
 * elements would show. Two routines work the other way round: they pass only if the assignment
 * throws a type error with a known message.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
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

// Three axes of two, so each block has eight elements and an operator has to reach beyond the
// first axis to pass.
const std::vector<size_t> kBlock{2, 2, 2};
const char* kUnexpected = "did not get the expected result";

// A one-dimensional numpy array holding copies of the values (no base object), as an Array.
template <typename T> Array arrayOfValues(const std::vector<T>& values) {
    // Given no base object, numpy copies the buffer, so callers may pass a temporary vector.
    py::array_t<T> copied(static_cast<py::ssize_t>(values.size()), values.data());
    return Array(copied);  // the Array keeps its own reference; the handle goes here
}

// A braced list cannot deduce T in arrayOfValues; this wrapper and the next fix T, so that callers
// can write the values in place.
Array arrayFromDoubles(const std::vector<double>& values) { return arrayOfValues<double>(values); }

Array arrayFromInt32s(const std::vector<int32_t>& values) { return arrayOfValues<int32_t>(values); }

// The stop is excluded: int32Range(0.0, 4.0) holds 0, 1, 2, 3.
Array int32Range(double start, double stop) { return ::arrayfactory::uniformFromStep<int32_t>(start, stop, 1.0); }

// Compares the whole array with one value through Array's own operator!=, so these routines depend
// on that comparison as well as on the operator they exercise.
template <typename T>
void expectScalar(const Array& result, const T& expected, const char* message, SourceLine where = {}) {
    if (result != expected) throw Located<py::value_error>(message, where);
}

// Here the comparison is between two Arrays, for results whose elements differ from one another.
void expectArray(const Array& result, const Array& expected, SourceLine where = {}) {
    if (result != expected) throw Located<py::value_error>(kUnexpected, where);
}

// The division routines show both arrays before failing.
void expectArrayShowingBoth(const Array& result, const Array& expected, SourceLine where = {}) {
    if (result != expected) {
        // Printing has to come before the throw, with the expected array first and the result
        // second.
        py::print(expected);
        py::print(result);
        throw Located<py::value_error>(kUnexpected, where);
    }
}

}  // namespace

// Starts from zeros, so an assignment that did nothing would be noticed. The cast gives the
// right-hand side the type T; a bare 1 would be an int whatever the array holds.
template <typename T> void setArrayToScalar() {
    Array first = ::arrayfactory::zeros<T>(kBlock, 'C');
    const T one = static_cast<T>(1);
    first = one;
    expectScalar(first, one, "expected modification of array");
}
// The header only declares the template, so other sources can link only to the element types
// instantiated here, where the body is visible.
INSTANTIATE_FOR_ALL_TYPES(setArrayToScalar, ())

template <typename T> void setFromArrayConsideringAllTypes() {
    // The two blocks share shape and type but differ in value, which makes the effect of the
    // assignment visible.
    Array first = ::arrayfactory::zeros<T>(kBlock, 'C');
    const Array second = ::arrayfactory::ones<T>(kBlock, 'C');
    first = second;
    expectScalar(first, static_cast<T>(1), kUnexpected);
}
INSTANTIATE_FOR_ALL_TYPES(setFromArrayConsideringAllTypes, ())

void setFromArrayToRange() {
    Array first = arrayFromDoubles({2.0, 4.0, 6.0});
    const Array second = arrayFromDoubles({1.0, 2.0, 3.0});
    // A separate array with the values of second, so that the result is not compared with the very
    // operand it was assigned from.
    const Array expected = arrayFromDoubles({1.0, 2.0, 3.0});
    first = second;
    expectArray(first, expected);
}

// Passes only through the return in the handler: the assignment must throw a type error whose text
// starts with "Wrong requested". A type error with another text is thrown again as a Located one.
void catchErrorWhenAssigningWrongScalarType() {
    Array array = ::arrayfactory::zeros<int32_t>(kBlock, 'C');
    try {
        // The value 1.0 would fit an int32 exactly; it is the type double that has to be refused.
        const double one = 1.0;
        array = one;
    } catch (const py::type_error& error) {
        const std::string message = error.what();
        if (utils::stringStartsWith(message, "Wrong requested")) return;
        throw Located<py::type_error>(error);
    }
    // Reached only if the assignment threw nothing. It stands after the try block, so the handler
    // above cannot intercept it.
    throw Located<std::runtime_error>("should have raised an error");
}

// Same pattern as the routine above, but the message must match in full, since it has no variable
// part to allow for.
void catchErrorWhenAssigningScalarToStringArray() {
    Array array(std::string("a string"));
    try {
        const int32_t one = 1;
        array = one;
    } catch (const py::type_error& error) {
        const std::string message = error.what();
        if (message == "cannot assign a scalar to an array containing a string") return;
        throw Located<py::type_error>(error);
    }
    throw Located<std::runtime_error>("should have raised an error");
}

// Each element goes from 0 to 1, and the same constant serves as addend and expected value.
template <typename T> void addScalarConsideringAllTypes() {
    Array first = ::arrayfactory::zeros<T>(kBlock, 'C');
    const T one = static_cast<T>(1);
    first += one;
    expectScalar(first, one, kUnexpected);
}
INSTANTIATE_FOR_NUMERIC_TYPES(addScalarConsideringAllTypes, ())

void addScalarToRange() {
    Array first = int32Range(0.0, 10.0);
    // The braces fix the operand's type to the array's int32_t. The values 0 to 9 become 1 to 10.
    first += int32_t{1};
    expectArray(first, int32Range(1.0, 11.0));
}

// The inverse of addScalarToRange: 1 to 10 go back to 0 to 9.
void substractScalarToRange() {
    Array first = int32Range(1.0, 11.0);
    first -= int32_t{1};
    expectArray(first, int32Range(0.0, 10.0));
}

// Starts from ones because zeros times zero would give the expected result even if nothing had
// been multiplied.
template <typename T> void multiplyScalarConsideringAllTypes() {
    Array first = ::arrayfactory::ones<T>(kBlock, 'C');
    const T zero = static_cast<T>(0);
    first *= zero;
    expectScalar(first, zero, kUnexpected);
}
INSTANTIATE_FOR_NUMERIC_TYPES(multiplyScalarConsideringAllTypes, ())

void multiplyScalarToRange() {
    Array first = int32Range(0.0, 4.0);
    first *= int32_t{2};
    // 0, 1, 2, 3 doubled.
    expectArray(first, arrayFromInt32s({0, 2, 4, 6}));
}

// The quotients 2/2, 4/2 and 6/2 are whole, so the result does not depend on how integer division
// rounds.
void divideScalarToRangeOfIntegers() {
    Array first = arrayFromInt32s({2, 4, 6});
    first /= int32_t{2};
    expectArrayShowingBoth(first, arrayFromInt32s({1, 2, 3}));
}

// Operands and quotients are exactly representable as doubles, so an exact comparison is enough.
void divideScalarToRangeOfFloats() {
    Array first = arrayFromDoubles({2.0, 4.0, 6.0});
    first /= 2.0;
    expectArrayShowingBoth(first, arrayFromDoubles({1.0, 2.0, 3.0}));
}

template <typename T> void addFromArrayConsideringAllTypes() {
    Array first = ::arrayfactory::zeros<T>(kBlock, 'C');
    const Array second = ::arrayfactory::ones<T>(kBlock, 'C');
    first += second;
    expectScalar(first, static_cast<T>(1), kUnexpected);
}
INSTANTIATE_FOR_NUMERIC_TYPES(addFromArrayConsideringAllTypes, ())

void addFromArrayToRange() {
    Array first = arrayFromDoubles({2.0, 4.0, 6.0});
    const Array second = arrayFromDoubles({1.0, 2.0, 3.0});
    // Element by element: 2+1, 4+2, 6+3.
    const Array expected = arrayFromDoubles({3.0, 6.0, 9.0});
    first += second;
    expectArray(first, expected);
}

// Equal blocks cancel to zero, a value that neither operand holds.
template <typename T> void substractFromArrayConsideringAllTypes() {
    Array first = ::arrayfactory::ones<T>(kBlock, 'C');
    const Array second = ::arrayfactory::ones<T>(kBlock, 'C');
    first -= second;
    expectScalar(first, static_cast<T>(0), kUnexpected);
}
INSTANTIATE_FOR_NUMERIC_TYPES(substractFromArrayConsideringAllTypes, ())

void substractFromArrayToRange() {
    Array first = arrayFromDoubles({2.0, 8.0, 7.0});
    const Array second = arrayFromDoubles({1.0, 2.0, 3.0});
    // 2-1, 8-2 and 7-3; the differences are not in proportion to either operand, so swapped
    // operands or shifted elements would show.
    const Array expected = arrayFromDoubles({1.0, 6.0, 4.0});
    first -= second;
    expectArray(first, expected);
}

// The left operand holds the ones, so the zeros in the result can only come from second.
template <typename T> void multiplyFromArrayConsideringAllTypes() {
    Array first = ::arrayfactory::ones<T>(kBlock, 'C');
    const Array second = ::arrayfactory::zeros<T>(kBlock, 'C');
    first *= second;
    expectScalar(first, static_cast<T>(0), kUnexpected);
}
INSTANTIATE_FOR_NUMERIC_TYPES(multiplyFromArrayConsideringAllTypes, ())

void multiplyFromArrayToRange() {
    Array first = arrayFromDoubles({2.0, 3.0, 3.0});
    const Array second = arrayFromDoubles({1.0, 2.0, 3.0});
    // 2*1, 3*2, 3*3: the equal second and third elements on the left must still get different
    // factors.
    const Array expected = arrayFromDoubles({2.0, 6.0, 9.0});
    first *= second;
    expectArray(first, expected);
}

// The divisor is one throughout, so no element type meets a division by zero.
template <typename T> void divideFromArrayConsideringAllTypes() {
    Array first = ::arrayfactory::ones<T>(kBlock, 'C');
    const Array second = ::arrayfactory::ones<T>(kBlock, 'C');
    first /= second;
    expectScalar(first, static_cast<T>(1), kUnexpected);
}
INSTANTIATE_FOR_NUMERIC_TYPES(divideFromArrayConsideringAllTypes, ())

void divideFromArrayToRange() {
    Array first = arrayFromDoubles({2.0, 4.0, 6.0});
    const Array second = arrayFromDoubles({1.0, 2.0, 2.0});
    // 2/1, 4/2, 6/2: the last two share a divisor and differ only through the left operand.
    const Array expected = arrayFromDoubles({2.0, 2.0, 3.0});
    first /= second;
    expectArray(first, expected);
}

}  // namespace tests::array
