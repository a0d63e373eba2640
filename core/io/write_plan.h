#pragma once
// Planning a write: the whole tree is checked and turned into one plan per node, in file order,
// before the disk is touched; a tree CGNS cannot hold exactly is refused with the node's path.
// Internal to the core.
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "data_on_disk.h"
#include "io/format/data_types.h"
#include "node.h"

namespace core::io::writing {

namespace py = pybind11;

// What a node's data becomes in the file.
struct NoData {};  // a node without data: MT
struct BytesData {  // bytes the plan holds: a text, the library's version
    std::string bytes;
};
struct ArrayData {  // the items of a numpy array
    py::array array;  // held for the write, which reads the items through the fields below without the GIL
    bool direct;      // Fortran-ordered items of the stored type: written from the array's own buffer
    const char* items = nullptr;
    format::Element element = format::Element::Bytes;  // of the items; text is copied as it is
    // Not direct: the items' layout.
    std::vector<size_t> shape;          // (1) for a zero-dimensional array
    std::vector<py::ssize_t> strides;   // in bytes
    size_t itemSize = 0;

    // Reads the array's layout, the GIL held.
    ArrayData(py::array held, bool isDirect, format::Element itemElement);
};
struct DiskData {  // data left in its file by a read, copied from there
    std::shared_ptr<const DataOnDisk> source;
    std::shared_ptr<Node> node;  // once written, its data is pointed at the new file
    std::string nodePath;        // the node's Node::path(), for messages
};
struct LinkData {  // a link: the target's file (empty within the file) and path
    std::string file;
    std::string path;
};
using Content = std::variant<NoData, BytesData, ArrayData, DiskData, LinkData>;

// What one node becomes in the file, decided before anything is written.
struct Plan {
    size_t depth = 0;  // 0 for the file's top-level nodes
    std::string name;
    std::string label;
    std::string path;                         // in the file: "/Base/Zone"
    const format::DataType* type = nullptr;   // of the data; null for no data and for links
    std::vector<uint64_t> dims;               // CGNS order
    Content content;

    // The node's CGNS data type: the type's, "MT" or "LK".
    std::string_view cgnsType() const;
    // The data's items, 0 for a node without data or a link.
    uint64_t items() const;
    // The data's bytes as stored.
    uint64_t bytes() const { return type ? items() * type->itemSize : 0; }
    template <typename T> const T* as() const { return std::get_if<T>(&content); }
};

// The plans of the tree below `top` (top included), CGNSLibraryVersion first unless the tree
// brings its own. Throws std::invalid_argument naming `filename` and the node at fault.
std::vector<Plan> plan(const std::string& filename, const std::shared_ptr<Node>& top);

// An upper bound of the disk space a node takes once written.
uint64_t spaceBound(const Plan& plan);

}  // namespace core::io::writing
