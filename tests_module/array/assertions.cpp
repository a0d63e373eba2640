#include "array/array_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::array {

void assertSameSizeAsVector() { throw std::logic_error("assertSameSizeAsVector: not built yet"); }
void assertSameSizeAsArray() { throw std::logic_error("assertSameSizeAsArray: not built yet"); }
void assertSameSizeAsPyArray() { throw std::logic_error("assertSameSizeAsPyArray: not built yet"); }
template <typename T> void mustHaveDataOfTypeAndDimensions() { throw std::logic_error("mustHaveDataOfTypeAndDimensions: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(mustHaveDataOfTypeAndDimensions, ())
template <typename T> void mustHaveDataOfType() { throw std::logic_error("mustHaveDataOfType: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(mustHaveDataOfType, ())
void mustHaveDataOfTypeCatchExpectedError() { throw std::logic_error("mustHaveDataOfTypeCatchExpectedError: not built yet"); }
void mustHaveDataOfDimensions() { throw std::logic_error("mustHaveDataOfDimensions: not built yet"); }
void mustHaveDataOfDimensionsCatchExpectedError() { throw std::logic_error("mustHaveDataOfDimensionsCatchExpectedError: not built yet"); }
template <typename T> void mustHaveValidDataTypeForSettingScalar() { throw std::logic_error("mustHaveValidDataTypeForSettingScalar: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(mustHaveValidDataTypeForSettingScalar, ())
void mustHaveValidDataTypeForSettingScalarCatchExpectedError() { throw std::logic_error("mustHaveValidDataTypeForSettingScalarCatchExpectedError: not built yet"); }

}  // namespace tests::array
