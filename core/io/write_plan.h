#pragma once
// Planning a write: the whole tree is checked and turned into one plan per node, in file order,
// before the disk is touched; a tree CGNS cannot hold exactly is refused with the node's path.
// Internal to the core.
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data_on_disk.h"
#include "node.h"

namespace core::io::writing {

namespace py = pybind11;

// The CGNS type each element type is stored as (the table at the top of io.cpp): one table for the
// planner and the writer.
template <typename T> struct Stored;
template <> struct Stored<bool> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "bool"; };
template <> struct Stored<int8_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "int8"; };
template <> struct Stored<int16_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "int16"; };
template <> struct Stored<uint8_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "uint8"; };
template <> struct Stored<uint16_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "uint16"; };
template <> struct Stored<int32_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = nullptr; };
template <> struct Stored<int64_t> { using type = int64_t; static constexpr const char* cgns = "I8"; static constexpr const char* original = nullptr; };
template <> struct Stored<uint32_t> { using type = uint32_t; static constexpr const char* cgns = "U4"; static constexpr const char* original = nullptr; };
template <> struct Stored<uint64_t> { using type = uint64_t; static constexpr const char* cgns = "U8"; static constexpr const char* original = nullptr; };
template <> struct Stored<float> { using type = float; static constexpr const char* cgns = "R4"; static constexpr const char* original = nullptr; };
template <> struct Stored<double> { using type = double; static constexpr const char* cgns = "R8"; static constexpr const char* original = nullptr; };

enum class Kind { Empty, Bytes, Direct, Blocks, Link, FromDisk };

// What one node becomes in the file, decided before anything is written.
struct Plan {
    size_t depth = 0;  // 0 for the file's top-level nodes
    std::string name;
    std::string label;
    Kind kind = Kind::Empty;
    const char* cgnsType = "MT";
    std::vector<uint64_t> dims;  // CGNS order
    std::string bytes;           // Bytes: the data; Link: the target file
    std::string linkPath;        // Link: the target's path
    py::array array;             // Direct, Blocks: the source
    const char* original = nullptr;   // the recorded original type, if widened
    std::shared_ptr<const DataOnDisk> onDisk;  // FromDisk: the source
    std::string nodePath;                      // FromDisk: the node's path in the tree, for errors
    std::shared_ptr<Node> node;                // FromDisk: the node, whose data then points at the new file
};

// The plans of the tree below `top` (top included), CGNSLibraryVersion first unless the tree
// brings its own. Throws std::invalid_argument naming `filename` and the node at fault.
std::vector<Plan> plan(const std::string& filename, const std::shared_ptr<Node>& top);

// An upper bound of the disk space a node takes once written.
uint64_t spaceBound(const Plan& plan);

}  // namespace core::io::writing
