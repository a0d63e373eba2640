// One CGNS file written or read by the ranks of an MPI communicator together (io_parallel.h),
// on the serial writer's and reader's units with parallel HDF5's MPI-IO driver under them.
//
// Writing, in steps that every rank takes together:
//   1. Each rank checks its own input: the write plan of its tree (the serial checks: names,
//      types, shapes), its blocks (a node of the tree, numeric data, within the global shape),
//      and hashes, per node, the tree's structure (names, labels, data types, dimensions of the
//      data that is not distributed, the global shapes of the distributed) and that data.
//   2. The ranks agree: any local failure makes every rank throw it, naming the rank. Then they
//      compare the hashes: a rank whose tree or undistributed data differs from rank 0's is named
//      with the first node that differs; then the blocks: the same data type on every rank, no two
//      overlapping, together covering the global array.
//   3. Rank 0 prepares the temporary file with file_replacement (its checks, its lock) and
//      broadcasts its name, or its error, which every rank throws.
//   4. Every rank creates the file through MPI-IO and makes the same calls: groups, attributes
//      and datasets (collective in HDF5); each writes its block of each distributed node with a
//      collective transfer; rank 0 alone writes the data that is not distributed (independently).
//      A failure of a rank's own writes does not stop it: it makes the remaining calls. Rank 0
//      reserves disk space ahead of each batch of nodes, as the serial writer does, so that a full
//      disk fails the reservation rather than HDF5's writes. The ranks agree on success after the
//      file's creation, at each reservation, before the flush (MPI_File_sync) and before the
//      close: after a failure, all of them close the file (or, after a failed flush, leave it
//      open) and throw the same error, and no rank waits in a collective call the others skip.
//   5. Rank 0 renames the file over the target (after fsync) and the ranks agree again. On any
//      failure nobody renames and the temporary is removed.
// The file is the one the serial writer gives for the gathered tree: distributed nodes get their
// global dimensions, and everything else is written as it is written serially.
//
// Reading: every rank opens the file (and the files its links lead to) through MPI-IO and walks
// the same tree in the same order; the nodes named in the blocks are read as one collective
// hyperslab read each, after the ranks agree that every block is within its node's dimensions.
#include "io_parallel.h"

#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "io/format/layout.h"
#include "io/replacement/file_replacement.h"
#include "io/hdf5/handles.h"
#include "io/hdf5/lock.h"
#include "io.h"
#include "io/arrays.h"
#include "io/format/names.h"
#include "io/quoted.h"
#include "io/read.h"
#include "io/write.h"
#include "io/write_plan.h"
#include "io/parallel/ranks.h"

namespace core::io {

namespace parallel {
namespace {

namespace py = pybind11;

// ------------------------------------------------------------------ common

// The exception being handled as this rank's failure (io/errors.h; HDF5's errors are `hdf5` unless
// the system caused them), `prefix` cut from its message: the serial writer's "cannot write CGNS
// file ...: ", which the agreed message says once for all.
Failure currentFailure(ErrorKind hdf5 = ErrorKind::Runtime, const std::string& prefix = "") {
    Failure failure = anyFailure(std::current_exception(), hdf5);
    if (!prefix.empty() && failure.message.compare(0, prefix.size(), prefix) == 0) failure.message.erase(0, prefix.size());
    return failure;
}

// Collective: when any rank failed, every rank throws the failure they agree on; a failure of the
// system names `filename`, as serial io does.
void agree(const Ranks& ranks, const Failure& mine, const std::string& prefix, const std::string& filename) {
    Failure failure = agreed(ranks, mine, prefix);
    if (!failure) return;
    if (failure.kind == ErrorKind::System) failure.filename = filename;
    raise(failure);
}

MPI_Comm communicatorOf(io::Communicator comm, const std::string& what) {
    int initialized = 0, finalized = 0;
    MPI_Initialized(&initialized);
    MPI_Finalized(&finalized);
    if (!initialized || finalized)
        throw std::invalid_argument(what + "MPI is not initialised (or already finalised): import mpi4py's MPI first "
                                           "and pass one of its communicators");
    const MPI_Comm result = MPI_Comm_f2c(static_cast<MPI_Fint>(comm.fortranHandle));
    if (result == MPI_COMM_NULL) throw std::invalid_argument(what + "the communicator is MPI_COMM_NULL");
    return result;
}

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

// The product of the extents, or nothing when it does not fit in 64 bits (a shape of 2^64 + 2^16
// items would otherwise count as 65,536).
std::optional<uint64_t> product(const std::vector<uint64_t>& extents, uint64_t factor = 1) {
    uint64_t result = factor;
    for (uint64_t extent : extents)
        if (__builtin_mul_overflow(result, extent, &result)) return std::nullopt;
    return result;
}

std::string tuple(const std::vector<uint64_t>& values) {
    std::string text = "(";
    for (size_t d = 0; d < values.size(); ++d) text += (d ? ", " : "") + std::to_string(values[d]);
    return text + (values.size() == 1 ? ",)" : ")");
}

// A file access list for MPI-IO over `comm`.
hdf5::Handle mpiAccess(MPI_Comm comm) {
    hdf5::Handle access = hdf5::make(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "H5Pcreate");
    hdf5::check(H5Pset_fapl_mpio(access.get(), comm, MPI_INFO_NULL), "H5Pset_fapl_mpio");
    return access;
}

hdf5::Handle collectiveTransfer() {
    hdf5::Handle transfer = hdf5::make(H5Pcreate(H5P_DATASET_XFER), H5Pclose, "H5Pcreate");
    hdf5::check(H5Pset_dxpl_mpio(transfer.get(), H5FD_MPIO_COLLECTIVE), "H5Pset_dxpl_mpio");
    return transfer;
}

// ------------------------------------------------------------------ writing

// The type of a block, as the ranks tell each other: its row in format::kDataTypes (the CGNS type
// and, when widened, the element type recorded with it).
constexpr uint64_t kNoType = UINT64_MAX;  // an empty block, which has no type of its own

uint64_t blockTypeOf(const writing::Plan& plan) { return plan.type ? format::indexOf(*plan.type) : kNoType; }

std::string describeType(uint64_t code) {
    if (code == kNoType) return "none";
    const format::DataType& type = format::kDataTypes[code];
    const std::string cgns(type.cgns);
    return type.recorded.empty() ? cgns : std::string(type.recorded) + " (stored as " + cgns + ")";
}

// This rank's part of one distributed node.
struct Distributed {
    size_t plan = 0;  // index in the plans
    std::vector<uint64_t> start, count, globalShape;
    uint64_t type = kNoType;    // of this rank's block
    uint64_t agreed = kNoType;  // of the node, agreed on by the ranks
};

class ParallelWrite {
public:
    ParallelWrite(const std::string& filename, std::shared_ptr<Node> node, const Ranks& ranks,
                  const std::map<std::string, io::WriteBlock>& blocks)
        : _filename(filename),
          _node(std::move(node)),
          _ranks(ranks),
          _blocks(blocks),
          _serialPrefix("cannot write CGNS file " + quoted(filename) + ": "),
          _prefix("cannot write CGNS file " + quoted(filename) + " from " + std::to_string(ranks.size()) +
                  " MPI ranks: ") {}

    void run() {
        Failure failure;
        try {
            checkLocally();
        } catch (...) {
            failure = currentFailure(ErrorKind::Runtime, _serialPrefix);
        }
        agree(_ranks, failure, _prefix, _filename);
        compareTrees();
        compareBlocks();
        prepareBlocks();
        writeAndReplace();
    }

private:
    [[noreturn]] void refuse(const std::string& why) const { throw std::invalid_argument(_serialPrefix + why); }

    // Step 1: the plans, their paths, this rank's blocks and the hashes.
    void checkLocally() {
        if (!_node) refuse("no node given");
        if (_filename.empty()) throw std::invalid_argument("cannot write CGNS file: the file name is empty");
        if (_filename.find('\0') != std::string::npos) refuse("the file name contains a NUL character");
        _plans = writing::plan(_filename, _node);
        nodePaths();
        std::map<std::string, size_t> byPath;
        for (size_t k = 0; k < _plans.size(); ++k)
            if (!_paths[k].empty()) byPath.emplace(_paths[k], k);
        for (const auto& [path, block] : _blocks) {
            auto found = byPath.find(path);
            if (found == byPath.end())
                refuse("blocks name " + quoted(path) + ", which is no node of the tree written (paths are as "
                       "Node.path() gives them)");
            _distributed.push_back(checkedBlock(found->second, block));
        }
        std::sort(_distributed.begin(), _distributed.end(),
                  [](const Distributed& a, const Distributed& b) { return a.plan < b.plan; });
        _isDistributed.assign(_plans.size(), nullptr);
        for (Distributed& part : _distributed) _isDistributed[part.plan] = &part;
        hashPlans();
    }

    // The path Node::path() gives for each plan's node; empty for the version node the writer adds.
    void nodePaths() {
        _paths.assign(_plans.size(), "");
        const bool wholeFile = _node->type() == format::kTreeLabel;
        bool addedVersion = !_plans.empty() && _plans[0].name == format::kVersionName && _plans[0].depth == 0;
        if (addedVersion && wholeFile)
            for (const auto& child : _node->children()) addedVersion = addedVersion && child->name() != format::kVersionName;
        std::string above;  // the path of the written node's parent, with its "/"
        if (wholeFile) {
            above = _node->path() + "/";
        } else {
            const std::string own = _node->path();
            above = own.substr(0, own.size() - _node->name().size());
        }
        for (size_t k = 0; k < _plans.size(); ++k)
            if (!(k == 0 && addedVersion)) _paths[k] = above + _plans[k].path.substr(1);
    }

    Distributed checkedBlock(size_t index, const io::WriteBlock& block) {
        writing::Plan& plan = _plans[index];
        const std::string at = "node " + quoted(_paths[index]) + ": ";
        Distributed part;
        part.plan = index;
        part.start = block.start;
        part.globalShape = block.globalShape;
        const size_t ndim = block.globalShape.size();
        if (ndim == 0 || ndim > format::kMaxDimensions)
            refuse(at + "the global shape " + tuple(block.globalShape) + " must have 1 to " +
                   std::to_string(format::kMaxDimensions) + " axes");
        if (block.start.size() != ndim)
            refuse(at + "the block's start " + tuple(block.start) + " and the global shape " + tuple(block.globalShape) +
                   " have different numbers of axes");
        for (uint64_t extent : block.globalShape)
            if (extent < 1 || extent > format::kMaxExtent)
                refuse(at + "the global shape " + tuple(block.globalShape) + " has an extent CGNS cannot hold (1 to " +
                       std::to_string(format::kMaxExtent) + ")");
        if (!product(block.globalShape))
            refuse(at + "the global shape " + tuple(block.globalShape) + " holds more items than 64 bits can count");
        const auto* local = plan.as<writing::ArrayData>();
        if (plan.as<writing::NoData>() || (local && plan.items() == 0)) {  // this rank holds no item of it
            part.count.assign(ndim, 0);
        } else {
            const bool text = plan.type && plan.type->itemSize == 1 && plan.type->element != format::Element::UInt8;
            if (!local || text)
                refuse(at + "only numeric arrays are written in blocks, and this node holds " +
                       (plan.as<writing::LinkData>() ? std::string("a link") : "text or data left on disk"));
            const py::array& array = local->array;
            if (static_cast<size_t>(array.ndim()) != ndim)
                refuse(at + "the local block has " + std::to_string(array.ndim()) + " axes, the global shape " +
                       tuple(block.globalShape) + " has " + std::to_string(ndim));
            for (size_t d = 0; d < ndim; ++d) part.count.push_back(static_cast<uint64_t>(array.shape(d)));
            part.type = blockTypeOf(plan);
        }
        for (size_t d = 0; d < ndim; ++d)
            if (block.start[d] > block.globalShape[d] || part.count[d] > block.globalShape[d] - block.start[d])
                refuse(at + "the block of shape " + tuple(part.count) + " at " + tuple(block.start) +
                       " reaches beyond the global shape " + tuple(block.globalShape));
        return part;
    }

    // What must be equal on every rank, per node: its structure, and its data unless distributed.
    void hashPlans() {
        _structure.clear();
        _data.clear();
        for (size_t k = 0; k < _plans.size(); ++k) {
            const writing::Plan& plan = _plans[k];
            Hash structure;
            structure.add(plan.depth).add(plan.name).add(plan.label);
            Hash data;
            if (const Distributed* part = _isDistributed[k]) {
                structure.add("distributed").add(tuple(part->globalShape));
            } else {
                // Data in memory in any order, and data left on disk, make the same file: only what
                // the file shows is structure, and where the data is goes with the data.
                structure.add(std::string(plan.cgnsType()));
                structure.add(plan.type ? std::string(plan.type->recorded) : std::string());
                for (uint64_t extent : plan.dims) structure.add(extent);
                if (const auto* link = plan.as<writing::LinkData>()) {
                    structure.add(link->file).add(link->path);
                } else if (const auto* held = plan.as<writing::BytesData>()) {
                    data.add(held->bytes);
                } else if (const auto* array = plan.as<writing::ArrayData>()) {
                    if (array->direct) {  // Fortran-ordered already: its items as tobytes("F") gives them
                        data.add(array->array.data(), static_cast<size_t>(array->array.nbytes()));
                    } else {
                        const std::string items = py::bytes(array->array.attr("tobytes")("F"));
                        data.add(items.data(), items.size());
                    }
                } else if (const auto* disk = plan.as<writing::DiskData>()) {
                    data.add("on disk").add(disk->source->file()).add(disk->source->path());
                }
            }
            _structure.push_back(structure.value);
            _data.push_back(data.value);
        }
    }

    // A node as the messages show it: everything its structure hash covers.
    std::string describe(size_t index) const {
        if (index >= _plans.size()) return "no node there";
        const writing::Plan& plan = _plans[index];
        const std::string path = _paths[index].empty() ? plan.name : _paths[index];
        std::string text = quoted(path) + " (" + plan.label;
        if (const Distributed* part = _isDistributed[index]) {
            text += ", distributed over " + tuple(part->globalShape);
        } else if (const auto* link = plan.as<writing::LinkData>()) {
            text += ", a link to " + (link->file.empty() ? std::string() : quoted(link->file) + ":") + quoted(link->path);
        } else if (plan.type) {
            const std::string recorded(plan.type->recorded);
            text += ", " + (recorded.empty() ? std::string() : recorded + " stored as ") +
                    std::string(plan.type->cgns) + " " + tuple(plan.dims);
        }
        return text + ")";
    }

    // Where a node's undistributed data is and what it holds, for the message of data that differs.
    std::string describeData(size_t index) const {
        const writing::Plan& plan = _plans[index];
        if (const auto* disk = plan.as<writing::DiskData>())
            return "it left on disk in " + quoted(disk->source->file()) + " at " + quoted(disk->source->path()) +
                   " (read with a threshold)";
        if (const auto* held = plan.as<writing::BytesData>()) {
            constexpr size_t kShown = 40;
            return "the text " + quoted(held->bytes.substr(0, kShown)) + (held->bytes.size() > kShown ? "..." : "");
        }
        const auto* local = plan.as<writing::ArrayData>();
        if (!local) return "no data";
        const py::module_ numpy = py::module_::import("numpy");
        std::string values = py::str(numpy.attr("array2string")(local->array, py::arg("threshold") = 8,
                                                                  py::arg("edgeitems") = 3, py::arg("separator") = ", "));
        std::string flat;  // on one line
        for (char c : values)
            if (c != '\n' && !(c == ' ' && !flat.empty() && flat.back() == ' ')) flat += c;
        return "it in memory as " + py::str(local->array.dtype()).cast<std::string>() + " " + flat;
    }

    // The first item of an in-memory node's data where `rank` differs from rank 0, as "item (i, j):
    // 1.5 on rank 0, 2.5 on rank 3", or empty when they cannot be compared item by item (another
    // type, shape or place). Collective.
    std::string firstDifference(size_t index, int rank) const {
        const writing::Plan& plan = _plans[index];
        const auto* local = plan.as<writing::ArrayData>();
        const bool inMemory = local != nullptr;
        const py::array array = inMemory ? local->array : py::array();
        std::string mine;  // dtype, shape, then the items in Fortran order
        if (inMemory) {
            const py::bytes items = array.attr("tobytes")("F");
            mine = py::str(array.dtype()).cast<std::string>() + tuple(plan.dims) + '\n' + static_cast<std::string>(items);
        }
        const std::string first = _ranks.broadcast(_ranks.rank() == 0 ? mine : "", 0);
        std::string found;
        if (_ranks.rank() == rank && inMemory && !first.empty() && first.size() == mine.size()) {
            const size_t header = first.find('\n') + 1;
            const auto itemSize = static_cast<size_t>(array.itemsize());
            if (first.compare(0, header, mine, 0, header) == 0 && itemSize > 0) {
                size_t item = 0;
                while (header + (item + 1) * itemSize <= mine.size() &&
                       first.compare(header + item * itemSize, itemSize, mine, header + item * itemSize, itemSize) == 0)
                    ++item;
                if (header + (item + 1) * itemSize <= mine.size()) {
                    const py::object flat = array.attr("ravel")("F");
                    const py::object theirs = py::module_::import("numpy").attr("frombuffer")(
                        py::bytes(first.substr(header + item * itemSize, itemSize)), array.dtype());
                    std::vector<uint64_t> at;  // the item's index, first axis fastest
                    size_t rest = item;
                    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
                        const auto extent = static_cast<size_t>(array.shape(d));
                        at.push_back(rest % extent);
                        rest /= extent;
                    }
                    found = "item " + tuple(at) + ": " + py::str(theirs[py::int_(0)]).cast<std::string>() +
                            " on rank 0, " + py::str(flat[py::int_(item)]).cast<std::string>() + " on rank " +
                            std::to_string(rank);
                }
            }
        }
        return _ranks.broadcast(found, rank);
    }

    // Step 2a: the same tree and the same undistributed data on every rank.
    void compareTrees() {
        Hash file;
        file.add(_filename);
        Hash structure, data;
        for (uint64_t value : _structure) structure.add(value);
        for (uint64_t value : _data) data.add(value);
        const auto digests = _ranks.allgather(std::vector<uint64_t>{file.value, structure.value, data.value});
        std::vector<int> otherFile, otherTree, otherData;
        for (int r = 1; r < _ranks.size(); ++r) {
            const auto& theirs = digests[static_cast<size_t>(r)];
            if (theirs[0] != digests[0][0]) otherFile.push_back(r);
            else if (theirs[1] != digests[0][1]) otherTree.push_back(r);
            else if (theirs[2] != digests[0][2]) otherData.push_back(r);
        }
        if (!otherFile.empty()) {
            const auto names = _ranks.allgather(_filename);
            throw std::invalid_argument(_prefix + parallel::rankList(otherFile) + " name another file than rank 0: " +
                                        quoted(names[static_cast<size_t>(otherFile[0])]) + " against " +
                                        quoted(names[0]));
        }
        if (!otherTree.empty()) {
            // The first node where a differing rank's tree leaves rank 0's, as each of them has it.
            const auto all = _ranks.allgather(_structure);
            const auto& first = all[static_cast<size_t>(otherTree[0])];
            size_t index = 0;
            while (index < first.size() && index < all[0].size() && first[index] == all[0][index]) ++index;
            const auto descriptions = _ranks.allgather(describe(index));
            throw std::invalid_argument(_prefix + "the tree differs between ranks (" + parallel::rankList(otherTree) +
                                        " against rank 0): rank 0 has " + descriptions[0] + " where rank " +
                                        std::to_string(otherTree[0]) + " has " +
                                        descriptions[static_cast<size_t>(otherTree[0])]);
        }
        if (!otherData.empty()) {
            const auto all = _ranks.allgather(_data);
            size_t index = 0;
            for (;; ++index) {
                bool differs = false;
                for (int r : otherData) differs = differs || all[static_cast<size_t>(r)][index] != all[0][index];
                if (differs) break;
            }
            int other = otherData[0];
            for (int r : otherData)
                if (all[static_cast<size_t>(r)][index] != all[0][index]) {
                    other = r;
                    break;
                }
            const auto forms = _ranks.allgather(describeData(index));
            const std::string difference = firstDifference(index, other);
            throw std::invalid_argument(
                _prefix + "node " + quoted(_paths[index].empty() ? _plans[index].name : _paths[index]) +
                ": its data is not distributed (not in blocks) and differs between rank 0 and " +
                parallel::rankList(otherData) + "; data written once must be equal on every rank, and left on disk on all of them or none (read " +
                "with the same threshold): rank 0 has " + forms[0] + ", rank " +
                std::to_string(other) + " has " + forms[static_cast<size_t>(other)] +
                (difference.empty() ? "" : "; they differ first at " + difference));
        }
    }

    // Step 2b: the blocks of each distributed node, as every rank has them.
    void compareBlocks() {
        std::vector<uint64_t> mine;
        for (const Distributed& part : _distributed) {
            mine.insert(mine.end(), part.start.begin(), part.start.end());
            mine.insert(mine.end(), part.count.begin(), part.count.end());
            mine.push_back(part.type);
        }
        const auto all = _ranks.allgather(mine);
        size_t offset = 0;
        for (Distributed& part : _distributed) {
            const size_t ndim = part.globalShape.size();
            struct Block {
                int rank;
                std::vector<uint64_t> start, count;
                uint64_t type;
            };
            std::vector<Block> byRank;
            for (int r = 0; r < _ranks.size(); ++r) {
                const auto& theirs = all[static_cast<size_t>(r)];
                const auto at = theirs.begin() + static_cast<std::ptrdiff_t>(offset);
                byRank.push_back({r, {at, at + static_cast<std::ptrdiff_t>(ndim)},
                                  {at + static_cast<std::ptrdiff_t>(ndim), at + static_cast<std::ptrdiff_t>(2 * ndim)},
                                  theirs[offset + 2 * ndim]});
            }
            offset += 2 * ndim + 1;
            const std::string at = "node " + quoted(_paths[part.plan]) + ": ";
            auto shown = [](const Block& block) {
                return "rank " + std::to_string(block.rank) + " (start " + tuple(block.start) + ", shape " +
                       tuple(block.count) + ")";
            };
            // One data type among the ranks that hold items.
            uint64_t type = kNoType;
            std::vector<int> typed;
            for (const Block& block : byRank) {
                if (block.type == kNoType) continue;
                if (type == kNoType) type = block.type;
                if (block.type != type)
                    throw std::invalid_argument(_prefix + at + "the blocks' data types differ: " + describeType(type) +
                                                " on rank " + std::to_string(typed.front()) + ", " +
                                                describeType(block.type) + " on rank " + std::to_string(block.rank));
                typed.push_back(block.rank);
            }
            if (type == kNoType)  // no rank holds an item: there is no type to write it with
                throw std::invalid_argument(_prefix + at + "no rank holds an item of it (every block is empty), so "
                                            "it has no data type; the global shape is " + tuple(part.globalShape));
            const format::DataType& agreed = format::kDataTypes[type];
            if (!product(part.globalShape, agreed.itemSize))
                throw std::invalid_argument(_prefix + at + "the global shape " + tuple(part.globalShape) + " of " +
                                            std::string(agreed.cgns) + " holds more bytes than 64 bits can count");
            // No two blocks overlap; then they cover the global array when their items add up to it.
            uint64_t covered = 0;
            for (size_t a = 0; a < byRank.size(); ++a) {
                // Within the global shape (checked on each rank), a block's items cannot overflow.
                const uint64_t items = product(byRank[a].count).value_or(UINT64_MAX);
                if (__builtin_add_overflow(covered, items, &covered))
                    throw std::invalid_argument(_prefix + at + "the blocks hold more items together than 64 bits can "
                                                "count, more than the global shape " + tuple(part.globalShape) +
                                                ": some of them overlap");
                if (items == 0) continue;
                for (size_t b = a + 1; b < byRank.size(); ++b) {
                    bool overlap = true;
                    for (size_t d = 0; d < ndim && overlap; ++d) {
                        const Block &x = byRank[a], &y = byRank[b];
                        overlap = y.count[d] > 0 && x.start[d] < y.start[d] + y.count[d] && y.start[d] < x.start[d] + x.count[d];
                    }
                    if (overlap)
                        throw std::invalid_argument(_prefix + at + "the blocks of " + shown(byRank[a]) + " and " +
                                                    shown(byRank[b]) + " overlap");
                }
            }
            const uint64_t total = *product(part.globalShape);
            if (covered != total) {
                std::string blocks;
                for (const Block& block : byRank)
                    if (block.rank < 8) blocks += (blocks.empty() ? "" : ", ") + shown(block);
                if (_ranks.size() > 8) blocks += ", ...";
                throw std::invalid_argument(_prefix + at + "the blocks cover " + std::to_string(covered) + " of the " +
                                            std::to_string(total) + " items of the global shape " +
                                            tuple(part.globalShape) + ", the rest would be written by no rank: " + blocks);
            }
            part.agreed = type;
        }
    }

    // Step 2c: every rank writes each distributed node with the type agreed on and the global
    // dimensions, from its block in Fortran order of the stored type (copied once when it is not).
    void prepareBlocks() {
        const py::module_ numpy = py::module_::import("numpy");
        for (const Distributed& part : _distributed) {
            writing::Plan& plan = _plans[part.plan];
            const format::DataType& agreed = format::kDataTypes[part.agreed];
            if (const auto* local = plan.as<writing::ArrayData>(); local && part.type != kNoType)
                _buffers[part.plan] = numpy.attr("asfortranarray")(local->array, py::arg("dtype") = std::string(agreed.stored))
                                          .cast<py::array>();
            plan.type = &agreed;
            plan.dims = part.globalShape;
        }
    }

    // How each rank takes part in writing the file: its blocks of the distributed nodes, the data
    // that is the same everywhere on rank 0, and every step agreed on, so that writeFile throws only
    // what every rank agreed on.
    class Together : public writing::Target {
    public:
        Together(ParallelWrite& write, hid_t access, hid_t transfer, bool writesShared)
            : _write(write), _access(access), _transfer(transfer), _writesShared(writesShared) {}

        hid_t fileAccess() const override { return _access; }
        bool writesSharedData() const override { return _writesShared; }
        bool together() const override { return true; }

        bool writeData(hid_t data, size_t index) override {
            const Distributed* part = _write._isDistributed[index];
            if (!part) return false;
            auto found = _write._buffers.find(index);
            const char none = 0;
            const void* buffer = found != _write._buffers.end() ? found->second.data() : &none;
            try {
                format::Layout::writeBlock(data, *_write._plans[index].type, part->start, part->count, buffer,
                                           _transfer);
            } catch (const hdf5::Error& error) {
                throw hdf5::Error("this rank's block of " + quoted(_write._paths[index]) + ": " + error.what(),
                                  error.systemError());
            }
            return true;
        }

        std::exception_ptr agree(std::exception_ptr mine) override {
            Failure failure;
            if (mine) {
                try {
                    std::rethrow_exception(mine);
                } catch (...) {
                    failure = currentFailure(ErrorKind::Runtime, _write._serialPrefix);
                }
            }
            try {
                parallel::agree(_write._ranks, failure, _write._prefix, _write._filename);
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        }

    private:
        ParallelWrite& _write;
        hid_t _access;
        hid_t _transfer;
        bool _writesShared;
    };

    // Step 3 to 5.
    void writeAndReplace() {
        const bool root = _ranks.rank() == 0;
        std::optional<replacement::Replacement> replacement;
        Failure failure;
        if (root) {
            try {
                replacement.emplace(_filename);
            } catch (...) {
                failure = currentFailure();
            }
        }
        agree(_ranks, failure, _prefix, _filename);
        const std::string temporary = _ranks.broadcast(root ? replacement->temporary() : "", 0);

        hdf5::Handle access, transfer;
        try {
            access = mpiAccess(_ranks.comm());
            hdf5::check(H5Pset_coll_metadata_write(access.get(), true), "H5Pset_coll_metadata_write");
            transfer = collectiveTransfer();
        } catch (...) {
            failure = currentFailure(ErrorKind::Runtime, _serialPrefix);
        }
        agree(_ranks, failure, _prefix, _filename);
        Together target(*this, access.get(), transfer.get(), root);
        {
            const hdf5::Silence silence;
            writing::writeFile(temporary, _plans, _node->type() != format::kTreeLabel ? _node->name() : "", target);
        }
        if (root) {
            try {
                replacement->commit();
            } catch (...) {
                failure = currentFailure();
            }
        }
        agree(_ranks, failure, _prefix, _filename);
    }

    std::string _filename;
    std::shared_ptr<Node> _node;
    const Ranks& _ranks;
    const std::map<std::string, io::WriteBlock>& _blocks;
    std::string _serialPrefix;  // what the serial checks begin their messages with
    std::string _prefix;
    std::vector<writing::Plan> _plans;
    std::vector<std::string> _paths;
    std::vector<Distributed> _distributed;  // in plan order
    std::vector<const Distributed*> _isDistributed;
    std::map<size_t, py::array> _buffers;  // the blocks in Fortran order of the stored type, by plan
    std::vector<uint64_t> _structure, _data;
};

// ------------------------------------------------------------------ reading

class ParallelRead {
public:
    ParallelRead(const std::string& filename, const Ranks& ranks, const std::map<std::string, io::ReadBlock>& blocks)
        : _filename(filename),
          _ranks(ranks),
          _prefix("cannot read CGNS file " + quoted(filename) + " on " + std::to_string(ranks.size()) + " MPI ranks: ") {
        for (const auto& [path, block] : blocks) _blocks[path.empty() || path[0] != '/' ? "/" + path : path] = block;
    }

    std::shared_ptr<Node> run(bool followLinks, uint64_t threshold) {
        Failure failure;
        try {
            checkLocally();
        } catch (...) {
            failure = currentFailure();
        }
        agree(_ranks, failure, _prefix, _filename);
        // The same file and the same nodes in blocks on every rank: they make the same calls.
        Hash same;
        same.add(_filename).add(uint64_t{followLinks}).add(threshold);
        for (const auto& entry : _blocks) same.add(entry.first);
        const auto all = _ranks.allgather(std::vector<uint64_t>{same.value});
        std::vector<int> others;
        for (int r = 1; r < _ranks.size(); ++r)
            if (all[static_cast<size_t>(r)][0] != all[0][0]) others.push_back(r);
        if (!others.empty())
            throw std::invalid_argument(_prefix + parallel::rankList(others) +
                                        " name another file, other nodes in blocks, or another follow_links or "
                                        "threshold than rank 0: every rank passes the same (a block of zero items "
                                        "reads nothing)");

        Collective hooks(*this);
        reading::ReadOptions options;
        options.followLinks = followLinks;
        options.threshold = threshold;
        options.hooks = &hooks;
        std::shared_ptr<Node> tree = reading::readChecked(_filename, options);
        for (const auto& entry : _blocks)
            if (!_met.count(entry.first))
                throw std::invalid_argument(_prefix + "blocks name " + quoted(entry.first) +
                                            ", which is no node with data in the file");
        return tree;
    }

private:
    // The reader's steps taken by every rank together: each file is opened collectively, once the
    // ranks agree that they see the same file; the nodes in blocks are read collectively.
    class Collective : public reading::ReadHooks {
    public:
        explicit Collective(ParallelRead& read)
            : _read(read), _access(mpiAccess(read._ranks.comm())), _transfer(collectiveTransfer()) {}

        // Each rank pins the file (format::PinnedFile) and opens it with the others; they agree
        // that every rank opened the very same file (device, inode, size, times), and open it again
        // when it was replaced meanwhile: ranks reading different versions would make different calls.
        format::OpenedFile openFile(const std::string& path) override {
            const Ranks& ranks = _read._ranks;
            constexpr int kAttempts = 3;
            for (int attempt = 0; attempt < kAttempts; ++attempt) {
                std::optional<format::PinnedFile> pinned;
                Failure failure;
                try {
                    pinned.emplace(path);
                } catch (...) {
                    failure = currentFailure(ErrorKind::Format);
                }
                agree(failure, path);
                format::OpenedFile opened;
                try {
                    opened.handle = format::Layout::openFile(path, _access.get());  // collective
                    opened.stamp = pinned->stamp();
                } catch (...) {
                    failure = currentFailure(ErrorKind::Format);
                }
                agree(failure, path);
                const DataOnDisk::Stamp& stamp = opened.stamp;
                const std::vector<uint64_t> mine = {pinned->stillNamed(), stamp.device, stamp.inode, stamp.size,
                                                    static_cast<uint64_t>(stamp.modifiedSeconds),
                                                    static_cast<uint64_t>(stamp.modifiedNanoseconds),
                                                    static_cast<uint64_t>(stamp.changedSeconds),
                                                    static_cast<uint64_t>(stamp.changedNanoseconds)};
                const auto all = ranks.allgather(mine);
                if (std::all_of(all.begin(), all.end(), [&](const auto& theirs) { return theirs[0] && theirs == all[0]; }))
                    return opened;
            }
            throw io::FileSystemError("the ranks opened different versions of " + quoted(path) +
                                          ", which was replaced while they opened it, " + std::to_string(kAttempts) +
                                          " times running",
                                      EAGAIN, path);
        }

        bool readData(hid_t data, const std::string& path, const format::DataType& type,
                      const std::vector<uint64_t>& dims, py::array& array) override {
            auto found = _read._blocks.find(path);
            if (found == _read._blocks.end()) return false;
            _read._met.insert(path);
            _read.readBlock(data, path, type, dims, found->second, _transfer.get(), array);
            return true;
        }

    private:
        // Every rank throws the same failure, as the serial opening throws it: a file HDF5 refuses
        // as hdf5::Error, which the reader names as the file or link at fault.
        void agree(const Failure& mine, const std::string& path) const {
            Failure failure = agreed(_read._ranks, mine, "");
            if (!failure) return;
            if (failure.kind == ErrorKind::Format) throw hdf5::Error(failure.message);
            if (failure.kind == ErrorKind::System) failure.filename = path;
            raise(failure);
        }

        ParallelRead& _read;
        hdf5::Handle _access;
        hdf5::Handle _transfer;
    };

    void checkLocally() const {
        for (const auto& [path, block] : _blocks)
            if (block.start.size() != block.count.size())
                throw std::invalid_argument("the block of " + quoted(path) + " has a start " + tuple(block.start) +
                                            " and a count " + tuple(block.count) + " of different lengths");
    }

    void readBlock(hid_t data, const std::string& path, const format::DataType& type, const std::vector<uint64_t>& dims,
                   const io::ReadBlock& block, hid_t transfer, py::array& array) const {
        Failure failure;
        const std::string at = "node " + quoted(path) + ": ";
        try {
            if (type.itemSize == 1 && type.element != format::Element::UInt8)
                throw std::invalid_argument(at + "its data is of type " + std::string(type.cgns) +
                                            "; only numeric data is read in blocks");
            if (block.start.size() != dims.size())
                throw std::invalid_argument(at + "the block's start " + tuple(block.start) + " has " +
                                            std::to_string(block.start.size()) + " axes, the data " + tuple(dims) +
                                            " has " + std::to_string(dims.size()));
            for (size_t d = 0; d < dims.size(); ++d)
                if (block.start[d] > dims[d] || block.count[d] > dims[d] - block.start[d])
                    throw std::invalid_argument(at + "the block of " + tuple(block.count) + " items at " +
                                                tuple(block.start) + " reaches beyond the data's shape " + tuple(dims));
            const std::optional<uint64_t> bytes = product(block.count, type.itemSize);
            if (!bytes || *bytes > static_cast<uint64_t>(PTRDIFF_MAX))
                throw std::invalid_argument(at + "the block of " + tuple(block.count) + " items of " + std::string(type.cgns) +
                                            " holds more bytes than one process can address");
            // Made before the ranks agree: a rank that cannot hold its block must not leave the
            // others alone in the collective read.
            array = arrays::fortranArray(arrays::dtypeOf(type), block.count);
        } catch (...) {
            failure = currentFailure();
        }
        agree(_ranks, failure, _prefix, _filename);
        char none = 0;
        try {
            format::readBlock(data, type, block.start, block.count, {},
                                   array.size() ? array.mutable_data() : &none, transfer);
        } catch (const hdf5::Error& error) {
            throw hdf5::Error("this rank's block of " + quoted(path) + ": " + error.what(), error.systemError());
        }
    }

    std::string _filename;
    const Ranks& _ranks;
    std::string _prefix;
    std::map<std::string, io::ReadBlock> _blocks;  // by path from the file's root, with its leading "/"
    std::set<std::string> _met;
};

}  // namespace
}  // namespace parallel

void write_node(const std::string& filename, std::shared_ptr<Node> node, Communicator comm,
                const std::map<std::string, WriteBlock>& blocks) {
    const hdf5::Lock lock(hdf5::Lock::Wait::ToTheEnd);  // no rank leaves the others to wait alone
    const parallel::Ranks ranks(parallel::communicatorOf(comm, "cannot write CGNS file " + quoted(filename) + ": "));
    parallel::ParallelWrite(filename, std::move(node), ranks, blocks).run();
}

std::shared_ptr<Node> read(const std::string& filename, Communicator comm, const std::map<std::string, ReadBlock>& blocks,
                           bool followLinks, uint64_t threshold) {
    const hdf5::Lock lock(hdf5::Lock::Wait::ToTheEnd);
    const parallel::Ranks ranks(parallel::communicatorOf(comm, "cannot read CGNS file " + quoted(filename) + ": "));
    return parallel::ParallelRead(filename, ranks, blocks).run(followLinks, threshold);
}

}  // namespace core::io
