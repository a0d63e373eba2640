#pragma once
// Shapes of arrays as the parallel io counts and shows them. Internal to the core.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core::io::parallel {

// The product of the extents (times `factor`), or nothing when it does not fit in 64 bits (a shape
// of 2^64 + 2^16 items would otherwise count as 65,536).
inline std::optional<uint64_t> product(const uint64_t* extents, size_t count, uint64_t factor = 1) {
    uint64_t result = factor;
    for (size_t d = 0; d < count; ++d)
        if (__builtin_mul_overflow(result, extents[d], &result)) return std::nullopt;
    return result;
}
inline std::optional<uint64_t> product(const std::vector<uint64_t>& extents, uint64_t factor = 1) {
    return product(extents.data(), extents.size(), factor);
}

// "(3, 4)", "(3,)", as Python shows a tuple.
inline std::string tuple(const uint64_t* values, size_t count) {
    std::string text = "(";
    for (size_t d = 0; d < count; ++d) text += (d ? ", " : "") + std::to_string(values[d]);
    return text + (count == 1 ? ",)" : ")");
}
inline std::string tuple(const std::vector<uint64_t>& values) { return tuple(values.data(), values.size()); }

}  // namespace core::io::parallel
