/*
 * Tests for a prefix byte by byte; an empty prefix matches every text.
 */
#include "utils.h"

namespace utils {
bool stringStartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace utils
