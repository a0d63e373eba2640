#pragma once
// Writing on a nearly full disk, for files written through HDF5's default (sec2) driver, where
// the file has one descriptor of its own. HDF5 1.10 does not survive every write that fails for
// lack of space: on some of its error paths it frees memory twice (seen in the link table of a
// group of many nodes on a full disk) and the process aborts, and a flush that fails leaves its
// metadata cache unable to close the file. Writes into reserved space cannot fail that way, so the
// writer reserves room for each batch of nodes before it writes them. On any HDF5 the reservation
// also makes a full disk fail early and plainly, with ENOSPC, before HDF5 meets it. Internal to the
// core.
#include <hdf5.h>

#include <cstdint>
#include <string>

namespace core::io::hdf5 {

class Reservation {
public:
    Reservation(hid_t file, std::string path) : _file(file), _path(std::move(path)) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Reserves disk space for `bytes` more beyond what the file has allocated so far. When the
    // disk cannot hold them, or the process's file size limit (which binds writes, not
    // reservations) cannot, throws hdf5::Error carrying ENOSPC, EDQUOT or EFBIG, and HDF5 never
    // meets the full disk or the limit.
    void reserveAhead(uint64_t bytes);
    // Gives back the space reserved beyond the end of the closed file.
    void release() const noexcept;

private:
    // The same for the file's bytes 0 .. end, through the file's descriptor.
    void reserveUpTo(int descriptor, uint64_t end);

    hid_t _file;
    std::string _path;
    uint64_t _reservedEnd = 0;             // the file's bytes 0 .. _reservedEnd have disk space reserved
    bool _reservationUnsupported = false;  // the file system cannot reserve space
};

// Points HDF5's descriptor of the file at an anonymous file in memory, so that closing a file
// being thrown away cannot fail for lack of disk space.
void discardFurtherWrites(hid_t file) noexcept;

// A fault of HDF5 1.10 (hdf5/version.h): it keeps a file whose close failed half open, under the
// device and inode it was opened on, and refuses to create a file that has them ("already open").
// Once the abandoned file is removed, the system gives its inode to the next file made in the
// folder (the next temporary), whose creation would fail. Holding the abandoned file open,
// emptied so that its space is freed, keeps its inode from coming back: one descriptor for each
// such failure, which only a failed final flush (a file size limit) causes.
void holdInode(const std::string& path) noexcept;

}  // namespace core::io::hdf5
