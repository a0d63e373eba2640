#pragma once
// Writing planned nodes to a new CGNS/HDF5 file. Internal to the core.
#include <hdf5.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "io/write_plan.h"

namespace core::io::writing {

// How the file is written where the serial writer's way does not serve (one file written by the
// processes of an MPI job together); the defaults are the serial writer's.
struct Target {
    hid_t fileAccess = H5I_INVALID_HID;  // the driver's file access list; sec2 when invalid
    bool reserveSpace = true;            // disk space reserved ahead of the writes (disk_space)
    // Writes the data of plans[index] into its new dataset itself when it returns true.
    std::function<bool(hid_t data, size_t index)> writeData;
    // False: the data left to the writer (and the records of widened types) is written by another
    // process of the same file, not this one.
    bool writesSharedData = true;
    // A failure while writing that data does not stop the walk: the other processes make the same
    // HDF5 calls and wait for this one's. It is thrown once the file is closed.
    bool deferDataFailures = false;
    // Set when several processes write the file together, each making the same collective HDF5
    // calls: every one calls it at the same points with its own failure (null for none) and gets
    // back the failure they agree on, the same on each (null when none failed). It is called after
    // the file is created, at each reservation of disk space, before the flush and before the
    // close, so that after a failure no process enters a collective call the others skip. Disk
    // space is then reserved by the process that writes the shared data, through a descriptor of
    // its own; the data each writes itself (writeData) fails without stopping the walk, like the
    // shared data under deferDataFailures. writeFile throws only the agreed failure.
    std::function<std::exception_ptr(std::exception_ptr mine)> agree;
};

// Writes the plans to a new file at `path` (replacing whatever is there), flushed to disk and
// closed when this returns; `topNode` goes to the root attribute "top_node" when not empty.
// Throws hdf5::Error on any failure, the file then being of no use.
void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode,
               const Target& target = {});

}  // namespace core::io::writing
