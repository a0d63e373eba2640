#pragma once
// File names as the io takes them apart. Internal to the core.
#include <cstdlib>
#include <string>

namespace core::io {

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

// The last component of a path as given, trailing slashes aside ("/" for the root itself).
inline std::string baseOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

}  // namespace core::io
