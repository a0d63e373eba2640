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

// Where the data of a node being read is.
struct DataSite {
    const std::string& path;             // the node's path in the tree read, from its root: "/Base/Zone"
    const std::shared_ptr<Node>& node;   // the node, which gets the data read
    const std::string& file;             // the file holding the data (canonical), maybe reached through a link
    const std::string& pathInFile;       // the node's path in that file
    const DataOnDisk::Stamp& stamp;      // that file as it was opened
};

// The steps of a read that differ when the ranks of an MPI job read together; the defaults read
// alone, through HDF5's default driver.
class ReadHooks {
public:
    virtual ~ReadHooks() = default;
    // Opens a file the read starts from or a link leads to, read-only, and says which file it is.
    virtual format::OpenedFile openFile(const std::string& path);
    // Gives the node's data itself when it returns true, in `array`, instead of the reader reading
    // it: a rank's block, or a note of where it is. Called for every node with data of a known type,
    // in file order (once for data that links lead to from several nodes, which share it), with the
    // GIL held (and the HDF5 lock, hdf5/lock.h).
    virtual bool readData(hid_t data, const DataSite& site, const format::DataType& type,
                          const std::vector<uint64_t>& dims, pybind11::array& array);
};

// Narrows data of I4 read from a node that records the element type widened into it (`element`,
// format/data_types.h) back to that type, when every value fits it; returns whether it did.
bool narrowWidened(pybind11::array& data, format::Element element);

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
// io::Interrupted when a signal or the progress callback stops it.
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
