#pragma once
// Planning a write: the whole tree is checked and turned into one plan per node, in file order,
// before the disk is touched; a tree CGNS cannot hold exactly is refused with the node's path.
// Internal to the core.
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DataOnDisk.h"
#include "Node.h"

namespace io_write {

namespace py = pybind11;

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
};

// The plans of the tree below `top` (top included), CGNSLibraryVersion first unless the tree
// brings its own. Throws std::invalid_argument naming `filename` and the node at fault.
std::vector<Plan> plan(const std::string& filename, const std::shared_ptr<Node>& top);

// An upper bound of the disk space a node takes once written.
uint64_t spaceBound(const Plan& plan);

}  // namespace io_write
