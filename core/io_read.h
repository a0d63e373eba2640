#pragma once
// Reading a CGNS/HDF5 file into a tree. Internal to the core.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Node.h"

namespace io_read {

// What is wrong with a file that is not CGNS/HDF5 as this reader knows it, or is damaged: the
// message names the node path where it was found, and carries HDF5's own words when HDF5 failed.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReadOptions {
    // Follow each link, internal or to another file (a relative file name is taken from the
    // linking file's folder): the node gets the target's type, data and children, and keeps the
    // link. Otherwise a link comes back as a Link_t node holding only its link.
    bool followLinks = true;
    // Numeric data of more bytes than this stays in its file as DataOnDisk (loaded on demand);
    // text, and data whose type was widened when written, are always loaded.
    uint64_t threshold = UINT64_MAX;
};

// Reads the HDF5 file `filename` of `fileSize` bytes (a regular file beginning with HDF5's
// signature). What write_node wrote comes back as written; any other file as a CGNSTree_t node
// named `treeName` holding every top-level node.
std::shared_ptr<Node> readFile(const std::string& filename, uint64_t fileSize, const std::string& treeName,
                               const ReadOptions& options = {});

// A link of a file: its node's path in the file, and the target (file empty within the file).
struct LinkRecord {
    std::string where;
    std::string file;
    std::string path;
};
// Every link of the file, in file order, without following any.
std::vector<LinkRecord> listLinks(const std::string& filename, uint64_t fileSize);

}  // namespace io_read
