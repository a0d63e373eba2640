#include "array/array_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::array {

template <typename T> void setArrayToScalar() { throw std::logic_error("setArrayToScalar: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(setArrayToScalar, ())
template <typename T> void setFromArrayConsideringAllTypes() { throw std::logic_error("setFromArrayConsideringAllTypes: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(setFromArrayConsideringAllTypes, ())
void setFromArrayToRange() { throw std::logic_error("setFromArrayToRange: not built yet"); }
void catchErrorWhenAssigningWrongScalarType() { throw std::logic_error("catchErrorWhenAssigningWrongScalarType: not built yet"); }
void catchErrorWhenAssigningScalarToStringArray() { throw std::logic_error("catchErrorWhenAssigningScalarToStringArray: not built yet"); }
template <typename T> void addScalarConsideringAllTypes() { throw std::logic_error("addScalarConsideringAllTypes: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(addScalarConsideringAllTypes, ())
void addScalarToRange() { throw std::logic_error("addScalarToRange: not built yet"); }
void substractScalarToRange() { throw std::logic_error("substractScalarToRange: not built yet"); }
template <typename T> void multiplyScalarConsideringAllTypes() { throw std::logic_error("multiplyScalarConsideringAllTypes: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(multiplyScalarConsideringAllTypes, ())
void multiplyScalarToRange() { throw std::logic_error("multiplyScalarToRange: not built yet"); }
void divideScalarToRangeOfIntegers() { throw std::logic_error("divideScalarToRangeOfIntegers: not built yet"); }
void divideScalarToRangeOfFloats() { throw std::logic_error("divideScalarToRangeOfFloats: not built yet"); }
template <typename T> void addFromArrayConsideringAllTypes() { throw std::logic_error("addFromArrayConsideringAllTypes: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(addFromArrayConsideringAllTypes, ())
void addFromArrayToRange() { throw std::logic_error("addFromArrayToRange: not built yet"); }
template <typename T> void substractFromArrayConsideringAllTypes() { throw std::logic_error("substractFromArrayConsideringAllTypes: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(substractFromArrayConsideringAllTypes, ())
void substractFromArrayToRange() { throw std::logic_error("substractFromArrayToRange: not built yet"); }
template <typename T> void multiplyFromArrayConsideringAllTypes() { throw std::logic_error("multiplyFromArrayConsideringAllTypes: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(multiplyFromArrayConsideringAllTypes, ())
void multiplyFromArrayToRange() { throw std::logic_error("multiplyFromArrayToRange: not built yet"); }
template <typename T> void divideFromArrayConsideringAllTypes() { throw std::logic_error("divideFromArrayConsideringAllTypes: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(divideFromArrayConsideringAllTypes, ())
void divideFromArrayToRange() { throw std::logic_error("divideFromArrayToRange: not built yet"); }

}  // namespace tests::array
