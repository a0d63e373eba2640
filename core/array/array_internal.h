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

// Code points of a UTF-8 text; throws std::invalid_argument at malformed, overlong, surrogate and
// out-of-range sequences, which Python's strict UTF-8 decoder refuses too.
std::vector<uint32_t> decodeUtf8(const std::string& text);

}  // namespace core::array
