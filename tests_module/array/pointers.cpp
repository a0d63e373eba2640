#include "array/array_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::array {

template <typename T> void getItemAtIndex() { throw std::logic_error("getItemAtIndex: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(getItemAtIndex, ())
template <typename T> void getPointerOfDataSafely() { throw std::logic_error("getPointerOfDataSafely: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(getPointerOfDataSafely, ())
template <typename T> void getPointerOfModifiableDataFast() { throw std::logic_error("getPointerOfModifiableDataFast: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(getPointerOfModifiableDataFast, ())
template <typename T> void getPointerOfReadOnlyDataFast() { throw std::logic_error("getPointerOfReadOnlyDataFast: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(getPointerOfReadOnlyDataFast, ())
template <typename T> void getAccessorOfReadOnlyData() { throw std::logic_error("getAccessorOfReadOnlyData: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(getAccessorOfReadOnlyData, ())
template <typename T> void getAccessorOfModifiableData() { throw std::logic_error("getAccessorOfModifiableData: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(getAccessorOfModifiableData, ())

}  // namespace tests::array
