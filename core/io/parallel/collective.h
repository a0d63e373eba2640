#pragma once
// What the parallel write and read share: the communicator a caller names by its handle, this
// rank's failure as the ranks agree on it, hashes that are equal for equal input on every rank,
// and HDF5's MPI-IO property lists. Internal to the core.
#include <mpi.h>

#include <cstdint>
#include <string>

#include "io/errors.h"
#include "io/hdf5/handles.h"
#include "io/parallel/ranks.h"
#include "io_parallel.h"

namespace core::io::parallel {

// The communicator of a Fortran handle, once MPI is known to be running; `what` begins the messages.
MPI_Comm communicatorOf(io::Communicator comm, const std::string& what);

// The exception being handled as this rank's failure (io/errors.h; HDF5's errors are `hdf5` unless
// the system caused them), `prefix` cut from its message: the serial writer's "cannot write CGNS
// file ...: ", which the agreed message says once for all.
Failure currentFailure(ErrorKind hdf5 = ErrorKind::Runtime, const std::string& prefix = "");

// Collective: when any rank failed, every rank throws the failure they agree on; a failure of the
// system names `filename`, as serial io does. A signal's handler that raises (Ctrl-C) on a rank
// counts as that rank's failure.
void agree(const Ranks& ranks, const Failure& mine, const std::string& prefix, const std::string& filename);

// FNV-1a, 64 bits: equal input, equal hash, on every rank.
struct Hash {
    uint64_t value = 1469598103934665603ULL;
    Hash& add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t k = 0; k < size; ++k) value = (value ^ bytes[k]) * 1099511628211ULL;
        return *this;
    }
    Hash& add(const std::string& text) {
        const uint64_t size = text.size();
        add(&size, sizeof size);
        return add(text.data(), text.size());
    }
    Hash& add(uint64_t number) { return add(&number, sizeof number); }
};

// A file access list for MPI-IO over `comm`.
hdf5::Handle mpiAccess(MPI_Comm comm);
// A transfer list for collective MPI-IO.
hdf5::Handle collectiveTransfer();

}  // namespace core::io::parallel
