#pragma once
// Reading a CGNS/HDF5 file into a tree. Internal to the core.
#include <hdf5.h>
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "io.h"
#include "node.h"
#include "io/format/layout.h"

namespace core::io::reading {

// What is wrong with a file that is not CGNS/HDF5 as this reader knows it, or is damaged: the
// message names the node path where it was found, and carries HDF5's own words when HDF5 failed.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The steps of a read that differ when the ranks of an MPI job read together; the defaults read
// alone, through HDF5's default driver.
class ReadHooks {
public:
    virtual ~ReadHooks() = default;
    // Opens a file the read starts from or a link leads to, read-only, and says which file it is.
    virtual format::OpenedFile openFile(const std::string& path);
    // Reads the data of the node at `path` (from its file's root, "/Base/Zone") itself when it
    // returns true, into `array`: the reader of one block of it. Called for every node with data of
    // a known type, in file order, with the GIL held (and the HDF5 lock, hdf5/lock.h).
    virtual bool readData(hid_t data, const std::string& path, const format::DataType& type,
                          const std::vector<uint64_t>& dims, pybind11::array& array);
};

struct ReadOptions {
    // Follow each link, internal or to another file (a relative file name is taken from the
    // linking file's folder): the node gets the target's type, data and children, and keeps the
    // link. Otherwise a link comes back as a Link_t node holding only its link.
    bool followLinks = true;
    // Numeric data of more bytes than this stays in its file as DataOnDisk (loaded on demand);
    // text, and data whose type was widened when written, are always loaded.
    uint64_t threshold = UINT64_MAX;
    // False: nodes get no data at all, only the tree and its links (io::links).
    bool loadData = true;
    // Reading alone when null.
    ReadHooks* hooks = nullptr;
    // Called as the read goes (io::read's progress), when given.
    const ProgressCallback* progress = nullptr;
};

// Reads the CGNS file `filename`. What write_node wrote comes back as written; any other file as a
// CGNSTree_t node named `treeName` holding every top-level node. The file is walked without the GIL,
// holding the HDF5 lock (hdf5/lock.h), each node's data read into memory of its own, which becomes
// a numpy array (without a copy) once the file is closed and the GIL taken back. Data larger than
// a block is read after the walk, once the totals reported to `options.progress` are known. Throws
// io::Interrupted when a signal or the progress callback stops it (reading alone).
std::shared_ptr<Node> readFile(const std::string& filename, const std::string& treeName,
                               const ReadOptions& options = {});

// readFile with io::read's checks of the file first and its errors (io.h): io::read itself, with
// any options. Defined in io.cpp.
std::shared_ptr<Node> readChecked(const std::string& filename, const ReadOptions& options);

// A link of a file: its node's path in the file, and the target (file empty within the file).
struct LinkRecord {
    std::string where;
    std::string file;
    std::string path;
};
// Every link of the file, in file order, without following any.
std::vector<LinkRecord> listLinks(const std::string& filename);

}  // namespace core::io::reading
