#pragma once
// Factories that make new numpy-backed Arrays. Templates are instantiated in libcore_shared for the
// element types; order is 'C' (row-major) or 'F' (column-major), anything else is refused with
// std::invalid_argument.
#include <string>
#include <vector>

#include "array.h"
#include "core_api.h"

namespace core::arrayfactory {

template <typename T> CORE_API Array zeros(const std::vector<size_t>& shape, char order = 'C');
template <typename T> CORE_API Array ones(const std::vector<size_t>& shape, char order = 'C');
template <typename T> CORE_API Array empty(const std::vector<size_t>& shape, char order = 'C');
template <typename T> CORE_API Array full(const std::vector<size_t>& shape, const T& fill, char order = 'C');

// start, start + step, ... up to but excluding stop; std::invalid_argument for a zero step or a
// step that points away from stop, for a bound or step that is not finite, and for a range whose
// values (truncated toward zero for the integer types) do not fit in T. Values are computed in
// double as start + i * step and then converted.
template <typename T>
CORE_API Array uniformFromStep(const double& start, const double& stop, const double& step = 1.0);
// num evenly spaced items from start to stop, stop included when endpoint is true; num 0 gives an
// empty array, num 1 the start alone. Same refusals as uniformFromStep.
template <typename T>
CORE_API Array uniformFromCount(const double& start, const double& stop, const size_t& num,
                                const bool& endpoint = true);

// One-item text arrays: numpy byte string (kind 'S') of the UTF-8 bytes, and numpy unicode string
// (kind 'U') of the decoded code points (std::invalid_argument for text that is not valid UTF-8).
CORE_API Array arrayFromString(const std::string& text);
CORE_API Array arrayFromUnicodeString(const std::string& text);

}  // namespace core::arrayfactory
