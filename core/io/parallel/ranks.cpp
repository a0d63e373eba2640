#include "io/parallel/ranks.h"

#include <map>
#include <stdexcept>

namespace core::io::parallel {

Ranks::Ranks(MPI_Comm comm) : _comm(comm) {
    MPI_Comm_rank(comm, &_rank);
    MPI_Comm_size(comm, &_size);
}

std::vector<std::string> Ranks::allgather(const std::string& mine) const {
    std::vector<uint64_t> bytes(mine.begin(), mine.end());
    std::vector<std::vector<uint64_t>> all = allgather(bytes);
    std::vector<std::string> texts;
    texts.reserve(all.size());
    for (const auto& text : all) texts.emplace_back(text.begin(), text.end());
    return texts;
}

std::vector<std::vector<uint64_t>> Ranks::allgather(const std::vector<uint64_t>& mine) const {
    const int count = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<size_t>(_size)), offsets(static_cast<size_t>(_size));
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

std::string Ranks::broadcast(const std::string& text, int root) const {
    uint64_t length = text.size();
    MPI_Bcast(&length, 1, MPI_UINT64_T, root, _comm);
    std::string result = _rank == root ? text : std::string(static_cast<size_t>(length), '\0');
    if (length) MPI_Bcast(result.data(), static_cast<int>(length), MPI_CHAR, root, _comm);
    return result;
}

std::string rankList(const std::vector<int>& ranks) {
    constexpr size_t kShown = 8;
    std::string text = ranks.size() == 1 ? "rank " : "ranks ";
    for (size_t k = 0; k < ranks.size() && k < kShown; ++k) text += (k ? ", " : "") + std::to_string(ranks[k]);
    if (ranks.size() > kShown) text += " and " + std::to_string(ranks.size() - kShown) + " more";
    return text;
}

Failure agreed(const Ranks& ranks, const Failure& mine, const std::string& prefix) {
    // One record per rank: kind, errno, message.
    const std::string record =
        std::string(1, static_cast<char>(mine.kind)) + std::to_string(mine.error) + '\n' + mine.message;
    const std::vector<std::string> all = ranks.allgather(record);
    std::vector<std::pair<std::string, std::vector<int>>> messages;  // in the order of their lowest rank
    Failure result;
    for (int r = 0; r < ranks.size(); ++r) {
        const std::string& text = all[static_cast<size_t>(r)];
        const auto kind = static_cast<ErrorKind>(text[0]);
        if (kind == ErrorKind::None) continue;
        const size_t newline = text.find('\n');
        // A failure HDF5 reports without the system's reason (MPI-IO loses errno) beside a failure
        // of the system on another rank is taken as that failure.
        if (!result || (result.kind == ErrorKind::Runtime && kind == ErrorKind::System)) {
            result.kind = kind;
            result.error = std::stoi(text.substr(1, newline - 1));
        }
        const std::string message = text.substr(newline + 1);
        auto same = messages.begin();
        while (same != messages.end() && same->first != message) ++same;
        if (same == messages.end())
            messages.push_back({message, {r}});
        else
            same->second.push_back(r);
    }
    if (!result) return result;
    result.message = prefix;
    for (size_t k = 0; k < messages.size(); ++k)
        result.message += (k ? "; " : "") + rankList(messages[k].second) + ": " + messages[k].first;
    return result;
}

}  // namespace core::io::parallel
