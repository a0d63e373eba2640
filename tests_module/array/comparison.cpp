#include "array/array_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::array {

template <typename T> void twoIdenticalArraysAreEqual() { throw std::logic_error("twoIdenticalArraysAreEqual: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(twoIdenticalArraysAreEqual, ())
template <typename T> void twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual() { throw std::logic_error("twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual, ())
template <typename T> void twoArraysWithDifferentItemsAreNotEqual() { throw std::logic_error("twoArraysWithDifferentItemsAreNotEqual: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(twoArraysWithDifferentItemsAreNotEqual, ())
void twoIdenticalArraysButWithDifferentDataTypesAreEqual() { throw std::logic_error("twoIdenticalArraysButWithDifferentDataTypesAreEqual: not built yet"); }
template <typename T> void twoArraysWithDifferentSizesAreNotEqual() { throw std::logic_error("twoArraysWithDifferentSizesAreNotEqual: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(twoArraysWithDifferentSizesAreNotEqual, ())
template <typename T> void twoArraysWithDifferentShapesButSameSizeAreEqual() { throw std::logic_error("twoArraysWithDifferentShapesButSameSizeAreEqual: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(twoArraysWithDifferentShapesButSameSizeAreEqual, ())
template <typename T> void arrayOfZerosIsEqualToScalarZero() { throw std::logic_error("arrayOfZerosIsEqualToScalarZero: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(arrayOfZerosIsEqualToScalarZero, ())
template <typename T> void arrayOfZerosIsDifferentToScalarOne() { throw std::logic_error("arrayOfZerosIsDifferentToScalarOne: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(arrayOfZerosIsDifferentToScalarOne, ())
void rangeIsNeverEqualToScalar() { throw std::logic_error("rangeIsNeverEqualToScalar: not built yet"); }
void twoIdenticalArraysContainingStringsAreEqual() { throw std::logic_error("twoIdenticalArraysContainingStringsAreEqual: not built yet"); }
void twoIdenticalArraysContainingUnicodeStringsAreEqual() { throw std::logic_error("twoIdenticalArraysContainingUnicodeStringsAreEqual: not built yet"); }
void arrayEqualToString() { throw std::logic_error("arrayEqualToString: not built yet"); }
void arrayEqualToUnicodeString() { throw std::logic_error("arrayEqualToUnicodeString: not built yet"); }
void arrayDifferentToString() { throw std::logic_error("arrayDifferentToString: not built yet"); }
void numericalArrayDifferentToString() { throw std::logic_error("numericalArrayDifferentToString: not built yet"); }

}  // namespace tests::array
