#pragma once
// Reading a CGNS/HDF5 file into a tree. Internal to the core.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "Node.h"

namespace io_read {

// What is wrong with a file that is not CGNS/HDF5 as this reader knows it, or is damaged: the
// message names the node path where it was found, and carries HDF5's own words when HDF5 failed.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the HDF5 file `filename` of `fileSize` bytes (a regular file beginning with HDF5's
// signature). What write_node wrote comes back as written; any other file as a CGNSTree_t node
// named `treeName` holding every top-level node.
std::shared_ptr<Node> readFile(const std::string& filename, uint64_t fileSize, const std::string& treeName);

}  // namespace io_read
