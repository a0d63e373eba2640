#pragma once
// Writing planned nodes to a new CGNS/HDF5 file. Internal to the core.
#include <hdf5.h>

#include <string>
#include <vector>

#include "io/progress.h"
#include "io/write_plan.h"

namespace core::io::writing {

// How the writer treats some nodes' data: these defaults write it all. Rank 0 of the ranks of an MPI
// job writing one file leaves the distributed nodes' data for them to write together (parallel/).
class Target {
public:
    virtual ~Target() = default;

    // Writes the data of plans[index] into its new dataset itself: true when it did, or when the
    // data is left for others to write.
    virtual bool writeData(hid_t /*data*/, size_t /*index*/) { return false; }
    // The dataset creation list of plans[index]'s data: HDF5's defaults, or the target's own (the
    // space of data that others write allocated when the dataset is made).
    virtual hid_t dataCreation(size_t /*index*/) const { return H5P_DEFAULT; }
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
