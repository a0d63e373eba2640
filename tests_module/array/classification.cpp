/*
 * Exercises the questions an Array answers about itself: whether it holds a string, is None, is a
 * scalar, lies contiguously in memory, or has a given element type. The routines build small
 * arrays through the helpers at the top and pass each answer to expect, which throws a Located
 * value error when it is wrong. Most questions are asked with both outcomes, since a method that
 * returned a constant would otherwise pass.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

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

// The message describes the failure, so it is used only when the condition is false.
void expect(bool condition, const char* message, SourceLine where = {}) {
    if (!condition) throw Located<py::value_error>(message, where);
}

Array numberArray() {
    // The bounds are doubles although the elements are int8_t; the stop is excluded, which leaves
    // five elements.
    const double start = 0.0, stop = 5.0, step = 1.0;
    return ::arrayfactory::uniformFromStep<int8_t>(start, stop, step);  // 0 to 4
}

// T cannot be deduced from the arguments and must be named by the caller. The order matters only
// to the contiguity checks, so the others leave it at 'C'.
template <typename T>
Array zerosOf(const std::vector<size_t>& shape, char order = 'C') {
    return ::arrayfactory::zeros<T>(shape, order);
}

// The lower-right 2 x 2 block of the array, as a numpy view (a[1:3, 1:3]).
py::array lowerRightBlock(const Array& array) {
    // Indices 1 and 2 on both axes; the array needs two axes of at least three elements to give a
    // full 2 x 2 block.
    const py::tuple index = py::make_tuple(py::slice(1, 3, 1), py::slice(1, 3, 1));
    // Indexing with slices makes numpy return a view that keeps the strides of the whole array. A
    // copy would be packed, and the non-contiguous case in contiguity would lose its subject.
    return array.pyArray()[index].cast<py::array>();
}

}  // namespace

// ------------------------------------------------------------------------------ string detection

void arrayWithStringHasStringTrue() {
    Array array(std::string("test string"));
    expect(array.hasString(), "should have detected string in array");
}

// The text is given as escaped bytes, so the encoding of the source file has no influence on it.
void arrayWithUnicodeStringHasStringTrue() {
    Array array(std::string("\xCE\x94\xCE\xAD\xCE\xBB\xCF\x84\xCE\xB1"));  // Greek "Delta", 10 bytes
    expect(array.hasString(), "should have detected string in array with unicode string");
}

void arrayWithNumbersHasStringFalse() {
    Array array = numberArray();
    expect(!array.hasString(), "array with numbers should not have been detected as string");
}

// ------------------------------------------------------------------------------ None detection

void isNone() {
    Array array;
    expect(array.isNone(), "The array should have been None");
}

// The elements are all zero, yet the array is not None: the number of elements counts, not their
// values.
void arrayWithNumbersIsNotNone() {
    Array array = zerosOf<int8_t>({2});
    expect(!array.isNone(), "array with numbers should not have been None");
}

void arrayWithStringIsNotNone() {
    Array array(std::string("test"));
    expect(!array.isNone(), "array with string should not have been None");
}

// Shape {0} gives an array that exists and has a type but no elements; isNone must treat it like a
// default-constructed Array.
void arrayWithNumberOfSizeZeroIsNone() {
    Array array = zerosOf<int8_t>({0});
    expect(array.isNone(), "zero-size array should have been considered as None");
}

// ------------------------------------------------------------------------------ scalar detection

template <typename T>
void isScalar() {
    // Shared by the five cases that must be rejected: no array, no element, two elements, a matrix
    // and a string.
    const char* notScalar = "should not have been detected as scalar";
    Array empty;
    expect(!empty.isScalar(), notScalar);
    Array noItem = zerosOf<T>({0});
    expect(!noItem.isScalar(), notScalar);
    // The only accepted case: one axis with one element.
    Array oneItem = zerosOf<T>({1});
    expect(oneItem.isScalar(), "should have been detected as scalar");
    Array twoItems = zerosOf<T>({2});
    expect(!twoItems.isScalar(), notScalar);
    Array matrix = zerosOf<T>({3, 3});
    expect(!matrix.isScalar(), notScalar);
    // A string is a single value to the reader, but must not pass for a numeric scalar. This case
    // does not depend on T.
    Array text = ::arrayfactory::arrayFromString("test string");
    expect(!text.isScalar(), notScalar);
}
INSTANTIATE_FOR_ALL_TYPES(isScalar, ())

// ------------------------------------------------------------------------------ contiguity

template <typename T>
void contiguity() {
    {
        // With a single axis the C and Fortran layouts coincide, so both questions must be
        // answered with yes.
        Array a = zerosOf<T>({3}, 'C');
        expect(a.isContiguousInStyleC(), "dim 1 vector should have been detected as C contiguous");
        expect(a.isContiguousInStyleFortran(), "dim 1 vector should have been detected as F contiguous");
        expect(a.isContiguous(), "dim 1 vector should have been detected as contiguous");
    }
    {
        // In C order the steps along the two axes are 3 elements and 1, in Fortran order 1 and 3.
        // With more than one element per axis, an array can satisfy only one of the two.
        Array a = zerosOf<T>({3, 3}, 'C');
        expect(a.isContiguousInStyleC(), "dim 2 matrix should have been detected as C contiguous");
        expect(!a.isContiguousInStyleFortran(), "dim 2 matrix should not have been detected as F contiguous");
        expect(a.isContiguous(), "dim 2 matrix should have been detected as contiguous");
    }
    {
        // isContiguous must accept either layout, so it holds here although the C question is
        // answered with no.
        Array a = zerosOf<T>({3, 3}, 'F');
        expect(!a.isContiguousInStyleC(), "dim 2 matrix should not have been detected as C contiguous");
        expect(a.isContiguousInStyleFortran(), "dim 2 matrix should have been detected as F contiguous");
        expect(a.isContiguous(), "dim 2 matrix should have been detected as contiguous");
    }
    {
        // Steps of 9, 3 and 1 elements, against 1, 3 and 9 for the Fortran block that follows.
        Array a = zerosOf<T>({3, 3, 3}, 'C');
        expect(a.isContiguousInStyleC(), "dim 3 matrix should have been detected as C contiguous");
        expect(!a.isContiguousInStyleFortran(), "dim 3 matrix should not have been detected as F contiguous");
        expect(a.isContiguous(), "dim 3 matrix should have been detected as contiguous");
    }
    {
        Array a = zerosOf<T>({3, 3, 3}, 'F');
        expect(!a.isContiguousInStyleC(), "dim 3 matrix should not have been detected as C contiguous");
        expect(a.isContiguousInStyleFortran(), "dim 3 matrix should have been detected as F contiguous");
        expect(a.isContiguous(), "dim 3 matrix should have been detected as contiguous");
    }
    Array matrix = zerosOf<T>({3, 3}, 'C');
    // The block's rows hold two elements but still start three apart, as in the matrix, so one
    // element is skipped between them and neither layout fits.
    Array block(lowerRightBlock(matrix));
    expect(!block.isContiguous(), "Expected non-contiguous array");
}
INSTANTIATE_FOR_ALL_TYPES(contiguity, ())

// ------------------------------------------------------------------------------ element type

template <typename T>
void hasDataOfType() {
    // The array is created and questioned with the same T, so the answer must be yes for each type
    // instantiated below.
    Array array = zerosOf<T>({3}, 'C');
    expect(array.hasDataOfType<T>(), "Did not get the expected data type");
}
INSTANTIATE_FOR_ALL_TYPES(hasDataOfType, ())

void doNotHaveDataOfType() {
    // The opposite answer, for one fixed pair: bool elements must not be taken for float.
    Array array = zerosOf<bool>({3}, 'C');
    expect(!array.hasDataOfType<float>(), "wrong data type match");
}

}  // namespace tests::array
