#pragma once
// The names of what a file holds besides the tree's own nodes.
// Internal to the core.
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

}  // namespace core::io::format
