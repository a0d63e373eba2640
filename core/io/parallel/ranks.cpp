/*
 * Runs the MPI collectives of one communicator and builds on them a way for all ranks to settle on
 * one failure. Reductions, small broadcasts and gathers of numbers start as nonblocking calls that
 * wait completes, while large broadcasts block inside MPI with the interpreter lock let go. Where
 * the receiving side of a collective can't know a size, the size travels first and the items after
 * it. A failure is agreed on by a reduction, then a gather to rank 0, then a broadcast, so every
 * rank has to reach these calls in the same order; pass alone involves just two ranks.
 */
#include "io/parallel/ranks.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <map>
#include <stdexcept>

#include "io/without_gil.h"

namespace core::io::parallel {

namespace {

// Messages up to this size go by the sleeping wait: larger ones move while every rank polls.
constexpr uint64_t kWaitedBytes = uint64_t(64) << 10;
// MPI counts are ints: larger transfers go in pieces.
constexpr uint64_t kPieceBytes = uint64_t(1) << 30;

}  // namespace

// Keeps the communicator's handle without duplicating it, so the communicator must stay valid for
// as long as this object is used.
Ranks::Ranks(MPI_Comm comm) : _comm(comm) {
    MPI_Comm_rank(comm, &_rank);
    MPI_Comm_size(comm, &_size);
}

// Returns once the request is complete; until then the buffers given to the nonblocking call must
// stay alive and untouched, which is why callers wait before they return.
void Ranks::wait(MPI_Request& request) const {
    int done = 0;
    // Most collectives end within microseconds: polled for 50 of them first.
    const auto begin = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - begin < std::chrono::microseconds(50))
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    long pause = 10'000;  // nanoseconds, doubled up to a millisecond
    const WithoutGil released;  // a rank waiting for the others lets the interpreter's threads run
    while (!done) {
        const timespec interval{0, pause};
        nanosleep(&interval, nullptr);
        // The sleeps last 10, 20, 40, 80, 160, 320 and 640 microseconds, then 1 millisecond each,
        // since 1,280 is cut to the limit.
        pause = std::min(pause * 2, 1'000'000L);
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    }
}

uint64_t Ranks::reduced(uint64_t mine, MPI_Op operation) const {
    uint64_t result = 0;
    MPI_Request request;
    // Both buffers are locals of this call, so the wait below must come before the return.
    MPI_Iallreduce(&mine, &result, 1, MPI_UINT64_T, operation, _comm, &request);
    wait(request);
    return result;
}

// Every rank must give the same size: it chooses between the nonblocking and the blocking call,
// and the number of pieces, and MPI does not match the two kinds of call with each other.
void Ranks::broadcast(void* data, uint64_t size, int from) const {
    auto* bytes = static_cast<char*>(data);
    if (size <= kWaitedBytes) {
        MPI_Request request;
        MPI_Ibcast(bytes, static_cast<int>(size), MPI_BYTE, from, _comm, &request);
        wait(request);
        return;
    }
    const WithoutGil released;
    // A size of 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB, each count fitting in an int.
    for (uint64_t done = 0; done < size; done += kPieceBytes)
        MPI_Bcast(bytes + done, static_cast<int>(std::min(kPieceBytes, size - done)), MPI_BYTE, from, _comm);
}

std::string Ranks::broadcast(const std::string& text, int from) const {
    uint64_t length = text.size();
    // Replaces the length on the other ranks, whose own text is ignored, so that they can make
    // room before the characters arrive.
    broadcast(&length, sizeof length, from);
    std::string result = _rank == from ? text : std::string(static_cast<size_t>(length), '\0');
    if (length) broadcast(result.data(), length, from);
    return result;
}

std::vector<uint64_t> Ranks::broadcast(const std::vector<uint64_t>& numbers, int from) const {
    uint64_t count = numbers.size();
    broadcast(&count, sizeof count, from);
    std::vector<uint64_t> result = _rank == from ? numbers : std::vector<uint64_t>(static_cast<size_t>(count));
    // The count has been broadcast by now, so all ranks skip the second call together when there
    // is nothing to send.
    if (count) broadcast(result.data(), count * sizeof(uint64_t), from);
    return result;
}

std::vector<uint64_t> Ranks::gather(const std::vector<uint64_t>& mine) const {
    std::vector<uint64_t> all(_rank == 0 ? mine.size() * static_cast<size_t>(_size) : 0);
    // As the count is the same everywhere, either all ranks return here or none does, and no rank
    // is left alone in the gather.
    if (mine.empty()) return all;
    MPI_Request request;
    MPI_Igather(mine.data(), static_cast<int>(mine.size()), MPI_UINT64_T, all.data(), static_cast<int>(mine.size()),
                MPI_UINT64_T, 0, _comm, &request);
    wait(request);
    return all;
}

std::vector<std::string> Ranks::gather(const std::string& mine) const {
    const int length = static_cast<int>(mine.size());
    std::vector<int> lengths(_rank == 0 ? static_cast<size_t>(_size) : 0), offsets(lengths.size());
    MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, _comm);
    int total = 0;
    // Lengths of 3, 0 and 5 give offsets 0, 3 and 3 and a total of 8. On ranks other than 0 the
    // lengths are empty and the loop does nothing.
    for (size_t r = 0; r < lengths.size(); ++r) {
        offsets[r] = total;
        total += lengths[r];
    }
    // The extra character keeps the buffer from being empty when all the texts are; it belongs to
    // no rank's text.
    std::string all(static_cast<size_t>(total) + 1, '\0');
    MPI_Gatherv(mine.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR, 0, _comm);
    std::vector<std::string> texts;
    for (size_t r = 0; r < lengths.size(); ++r)
        texts.push_back(all.substr(static_cast<size_t>(offsets[r]), static_cast<size_t>(lengths[r])));
    return texts;
}

std::vector<std::vector<uint64_t>> Ranks::allgather(const std::vector<uint64_t>& mine) const {
    const int count = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<size_t>(_size)), offsets(static_cast<size_t>(_size));
    // Every rank learns all the counts, as each of them lays out the whole result itself; counts
    // of 2, 0 and 3 put the ranks' numbers at 0, 2 and 2.
    MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, _comm);
    int total = 0;
    for (int r = 0; r < _size; ++r) {
        offsets[static_cast<size_t>(r)] = total;
        total += counts[static_cast<size_t>(r)];
    }
    std::vector<uint64_t> all(static_cast<size_t>(total) + 1);
    uint64_t none = 0;
    MPI_Allgatherv(mine.empty() ? &none : mine.data(), count, MPI_UINT64_T, all.data(), counts.data(), offsets.data(),
                   MPI_UINT64_T, _comm);
    std::vector<std::vector<uint64_t>> byRank(static_cast<size_t>(_size));
    for (int r = 0; r < _size; ++r) {
        const auto begin = all.begin() + offsets[static_cast<size_t>(r)];
        byRank[static_cast<size_t>(r)].assign(begin, begin + counts[static_cast<size_t>(r)]);
    }
    return byRank;
}

std::vector<uint64_t> Ranks::pass(const std::vector<uint64_t>& numbers, int from, int to) const {
    // No message is sent when both ends are the same rank, which just gets its numbers back.
    if (from == to || (_rank != from && _rank != to)) return _rank == to ? numbers : std::vector<uint64_t>();
    constexpr int kTag = 28;
    if (_rank == from) {
        MPI_Send(numbers.data(), static_cast<int>(numbers.size()), MPI_UINT64_T, to, kTag, _comm);
        return {};
    }
    MPI_Status status;
    // The receiver doesn't know the count beforehand: the probe leaves the message pending, and
    // its status gives the number of items to make room for.
    MPI_Probe(from, kTag, _comm, &status);
    int count = 0;
    MPI_Get_count(&status, MPI_UINT64_T, &count);
    std::vector<uint64_t> received(static_cast<size_t>(count));
    MPI_Recv(received.data(), count, MPI_UINT64_T, from, kTag, _comm, MPI_STATUS_IGNORE);
    return received;
}

// Ten ranks from 0 on read "ranks 0, 1, 2, 3, 4, 5, 6, 7 and 2 more".
std::string rankList(const std::vector<int>& ranks) {
    constexpr size_t kShown = 8;
    std::string text = ranks.size() == 1 ? "rank " : "ranks ";
    for (size_t k = 0; k < ranks.size() && k < kShown; ++k) text += (k ? ", " : "") + std::to_string(ranks[k]);
    if (ranks.size() > kShown) text += " and " + std::to_string(ranks.size() - kShown) + " more";
    return text;
}

namespace {
// A failure as one text: kind, errno, message.
std::string recordOf(const Failure& failure) {
    return std::string(1, static_cast<char>(failure.kind)) + std::to_string(failure.error) + '\n' + failure.message;
}

// Splits at the first newline, which ends the number, so a message may hold newlines of its own.
// With error 13 the newline is at index 3 and the number is the two characters from index 1.
Failure failureOf(const std::string& record) {
    Failure failure;
    failure.kind = static_cast<ErrorKind>(record[0]);
    const size_t newline = record.find('\n');
    failure.error = std::stoi(record.substr(1, newline - 1));
    failure.message = record.substr(newline + 1);
    return failure;
}
}  // namespace

Failure agreed(const Ranks& ranks, const Failure& mine, const std::string& prefix) {
    // The maximum is 0 only when no rank failed; otherwise ranks without a failure go on too, as
    // the gather needs a record from each.
    if (ranks.maximum(mine ? 1 : 0) == 0) return {};
    // Rank 0 puts the ranks' failures together and tells every rank.
    const std::vector<std::string> all = ranks.gather(recordOf(mine));
    Failure result;
    if (ranks.root()) {
        std::vector<std::pair<std::string, std::vector<int>>> messages;  // in the order of their lowest rank
        for (int r = 0; r < ranks.size(); ++r) {
            const Failure theirs = failureOf(all[static_cast<size_t>(r)]);
            if (!theirs) continue;
            // A failure HDF5 reports without the system's reason (MPI-IO loses errno) beside a
            // failure of the system on another rank is taken as that failure.
            if (!result || (result.kind == ErrorKind::Runtime && theirs.kind == ErrorKind::System)) {
                result.kind = theirs.kind;
                result.error = theirs.error;
            }
            // Equal messages share one entry: if ranks 1 and 3 fail with "x" and rank 2 with "y",
            // the text after the prefix is "ranks 1, 3: x; rank 2: y".
            auto same = messages.begin();
            while (same != messages.end() && same->first != theirs.message) ++same;
            if (same == messages.end())
                messages.push_back({theirs.message, {r}});
            else
                same->second.push_back(r);
        }
        result.message = prefix;
        for (size_t k = 0; k < messages.size(); ++k)
            result.message += (k ? "; " : "") + rankList(messages[k].second) + ": " + messages[k].first;
    }
    // Rank 0 also reads its result back from the record, so all ranks return what the same bytes
    // say.
    return failureOf(ranks.broadcast(ranks.root() ? recordOf(result) : "", 0));
}

}  // namespace core::io::parallel
