#pragma once
// Names the io units share: the nodes and records a file holds besides the tree's own nodes.
// Internal to the core.
#include <cstdlib>
#include <string>

namespace core::io::format {

constexpr const char* kVersionName = "CGNSLibraryVersion";
constexpr const char* kVersionLabel = "CGNSLibraryVersion_t";
constexpr const char* kTreeLabel = "CGNSTree_t";
constexpr const char* kLinkLabel = "Link_t";
constexpr const char* kOriginalName = "OriginalDataType";
constexpr const char* kOriginalLabel = "Descriptor_t";
constexpr const char* kTopNodeAttribute = "top_node";
constexpr const char* kUnicodeWord = "unicode";
// The CGNS library version our files declare: the version whose layout they follow.
constexpr float kLibraryVersion = 3.4f;

// A name or path in double quotes, control characters escaped (a NUL would cut the message short).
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

// The folder of a file name as given ("." for a bare name), where its relative links start from.
inline std::string folderOf(const std::string& filename) {
    const size_t slash = filename.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : filename.substr(0, slash);
}

// The path with every symbolic link, "." and ".." resolved; the name itself when it leads nowhere.
inline std::string canonical(const std::string& filename) {
    char* resolved = realpath(filename.c_str(), nullptr);
    if (!resolved) return filename;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace core::io::format
