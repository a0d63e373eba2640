#include "array/array_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::array {

void arrayWithStringHasStringTrue() { throw std::logic_error("arrayWithStringHasStringTrue: not built yet"); }
void arrayWithUnicodeStringHasStringTrue() { throw std::logic_error("arrayWithUnicodeStringHasStringTrue: not built yet"); }
void arrayWithNumbersHasStringFalse() { throw std::logic_error("arrayWithNumbersHasStringFalse: not built yet"); }
void isNone() { throw std::logic_error("isNone: not built yet"); }
void arrayWithNumbersIsNotNone() { throw std::logic_error("arrayWithNumbersIsNotNone: not built yet"); }
void arrayWithStringIsNotNone() { throw std::logic_error("arrayWithStringIsNotNone: not built yet"); }
void arrayWithNumberOfSizeZeroIsNone() { throw std::logic_error("arrayWithNumberOfSizeZeroIsNone: not built yet"); }
template <typename T> void isScalar() { throw std::logic_error("isScalar: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(isScalar, ())
template <typename T> void contiguity() { throw std::logic_error("contiguity: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(contiguity, ())
template <typename T> void hasDataOfType() { throw std::logic_error("hasDataOfType: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(hasDataOfType, ())
void doNotHaveDataOfType() { throw std::logic_error("doNotHaveDataOfType: not built yet"); }

}  // namespace tests::array
