#pragma once
// The few MPI collectives the parallel io needs: gathering what every rank has, and agreeing on
// a failure so that every rank throws the same error instead of some waiting forever in a
// collective call the failed ones never make. It knows MPI and the io's failures as values
// (io/errors.h), nothing else. Internal to the core.
#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/errors.h"

namespace core::io::parallel {

class Ranks {
public:
    explicit Ranks(MPI_Comm comm);
    int rank() const { return _rank; }
    int size() const { return _size; }
    MPI_Comm comm() const { return _comm; }

    // Every rank's text, by rank.
    std::vector<std::string> allgather(const std::string& mine) const;
    // Every rank's numbers (any count), by rank.
    std::vector<std::vector<uint64_t>> allgather(const std::vector<uint64_t>& mine) const;
    // The root's text on every rank.
    std::string broadcast(const std::string& text, int root) const;

private:
    MPI_Comm _comm;
    int _rank = 0;
    int _size = 1;
};

// "rank 2", "ranks 1, 3" (the first eight, then how many more).
std::string rankList(const std::vector<int>& ranks);

// Collective: every rank gives its own failure (none for most) and gets the one they agree on,
// the same on every rank: of the kind of the lowest failing rank (a failure of the system on any
// rank before an unexplained runtime error), saying what each failure was and on which ranks,
//   <prefix>rank 2: <message>; ranks 0, 1: <message>
// or none when no rank failed.
Failure agreed(const Ranks& ranks, const Failure& mine, const std::string& prefix);

}  // namespace core::io::parallel
