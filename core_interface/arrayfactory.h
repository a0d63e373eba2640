#pragma once
// Factories that make new numpy-backed Arrays. Templates are instantiated in libcore_shared for the
// element types; order is 'C' (row-major) or 'F' (column-major), anything else is refused with
// std::invalid_argument.
#include <string>
#include <vector>

#include "Array.h"
#include "core_api.h"

namespace arrayfactory {

template <typename T> CORE_API Array zeros(const std::vector<size_t>& shape, char order = 'C');
template <typename T> CORE_API Array ones(const std::vector<size_t>& shape, char order = 'C');
template <typename T> CORE_API Array empty(const std::vector<size_t>& shape, char order = 'C');
template <typename T> CORE_API Array full(const std::vector<size_t>& shape, const T& fill, char order = 'C');

// start, start + step, ... up to but excluding stop; std::invalid_argument for a zero step or a
// step that points away from stop.
template <typename T>
CORE_API Array uniformFromStep(const double& start, const double& stop, const double& step = 1.0);
// num evenly spaced items from start to stop, stop included when endpoint is true.
template <typename T>
CORE_API Array uniformFromCount(const double& start, const double& stop, const size_t& num,
                                const bool& endpoint = true);

// One-item text arrays: numpy byte string (kind 'S') and numpy unicode string (kind 'U').
CORE_API Array arrayFromString(const std::string& text);
CORE_API Array arrayFromUnicodeString(const std::string& text);

}  // namespace arrayfactory
