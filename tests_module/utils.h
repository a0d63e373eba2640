#pragma once
// What the routines need beside the core: the prefix test of the expected-error pattern.
#include <string>

namespace utils {
inline bool stringStartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace utils
