#pragma once
// How every message of the io shows a name, a path or a file name. Internal to the core.
#include <string>

namespace core::io {

// The text in double quotes, control characters escaped (a NUL would cut the message short, a
// newline split it).
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else {
            static const char* digits = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out + "\"";
}

}  // namespace core::io
