#pragma once
// The few MPI collectives the parallel io needs, and agreeing on a failure so that every rank
// throws the same error instead of some waiting forever in a collective call the failed ones never
// make. It knows MPI and the io's failures as values (io/errors.h), nothing else. Internal to the
// core.
//
// What the ranks do on the way to a call's success costs each of them O(log M) messages for M
// ranks: reductions and broadcasts, and gathers to rank 0 alone. Gathering to every rank
// (allgather, O(M) each) is kept for the paths of an error, which name every rank at fault.
//
// A rank waiting in these calls sleeps between polls once the wait grows long (up to a
// millisecond): ranks that wait for rank 0's work alone (reading a file's skeleton, writing its
// structure) then leave the processor to it when there are more ranks than cores, and let the
// interpreter lock go, so that their other Python threads run (and can send Ctrl-C, which the next
// agreement hears).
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
    bool root() const { return _rank == 0; }
    MPI_Comm comm() const { return _comm; }

    // The largest and the smallest of the ranks' values, on every rank.
    uint64_t maximum(uint64_t mine) const { return reduced(mine, MPI_MAX); }
    uint64_t minimum(uint64_t mine) const { return reduced(mine, MPI_MIN); }
    // `size` bytes of rank `from` into `data` on every rank.
    void broadcast(void* data, uint64_t size, int from) const;
    // Rank `from`'s text, or numbers, on every rank.
    std::string broadcast(const std::string& text, int from) const;
    std::vector<uint64_t> broadcast(const std::vector<uint64_t>& numbers, int from) const;
    // Rank 0 gets every rank's numbers one after the other by rank, `mine.size()` of them each (the
    // same count on every rank); the other ranks get nothing.
    std::vector<uint64_t> gather(const std::vector<uint64_t>& mine) const;
    // Rank 0 gets every rank's text, by rank; the others get nothing.
    std::vector<std::string> gather(const std::string& mine) const;
    // Every rank's numbers (any count), by rank, on every rank: for the paths of an error.
    std::vector<std::vector<uint64_t>> allgather(const std::vector<uint64_t>& mine) const;
    // Rank `from`'s numbers on rank `to`, from one to the other alone; other ranks get nothing.
    std::vector<uint64_t> pass(const std::vector<uint64_t>& numbers, int from, int to) const;

private:
    uint64_t reduced(uint64_t mine, MPI_Op operation) const;
    // Waits for a request of this rank, polling, then sleeping between polls as the wait grows.
    void wait(MPI_Request& request) const;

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
// or none when no rank failed. Without a failure it costs one reduction.
Failure agreed(const Ranks& ranks, const Failure& mine, const std::string& prefix);

}  // namespace core::io::parallel
