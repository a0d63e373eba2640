#include "io/parallel/ranks.h"

#include <pybind11/pybind11.h>

#include <map>
#include <stdexcept>

#include "io.h"

namespace core::io::parallel {

Failure currentFailure(const std::string& prefix) {
    Failure failure;
    try {
        throw;
    } catch (const io::FileSystemError& error) {
        failure = {Kind::FileSystem, error.error(), error.what()};
    } catch (const io::FileFormatError& error) {
        failure = {Kind::Format, 0, error.what()};
    } catch (const pybind11::type_error& error) {
        failure = {Kind::Type, 0, error.what()};
    } catch (const std::invalid_argument& error) {
        failure = {Kind::Value, 0, error.what()};
    } catch (const pybind11::error_already_set& error) {
        failure = {error.matches(PyExc_TypeError) ? Kind::Type : Kind::Value, 0, error.what()};
    } catch (const std::exception& error) {
        failure = {Kind::Runtime, 0, error.what()};
    }
    if (!prefix.empty() && failure.message.compare(0, prefix.size(), prefix) == 0)
        failure.message.erase(0, prefix.size());
    return failure;
}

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

void agree(const Ranks& ranks, const Failure& mine, const std::string& prefix, const std::string& filename) {
    // One record per rank: kind, errno, message.
    const std::string record =
        std::string(1, static_cast<char>(mine.kind)) + std::to_string(mine.error) + '\n' + mine.message;
    const std::vector<std::string> all = ranks.allgather(record);
    std::vector<std::pair<std::string, std::vector<int>>> messages;  // in the order of their lowest rank
    Kind kind = Kind::None;
    int error = 0;
    for (int r = 0; r < ranks.size(); ++r) {
        const std::string& text = all[static_cast<size_t>(r)];
        const Kind rankKind = static_cast<Kind>(text[0]);
        if (rankKind == Kind::None) continue;
        const size_t newline = text.find('\n');
        // A failure HDF5 reports without the system's reason (MPI-IO loses errno) beside a file
        // system error on another rank is taken as that error.
        if (kind == Kind::None || (kind == Kind::Runtime && rankKind == Kind::FileSystem)) {
            kind = rankKind;
            error = std::stoi(text.substr(1, newline - 1));
        }
        const std::string message = text.substr(newline + 1);
        auto same = messages.begin();
        while (same != messages.end() && same->first != message) ++same;
        if (same == messages.end())
            messages.push_back({message, {r}});
        else
            same->second.push_back(r);
    }
    if (kind == Kind::None) return;
    std::string text = prefix;
    for (size_t k = 0; k < messages.size(); ++k)
        text += (k ? "; " : "") + rankList(messages[k].second) + ": " + messages[k].first;
    raise(kind, error, text, filename);
}

void raise(Kind kind, int error, const std::string& message, const std::string& filename) {
    switch (kind) {
        case Kind::FileSystem:
            throw io::FileSystemError(message, error, filename);
        case Kind::Format:
            throw io::FileFormatError(message);
        case Kind::Type:
            throw pybind11::type_error(message);
        case Kind::Value:
            throw std::invalid_argument(message);
        case Kind::None:
        case Kind::Runtime:
            break;
    }
    throw std::runtime_error(message);
}

}  // namespace core::io::parallel
