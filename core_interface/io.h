#pragma once
// Node trees as CGNS/HDF5 files, in the layout of the CGNS library, through HDF5.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pytypes.h>

#include "node.h"
#include "core_api.h"

namespace core::io {

// An operating-system failure on a file (not found, no permission, a folder, a full disk, a file
// size limit, ...): the system's error number and the file's name. Python sees the matching
// OSError subclass (FileNotFoundError, PermissionError, ...) with errno and filename set.
class CORE_API FileSystemError : public std::runtime_error {
public:
    FileSystemError(const std::string& message, int error, std::string filename)
        : std::runtime_error(message), _error(error), _filename(std::move(filename)) {}
    int error() const { return _error; }
    const std::string& filename() const { return _filename; }

private:
    int _error;
    std::string _filename;
};

// A file that is not a CGNS/HDF5 file, is damaged, or has a broken link or a cycle of links; the
// message names the file and the node path. Python sees core.io.FormatError (an OSError, and a
// RuntimeError like every failure of core.io on a file).
class CORE_API FileFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The Python warnings of core.io, both UserWarnings: a file written that CGNS tools will refuse or
// misread (CGNSWarning), and a link that will no longer lead where it did (LinkWarning).
enum class Warning { Cgns, Link };
CORE_API pybind11::handle warningClass(Warning kind);

// How far a read or write has come: the bytes of data (as stored in the file) and the nodes, done
// and in total. A write knows its totals from the start; a read counts what it has found so far,
// and its totals are final once every node is known, before its large arrays are read.
struct IoProgress {
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    uint64_t nodesDone = 0;
    uint64_t nodesTotal = 0;
};
// Called with the GIL held, at most every 0.1 s and once at the end with everything done (before a
// write replaces its file). What it throws stops the read or write: a write then replaces nothing.
using ProgressCallback = std::function<void(const IoProgress&)>;

// Reads and writes run without the GIL (other Python threads run meanwhile, and two threads may
// read and write different files at once), and stop within a block's time when Ctrl-C's
// KeyboardInterrupt (or another signal handler's exception) is raised, which then propagates.

// Writes the tree below `node` (node included) to `filename`, replacing it only once the new file
// is complete. Only a regular file the caller may write is replaced (symbolic links are followed);
// anything else throws FileSystemError (file_replacement.h in the core says the rules).
CORE_API void write_node(const std::string& filename, std::shared_ptr<Node> node);
CORE_API void write_node(const std::string& filename, std::shared_ptr<Node> node, const ProgressCallback& progress);
// Reads a CGNS file back into a tree; returns its top node. Links are followed unless
// `followLinks` is false: a followed link's node holds the target's content and keeps its link
// (Node::link()), an unfollowed one is a Link_t node holding only its link.
// Numeric arrays of more than `threshold` bytes stay in the file as DataOnDisk.
CORE_API std::shared_ptr<Node> read(const std::string& filename, bool followLinks = true,
                                    uint64_t threshold = UINT64_MAX);
CORE_API std::shared_ptr<Node> read(const std::string& filename, bool followLinks, uint64_t threshold,
                                    const ProgressCallback& progress);

// The path in `filename` ("/Base/Zone/Data") of the node that `key` names in the blocks of a read:
// its path in the file ("Base/Zone/Data" or "/Base/Zone/Data"), or the Node::path() of the node in
// the tree read from the file. For a file that reads as a CGNSTree_t node named after it, that
// path begins with the file's name, which is dropped: a key beginning with the file's name and
// "/" is taken as such a path.
CORE_API std::string blockPathInFile(const std::string& filename, const std::string& key);

// The links of a CGNS file, in file order: each one's node path in the file, and its target file
// (empty within the file) and path.
struct LinkEntry {
    std::string where;
    std::string file;
    std::string path;
};
CORE_API std::vector<LinkEntry> links(const std::string& filename);
}  // namespace core::io
