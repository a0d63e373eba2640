#pragma once
// Node trees as CGNS/HDF5 files, through the CGNS library's node API.
#include <memory>
#include <string>

#include "Node.h"
#include "core_api.h"

namespace io {
// Writes the tree below `node` (node included) to `filename`, replacing it only once the new file
// is complete.
CORE_API void write_node(const std::string& filename, std::shared_ptr<Node> node);
// Reads a CGNS file back into a tree; returns its top node.
CORE_API std::shared_ptr<Node> read(const std::string& filename);
}  // namespace io
