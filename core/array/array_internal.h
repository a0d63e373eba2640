#pragma once
// Library-internal helpers shared by the Array sources: element-type dispatch over a numpy dtype
// (element_dispatch.h). Not installed with the interface.
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <vector>

#include "array.h"
#include "element_dispatch.h"

namespace core::array {

namespace py = pybind11;

using element_dispatch::TypeTag;
using element_dispatch::dtypeHolds;
using element_dispatch::dispatchElementType;

// Appends the UTF-8 form of one Unicode scalar value: its callers refuse surrogates and values
// beyond U+10FFFF first, each in its own way.
inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Code points of a UTF-8 text; throws std::invalid_argument at malformed, overlong, surrogate and
// out-of-range sequences, which Python's strict UTF-8 decoder refuses too.
std::vector<uint32_t> decodeUtf8(const std::string& text);

}  // namespace core::array
