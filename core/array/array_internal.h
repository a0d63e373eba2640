#pragma once
// Library-internal helpers shared by the Array sources: element-type dispatch over a numpy dtype
// (element_dispatch.h). Not installed with the interface.
#include <pybind11/numpy.h>

#include "array.h"
#include "element_dispatch.h"

namespace core::array {

namespace py = pybind11;

using element_dispatch::TypeTag;
using element_dispatch::dtypeHolds;
using element_dispatch::dispatchElementType;

}  // namespace core::array
