#pragma once
// Writing planned nodes to a new CGNS/HDF5 file. Internal to the core.
#include <string>
#include <vector>

#include "io_write_plan.h"

namespace io_write {

// Writes the plans to a new file at `path` (replacing whatever is there), flushed to disk and
// closed when this returns; `topNode` goes to the root attribute "top_node" when not empty.
// Throws h5::Error on any failure, the file then being of no use.
void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode);

}  // namespace io_write
