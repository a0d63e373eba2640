#pragma once
// The few MPI collectives the parallel io needs: gathering what every rank has, and agreeing on
// a failure so that every rank throws the same error instead of some waiting forever in a
// collective call the failed ones never make. Internal to the core.
#include <mpi.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace core::io::parallel {

// What one rank's exception was, in a form the others can rethrow: its kind (which picks the
// Python exception), the errno of a file system error, and its message.
enum class Kind : uint8_t { None = 0, Value, Type, Runtime, FileSystem, Format };
struct Failure {
    Kind kind = Kind::None;
    int error = 0;
    std::string message;
    explicit operator bool() const { return kind != Kind::None; }
};
// The exception being handled, as a Failure; `prefix` is cut from the front of its message (the
// serial writer's "cannot write CGNS file ...: ", which the agreed message says once for all).
Failure currentFailure(const std::string& prefix);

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

// Collective: when any rank failed, every rank throws the same exception, of the kind of the
// lowest failing rank (a file system error of any rank before an unexplained runtime error),
// saying what each failure was and on which ranks:
//   <prefix>rank 2: <message>; ranks 0, 1: <message>
// `filename` goes with a file system error.
void agree(const Ranks& ranks, const Failure& mine, const std::string& prefix, const std::string& filename);

// Throws the exception of `kind` (io::FileSystemError with `error` and `filename` for FileSystem).
[[noreturn]] void raise(Kind kind, int error, const std::string& message, const std::string& filename);

}  // namespace core::io::parallel
