#pragma once
// The faults of HDF5 1.10 that the io works around (each says so where it is worked around), gated
// on the version: they were seen in 1.10.8, Debian 12's, and apply up to 1.12. On a later HDF5 they
// are off; the tests that meet them (files on a full disk, deep trees, damaged files, a process
// exiting with files open) say whether that HDF5 still needs one. The disk space reserved before
// writes is no workaround alone and stays on any HDF5 (hdf5/disk_space.h). Internal to the core.
#include <H5public.h>

namespace core::io::hdf5 {

inline constexpr bool kWorkAroundHdf5_1_10 = !H5_VERSION_GE(1, 12, 0);

}  // namespace core::io::hdf5
