/*
 * Declares a text helper, defined elsewhere, that answers yes or no about two strings.
 */
#pragma once
#include <string>

#include "core_api.h"

namespace utils {
CORE_API bool stringStartsWith(const std::string& text, const std::string& prefix);
}
