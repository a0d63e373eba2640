#pragma once
// Writing planned nodes to a new CGNS/HDF5 file. Internal to the core.
#include <hdf5.h>

#include <exception>
#include <string>
#include <vector>

#include "io/progress.h"
#include "io/write_plan.h"

namespace core::io::writing {

// How this process takes part in writing the file: alone, as the serial writer does (these
// defaults), or as one of the processes of an MPI job writing it together (parallel/).
class Target {
public:
    virtual ~Target() = default;

    // The file access list for HDF5's driver; invalid for its default driver (sec2).
    virtual hid_t fileAccess() const { return H5I_INVALID_HID; }
    // Whether this process writes the data that is the same everywhere (and the records of widened
    // types): alone it does; together, one process does.
    virtual bool writesSharedData() const { return true; }
    // Writes the data of plans[index] into its new dataset itself (a block of a distributed node):
    // true when it did.
    virtual bool writeData(hid_t /*data*/, size_t /*index*/) { return false; }

    // Together, every process calls agree() at the same points with its own failure (null for none)
    // and gets back the failure they agree on, the same on each (null when none failed): after the
    // file is created, at each reservation of disk space, before the flush and before the close, so
    // that after a failure no process enters a collective call the others skip. A failure while
    // writing data (or an interruption, io::Interrupted) does not stop the walk: the process writes
    // no more data, makes the same HDF5 calls as the others, and the failure is agreed on at the
    // next reservation or before the flush. Alone, there is nothing to agree on.
    virtual bool together() const { return false; }
    virtual std::exception_ptr agree(std::exception_ptr mine) { return mine; }
};

// Writes the plans to a new file at `path` (replacing whatever is there), flushed to disk and
// closed when this returns; `topNode` goes to the root attribute "top_node" when not empty.
// Throws hdf5::Error on any failure, the file then being of no use, and io::Interrupted when a
// signal or the progress callback stops it. Runs without the GIL, holding the HDF5 lock
// (hdf5/lock.h): the plans hold what it reads. `progress` gets the totals (every node, and the bytes
// of their data) and is advanced node by node and block by block; its last report is the caller's.
void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode, Target& target,
               Progress& progress);
// With a Progress of its own, which hears Ctrl-C and reports to nobody.
void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode, Target& target);
void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode,
               Progress& progress);

}  // namespace core::io::writing
