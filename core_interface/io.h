#pragma once
// Node trees as CGNS/HDF5 files, through the CGNS library's node API.
#include <memory>
#include <stdexcept>
#include <string>

#include "Node.h"
#include "core_api.h"

namespace io {
// Writes the tree below `node` (node included) to `filename`, replacing it only once the new file
// is complete. Only a regular file the caller may write is replaced (symbolic links are followed);
// anything else throws FileError.
CORE_API void write_node(const std::string& filename, std::shared_ptr<Node> node);
// Reads a CGNS file back into a tree; returns its top node.
CORE_API std::shared_ptr<Node> read(const std::string& filename);

// A file or folder that write_node may not or cannot change: the system's error number (EACCES,
// EISDIR, ...) and the path concerned. Python sees it as an OSError of that number.
class CORE_API FileError : public std::runtime_error {
public:
    FileError(const std::string& message, int error, std::string path);
    ~FileError() override;
    int error() const noexcept { return _error; }
    const std::string& path() const noexcept { return _path; }

private:
    int _error;
    std::string _path;
};
}  // namespace io
