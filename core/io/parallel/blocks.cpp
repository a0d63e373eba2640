// Whether the blocks of the ranks tile a global array (io_parallel.h): no two overlap, and together
// they cover it.
//
// Coverage is counted: blocks within the global shape that do not overlap cover it when their items
// add up to its own. Overlaps are found by a sweep along the axis where the blocks have the most
// distinct starts: in order of their start there, each block meets the blocks still open at that
// start (those it overlaps along the axis), kept in order of their start along a second axis, and
// only those among them that can reach it along that second axis are compared on every axis. Split
// along one or two axes, a block meets at most two blocks: O(M log M) for M blocks. Split along
// three, it meets the blocks of its row along the third: O(M^(4/3)).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <queue>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "io_parallel.h"
#include "io/parallel/shapes.h"

namespace core::io {

namespace {

using parallel::product;
using parallel::tuple;

class Blocks {
public:
    Blocks(const std::vector<uint64_t>& starts, const std::vector<uint64_t>& counts, size_t ndim)
        : _starts(starts), _counts(counts), _ndim(ndim) {}

    const uint64_t* start(size_t rank) const { return _starts.data() + rank * _ndim; }
    const uint64_t* count(size_t rank) const { return _counts.data() + rank * _ndim; }
    uint64_t end(size_t rank, size_t axis) const { return start(rank)[axis] + count(rank)[axis]; }

    bool overlap(size_t a, size_t b) const {
        for (size_t d = 0; d < _ndim; ++d)
            if (start(a)[d] >= end(b, d) || start(b)[d] >= end(a, d)) return false;
        return true;
    }

    std::string shown(size_t rank) const {
        return "rank " + std::to_string(rank) + " (start " + tuple(start(rank), _ndim) + ", shape " +
               tuple(count(rank), _ndim) + ")";
    }

    // The axis, other than `other`, along which the blocks `held` have the most distinct starts.
    size_t axisOfMostStarts(const std::vector<size_t>& held, size_t other) const {
        size_t best = other == 0 && _ndim > 1 ? 1 : 0, most = 0;
        std::vector<uint64_t> starts(held.size());
        for (size_t d = 0; d < _ndim; ++d) {
            if (d == other) continue;
            for (size_t k = 0; k < held.size(); ++k) starts[k] = start(held[k])[d];
            std::sort(starts.begin(), starts.end());
            const auto distinct = static_cast<size_t>(std::unique(starts.begin(), starts.end()) - starts.begin());
            if (distinct > most) {
                most = distinct;
                best = d;
            }
        }
        return best;
    }

    // Two blocks of `held` that overlap, the lower rank first; nothing when none do.
    std::optional<std::pair<size_t, size_t>> firstOverlap(std::vector<size_t> held) const {
        if (held.size() < 2) return std::nullopt;
        const size_t along = axisOfMostStarts(held, SIZE_MAX);
        const size_t across = _ndim > 1 ? axisOfMostStarts(held, along) : along;
        std::sort(held.begin(), held.end(), [&](size_t a, size_t b) {
            return start(a)[along] != start(b)[along] ? start(a)[along] < start(b)[along] : a < b;
        });
        uint64_t reach = 0;  // the longest block across
        for (size_t rank : held) reach = std::max(reach, count(rank)[across]);
        std::set<std::pair<uint64_t, size_t>> open;  // (start across, rank) of the blocks open along
        using Ending = std::pair<uint64_t, size_t>;  // (end along, rank)
        std::priority_queue<Ending, std::vector<Ending>, std::greater<Ending>> ending;
        for (size_t rank : held) {
            const uint64_t at = start(rank)[along];
            while (!ending.empty() && ending.top().first <= at) {
                open.erase({start(ending.top().second)[across], ending.top().second});
                ending.pop();
            }
            // An open block reaches this one across when it starts less than `reach` before it.
            const uint64_t from = start(rank)[across];
            const uint64_t lowest = from + 1 > reach ? from + 1 - reach : 0;
            for (auto it = open.lower_bound({lowest, 0}); it != open.end() && it->first < end(rank, across); ++it)
                if (overlap(rank, it->second)) return std::make_pair(std::min(rank, it->second), std::max(rank, it->second));
            open.insert({from, rank});
            ending.push({end(rank, along), rank});
        }
        return std::nullopt;
    }

private:
    const std::vector<uint64_t>& _starts;
    const std::vector<uint64_t>& _counts;
    size_t _ndim;
};

}  // namespace

std::string blockTilingFault(const std::vector<uint64_t>& globalShape, const std::vector<uint64_t>& starts,
                             const std::vector<uint64_t>& counts) {
    const size_t ndim = globalShape.size();
    if (ndim == 0 || starts.size() != counts.size() || starts.size() % ndim != 0)
        throw std::invalid_argument("blocks of a global shape of " + std::to_string(ndim) + " axes need as many starts "
                                    "and counts per rank, one per axis; got " + std::to_string(starts.size()) +
                                    " starts and " + std::to_string(counts.size()) + " counts");
    const std::optional<uint64_t> total = product(globalShape);
    if (!total) return "the global shape " + tuple(globalShape) + " holds more items than 64 bits can count";
    const Blocks blocks(starts, counts, ndim);
    const size_t ranks = starts.size() / ndim;
    uint64_t covered = 0;
    std::vector<size_t> held;  // the ranks whose blocks hold items
    for (size_t rank = 0; rank < ranks; ++rank) {
        for (size_t d = 0; d < ndim; ++d)
            if (blocks.start(rank)[d] > globalShape[d] || blocks.count(rank)[d] > globalShape[d] - blocks.start(rank)[d])
                return "the block of " + blocks.shown(rank) + " reaches beyond the global shape " + tuple(globalShape);
        // Within the global shape, a block's items cannot overflow.
        const uint64_t items = *product(blocks.count(rank), ndim);
        if (__builtin_add_overflow(covered, items, &covered))
            return "the blocks hold more items together than 64 bits can count, more than the global shape " +
                   tuple(globalShape) + ": some of them overlap";
        if (items) held.push_back(rank);
    }
    if (const auto pair = blocks.firstOverlap(held))
        return "the blocks of " + blocks.shown(pair->first) + " and " + blocks.shown(pair->second) + " overlap";
    if (covered != *total) {
        constexpr size_t kShown = 8;
        std::string shown;
        for (size_t rank = 0; rank < ranks && rank < kShown; ++rank) shown += (rank ? ", " : "") + blocks.shown(rank);
        if (ranks > kShown) shown += ", ...";
        return "the blocks cover " + std::to_string(covered) + " of the " + std::to_string(*total) +
               " items of the global shape " + tuple(globalShape) + ", the rest would be written by no rank: " + shown;
    }
    return "";
}

}  // namespace core::io
