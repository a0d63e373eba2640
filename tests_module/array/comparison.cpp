/*
 * Checks that an Array's == and != give opposite, correct answers against another array, a scalar
 * and a string. The tests build their operands through arrayfactory or from a std::string and hand
 * them to a helper in the anonymous namespace, which throws when an operator answers wrongly; a
 * test that returns normally has passed. Taken together, the cases make equality a matter of
 * items: memory layout, data type and shape may differ, while item values and item count may not.
 */
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "array.h"
#include "arrayfactory.h"
#include "array/array_routines.h"
#include "instantiate.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::array {

namespace {

// 27 items, enough dimensions for 'C' and 'F' order to differ in strides.
const std::vector<size_t> kCube{3, 3, 3};
const std::string kGreek = "\xCF\x81\xCF\x89";  // rho omega, UTF-8

// Each check evaluates == and then != (both before judging), and judges == first.
void expectEqualArrays(const Array& a, const Array& b, SourceLine where = {}) {
    // Both results are taken before either is judged, so an exception thrown inside operator!=
    // surfaces even when operator== has already given the wrong answer.
    const bool equal = a == b;
    const bool different = a != b;
    if (!equal) throw Located<py::value_error>("expected equal arrays: failed operator==", where);
    if (different) throw Located<py::value_error>("expected equal arrays: failed operator!=", where);
}

// Mirror of expectEqualArrays: the message names the operator that answered wrongly, so "failed
// operator!=" here means == was right and != returned false.
void expectDifferentArrays(const Array& a, const Array& b, SourceLine where = {}) {
    const bool equal = a == b;
    const bool different = a != b;
    if (equal) throw Located<py::value_error>("expected different arrays: failed operator==", where);
    if (!different) throw Located<py::value_error>("expected different arrays: failed operator!=", where);
}

// Callers spell out T, so the scalar reaches the operators in the item type under test.
template <typename T> void expectArrayEqualToScalar(const Array& a, const T& scalar, SourceLine where = {}) {
    const bool equal = a == scalar;
    const bool different = a != scalar;
    if (!equal) throw Located<py::value_error>("expected array equal to scalar: failed operator==", where);
    if (different) throw Located<py::value_error>("expected array equal to scalar: failed operator!=", where);
}

template <typename T> void expectArrayDifferentToScalar(const Array& a, const T& scalar, SourceLine where = {}) {
    const bool equal = a == scalar;
    const bool different = a != scalar;
    if (equal) throw Located<py::value_error>("expected array different to scalar: failed operator==", where);
    if (!different) throw Located<py::value_error>("expected array different to scalar: failed operator!=", where);
}

// The array compared with a fresh copy of the text by == and with another by !=; == judged first.
void expectEqualToText(const Array& array, const std::string& text, SourceLine where = {}) {
    // The temporary string lives until the end of this full expression, so the comparison may read
    // it but the result must not depend on it later.
    const bool equal = array == std::string(text);
    const bool different = array != std::string(text);
    if (!equal) throw Located<py::value_error>("expected equal to string", where);
    if (different) throw Located<py::value_error>("expected not different to string", where);
}

void expectDifferentToText(const Array& array, const std::string& text, SourceLine where = {}) {
    const bool equal = array == std::string(text);
    const bool different = array != std::string(text);
    if (equal) throw Located<py::value_error>("expected not equal to string", where);
    if (!different) throw Located<py::value_error>("expected different to string", where);
}

}  // namespace

// The operands come from two separate factory calls, so the test compares two Array objects, not
// one with itself.
template <typename T> void twoIdenticalArraysAreEqual() {
    const Array first = ::arrayfactory::zeros<T>(kCube, 'C');
    const Array second = ::arrayfactory::zeros<T>(kCube, 'C');
    expectEqualArrays(first, second);
}
// The template body is visible in this file alone, while register_array.cpp refers to it per item
// type, so the instantiations have to be emitted here for the module to link.
INSTANTIATE_FOR_ALL_TYPES(twoIdenticalArraysAreEqual, ())

template <typename T> void twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual() {
    // With every item zero, both arrays yield the same items in whichever order they are walked;
    // the layout is the sole difference, and it must not count.
    const Array first = ::arrayfactory::zeros<T>(kCube, 'C');
    const Array second = ::arrayfactory::zeros<T>(kCube, 'F');
    expectEqualArrays(first, second);
}
INSTANTIATE_FOR_ALL_TYPES(twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual, ())

template <typename T> void twoArraysWithDifferentItemsAreNotEqual() {
    const Array first = ::arrayfactory::zeros<T>(kCube, 'C');
    const Array second = ::arrayfactory::ones<T>(kCube, 'C');
    expectDifferentArrays(first, second);
}
INSTANTIATE_FOR_ALL_TYPES(twoArraysWithDifferentItemsAreNotEqual, ())

void twoIdenticalArraysButWithDifferentDataTypesAreEqual() {
    // Neither operand's type is privileged: 0 as int32 and 0.0 as float must compare as the same
    // value.
    const Array first = ::arrayfactory::zeros<int32_t>(kCube, 'C');
    const Array second = ::arrayfactory::zeros<float>(kCube, 'C');
    expectEqualArrays(first, second);
}

template <typename T> void twoArraysWithDifferentSizesAreNotEqual() {
    // The first three items match in both arrays, so the length, 3 against 4, is what has to make
    // them unequal.
    const Array first = ::arrayfactory::zeros<T>({3}, 'C');
    const Array second = ::arrayfactory::zeros<T>({4}, 'C');
    expectDifferentArrays(first, second);
}
INSTANTIATE_FOR_ALL_TYPES(twoArraysWithDifferentSizesAreNotEqual, ())

template <typename T> void twoArraysWithDifferentShapesButSameSizeAreEqual() {
    // Nine items against 3 x 3 = 9 items: equality is expected to ignore how the items are split
    // into dimensions.
    const Array first = ::arrayfactory::zeros<T>({9}, 'C');
    const Array second = ::arrayfactory::zeros<T>({3, 3}, 'C');
    expectEqualArrays(first, second);
}
INSTANTIATE_FOR_ALL_TYPES(twoArraysWithDifferentShapesButSameSizeAreEqual, ())

template <typename T> void arrayOfZerosIsEqualToScalarZero() {
    const Array zeros = ::arrayfactory::zeros<T>(kCube, 'C');
    const T zero = static_cast<T>(0);
    expectArrayEqualToScalar<T>(zeros, zero);
}
INSTANTIATE_FOR_ALL_TYPES(arrayOfZerosIsEqualToScalarZero, ())

template <typename T> void arrayOfZerosIsDifferentToScalarOne() {
    const Array zeros = ::arrayfactory::zeros<T>(kCube, 'C');
    const T one = static_cast<T>(1);
    expectArrayDifferentToScalar<T>(zeros, one);
}
INSTANTIATE_FOR_ALL_TYPES(arrayOfZerosIsDifferentToScalarOne, ())

// Each scalar from 0 to 7 is unequal to the range 0..4: five of them occur in it, none is every item.
void rangeIsNeverEqualToScalar() {
    // The stop value 5.0 is excluded, which gives the five items 0, 1, 2, 3, 4.
    const Array range = ::arrayfactory::uniformFromStep<int16_t>(0.0, 5.0, 1.0);
    // The bound is 5 + 3 = 8, so i runs from 0 to 7. For i = 2 one item matches and four do not,
    // which must still count as different; 5, 6 and 7 match nothing.
    for (uint64_t i = 0; i < range.size() + 3; ++i) {
        const int16_t scalar = static_cast<int16_t>(i);
        expectArrayDifferentToScalar<int16_t>(range, scalar);
    }
}

void twoIdenticalArraysContainingStringsAreEqual() {
    const Array first(std::string("test string"));
    const Array second(std::string("test string"));
    expectEqualArrays(first, second);
}

void twoIdenticalArraysContainingUnicodeStringsAreEqual() {
    // The braces matter: with parentheses, first(std::string(kGreek)) would declare a function
    // taking a parameter named kGreek instead of building an Array. A quoted literal, as in the
    // test above, cannot be read that way.
    const Array first{std::string(kGreek)};
    const Array second{std::string(kGreek)};
    expectEqualArrays(first, second);
}

void arrayEqualToString() { expectEqualToText(Array(std::string("test")), "test"); }

void arrayEqualToUnicodeString() { expectEqualToText(Array(std::string(kGreek)), kGreek); }

// Both texts are four bytes long in UTF-8, so equal byte length must not be mistaken for equality.
void arrayDifferentToString() { expectDifferentToText(Array(std::string(kGreek)), "toto"); }

// Comparing numbers with text must give a plain "different" answer: an exception from either
// operator would escape the helper and fail the test. The array has four items and the text four
// characters, so the counts agree too.
void numericalArrayDifferentToString() {
    expectDifferentToText(::arrayfactory::zeros<int32_t>({2, 2}, 'C'), "toto");
}

}  // namespace tests::array
