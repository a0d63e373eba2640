#pragma once
// How the core shows a text inside other text: an io message's name, path or file name, a text
// item of a printed array, a node's text in a printed tree, the binding's messages about blocks.
#include <string>
#include <string_view>

namespace core {

// Appends the text between double quotes, escaped so that it stays on one line and ends where it
// seems to: quotes and backslashes escaped, control characters as \n, \r, \t or \xhh (a NUL would
// cut a message short, a newline split it).
inline void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    out += kDigits[byte >> 4];
                    out += kDigits[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

inline std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

}  // namespace core
