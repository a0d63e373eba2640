/*
 * Declares the routines as free functions without arguments or results, so that a caller needs
 * nothing but the name and, for a template, the element type. The arithmetic, assertions and
 * classification routines signal a failed check by throwing. Templates are only declared here
 * while their bodies stay in the sources, so a caller can use just the element types instantiated
 * there; another type compiles but does not link.
 */
#pragma once
// The routines of tests.array, grouped by the source that defines them.
#include <cstdint>
#include "core_names.h"

namespace tests::array {

// construction.cpp
void constructorEmpty();
void constructorPyArray();
void constructorString();
void constructorAnotherArray();
void getArrayProperties();
void sharingData();

// classification.cpp
void arrayWithStringHasStringTrue();
void arrayWithUnicodeStringHasStringTrue();
void arrayWithNumbersHasStringFalse();
// Covers the default-constructed Array; the zero-size case has its own routine below.
void isNone();
void arrayWithNumbersIsNotNone();
void arrayWithStringIsNotNone();
// Having a shape and an element type is not enough: an array of shape {0} must count as None too.
void arrayWithNumberOfSizeZeroIsNone();
// Scalar here means a numeric array with one element, such as shape {1}; an Array holding a string
// must not qualify.
template <typename T> void isScalar();
// Covers one to three dimensions in C and Fortran order, and a sliced view that is contiguous in
// neither.
template <typename T> void contiguity();
template <typename T> void hasDataOfType();
// Not a template, because it checks one fixed mismatch: a bool array asked about float.
void doNotHaveDataOfType();

// printing.cpp
void print();
void ArrayPrintWithNone();
void ArrayPrintWithString();
void ArrayPrintWithUnicodeString();
void ArrayPrintWithContiguousArray();
void ArrayPrintWithNonContiguousArray();
void ArrayPrintWithLongArrayEven();
void ArrayPrintWithLongArrayOdd();

// slicing.cpp
template <typename T> void scalarSlicingProducesScalar();
template <typename T> void scalarSlicingDoesNotMakeCopy();
void getFlatIndexOfArrayInStyleC();
void getFlatIndexOfArrayInStyleFortran();
void extractStringAscii();
void extractStringUnicode();

// pointers.cpp
template <typename T> void getItemAtIndex();
template <typename T> void getPointerOfDataSafely();
template <typename T> void getPointerOfModifiableDataFast();
template <typename T> void getPointerOfReadOnlyDataFast();
template <typename T> void getAccessorOfReadOnlyData();
template <typename T> void getAccessorOfModifiableData();

// comparison.cpp
template <typename T> void twoIdenticalArraysAreEqual();
template <typename T> void twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual();
template <typename T> void twoArraysWithDifferentItemsAreNotEqual();
void twoIdenticalArraysButWithDifferentDataTypesAreEqual();
template <typename T> void twoArraysWithDifferentSizesAreNotEqual();
template <typename T> void twoArraysWithDifferentShapesButSameSizeAreEqual();
template <typename T> void arrayOfZerosIsEqualToScalarZero();
template <typename T> void arrayOfZerosIsDifferentToScalarOne();
void rangeIsNeverEqualToScalar();
void twoIdenticalArraysContainingStringsAreEqual();
void twoIdenticalArraysContainingUnicodeStringsAreEqual();
void arrayEqualToString();
void arrayEqualToUnicodeString();
void arrayDifferentToString();
void numericalArrayDifferentToString();

// arithmetic.cpp
template <typename T> void setArrayToScalar();
// Like setArrayToScalar, instantiated for all types, whereas the templates for the arithmetic
// operators below are instantiated for the numeric types only.
template <typename T> void setFromArrayConsideringAllTypes();
void setFromArrayToRange();
void catchErrorWhenAssigningWrongScalarType();
void catchErrorWhenAssigningScalarToStringArray();
template <typename T> void addScalarConsideringAllTypes();
void addScalarToRange();
void substractScalarToRange();
template <typename T> void multiplyScalarConsideringAllTypes();
void multiplyScalarToRange();
void divideScalarToRangeOfIntegers();
void divideScalarToRangeOfFloats();
template <typename T> void addFromArrayConsideringAllTypes();
void addFromArrayToRange();
template <typename T> void substractFromArrayConsideringAllTypes();
void substractFromArrayToRange();
template <typename T> void multiplyFromArrayConsideringAllTypes();
void multiplyFromArrayToRange();
template <typename T> void divideFromArrayConsideringAllTypes();
void divideFromArrayToRange();

// assertions.cpp
void assertSameSizeAsVector();
void assertSameSizeAsArray();
// The three size routines differ in what the Array is measured against: a std::vector, another
// Array or a numpy array.
void assertSameSizeAsPyArray();
template <typename T> void mustHaveDataOfTypeAndDimensions();
template <typename T> void mustHaveDataOfType();
// The CatchExpectedError routines handle the type error themselves and let it out, as a Located
// one, only when its message is not the expected one.
void mustHaveDataOfTypeCatchExpectedError();
void mustHaveDataOfDimensions();
void mustHaveDataOfDimensionsCatchExpectedError();
template <typename T> void mustHaveValidDataTypeForSettingScalar();
void mustHaveValidDataTypeForSettingScalarCatchExpectedError();
}  // namespace tests::array
