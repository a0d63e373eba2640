/*
 * Turns what goes wrong on one rank into an error that all ranks throw together, and builds the
 * HDF5 property lists for MPI-IO. A catch block captures its exception with currentFailure, then
 * passes the result to agree, which each rank must reach in the same order.
 */
#include "io/parallel/collective.h"

#include <stdexcept>

#include "io/progress.h"

namespace core::io::parallel {

MPI_Comm communicatorOf(io::Communicator comm, const std::string& what) {
    int initialized = 0, finalized = 0;
    // These two queries are legal before MPI_Init and after MPI_Finalize; the initialized flag
    // stays set after finalising, so both are needed.
    MPI_Initialized(&initialized);
    MPI_Finalized(&finalized);
    if (!initialized || finalized)
        throw std::invalid_argument(what + "MPI is not initialised (or already finalised): import mpi4py's MPI first "
                                           "and pass one of its communicators");
    const MPI_Comm result = MPI_Comm_f2c(static_cast<MPI_Fint>(comm.fortranHandle));
    if (result == MPI_COMM_NULL) throw std::invalid_argument(what + "the communicator is MPI_COMM_NULL");
    return result;
}

Failure currentFailure(ErrorKind hdf5, const std::string& prefix) {
    Failure failure = anyFailure(std::current_exception(), hdf5);
    // Only a leading match is cut: with prefix "a: ", "a: b" becomes "b".
    if (!prefix.empty() && failure.message.compare(0, prefix.size(), prefix) == 0) failure.message.erase(0, prefix.size());
    return failure;
}

void agree(const Ranks& ranks, const Failure& mine, const std::string& prefix, const std::string& filename) {
    // Ctrl-C on any rank is that rank's failure, heard at the next agreement: every rank raises it.
    Failure own = mine;
    // An earlier failure takes precedence over a pending signal.
    if (!own) {
        try {
            checkSignals();
        } catch (...) {
            own = currentFailure();
        }
    }
    // Reached even without a failure, because the other ranks wait in this call.
    Failure failure = agreed(ranks, own, prefix);
    if (!failure) return;
    if (failure.kind == ErrorKind::System) failure.filename = filename;
    raise(failure);
}

hdf5::Handle mpiAccess(MPI_Comm comm) {
    hdf5::Handle access = hdf5::make(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "H5Pcreate");
    hdf5::check(H5Pset_fapl_mpio(access.get(), comm, MPI_INFO_NULL), "H5Pset_fapl_mpio");
    return access;
}

hdf5::Handle collectiveTransfer() {
    hdf5::Handle transfer = hdf5::make(H5Pcreate(H5P_DATASET_XFER), H5Pclose, "H5Pcreate");
    // Collective mode obliges every rank to join each transfer, even with zero items.
    hdf5::check(H5Pset_dxpl_mpio(transfer.get(), H5FD_MPIO_COLLECTIVE), "H5Pset_dxpl_mpio");
    return transfer;
}

}  // namespace core::io::parallel
