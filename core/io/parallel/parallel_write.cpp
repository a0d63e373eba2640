// One CGNS file written by the ranks of an MPI communicator together (io_parallel.h): rank 0 makes
// the file's whole structure with the serial writer, and the ranks write only the blocks of the
// distributed nodes together, through MPI-IO. The steps, which every rank takes together:
//   1. Each rank checks its own input: the write plan of its tree (the serial checks: names,
//      types, shapes), its blocks (a node of the tree, numeric data, within the global shape),
//      and hashes, per node, the tree's structure (names, labels, data types, dimensions of the
//      data that is not distributed, the global shapes of the distributed) and that data.
//   2. The ranks agree: any local failure makes every rank throw it, naming the rank. Then rank 0's
//      digests of the hashes go to every rank, each compares its own, and only when some differ do
//      they find which ranks and the first node that differs. Then rank 0 gathers the blocks and
//      checks them (the same data type on every rank, together tiling the global array:
//      blockTilingFault) and tells every rank the types, or what is wrong.
//   3. Rank 0 writes the temporary file of file_replacement (its checks, its lock) alone, with the
//      serial writer: groups, attributes, the data that is not distributed, and the datasets of
//      the distributed nodes with their space allocated, reserving disk space ahead as a serial
//      write does. The ranks agree on its outcome.
//   4. When there are distributed nodes, every rank opens the file through MPI-IO and writes its
//      block of each with one collective transfer. A failure of a rank's own writes does not stop
//      it: it makes the remaining calls. The ranks agree on success after the opening, after the
//      writes, after the flush (MPI_File_sync) and after the close: after a failure all of them
//      close the file (or, after a failed opening or flush, leave it open) and throw the same
//      error, and no rank waits in a collective call the others skip.
//   5. Rank 0 renames the file over the target (after fsync) and the ranks agree again. On any
//      failure nobody renames and the temporary is removed.
// The file is the one the serial writer gives for the gathered tree: distributed nodes get their
// global dimensions, and everything else is written as it is written serially.
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

#include "io.h"
#include "io/arrays.h"
#include "io/format/layout.h"
#include "io/format/names.h"
#include "io/hdf5/handles.h"
#include "io/hdf5/lock.h"
#include "io/parallel/collective.h"
#include "io/parallel/ranks.h"
#include "io/parallel/shapes.h"
#include "quoted.h"
#include "io/replacement/file_replacement.h"
#include "io/write.h"
#include "io/write_plan.h"
#include "io_parallel.h"

namespace core::io {

namespace parallel {
namespace {

namespace py = pybind11;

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
          _serialPrefix(cannot("write", filename)),
          _prefix(cannot("write", filename, " from " + std::to_string(ranks.size()) + " MPI ranks")) {}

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
        checkFileName("write", _filename);
        if (!_node) refuse("no node given");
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

    // Step 2a: the same tree and the same undistributed data on every rank. Rank 0's digests go to
    // every rank and each compares its own; only when some differ do the ranks find which, and the
    // first node where the lowest of them differs from rank 0.
    void compareTrees() {
        Hash file, structure, data;
        file.add(_filename);
        for (uint64_t value : _structure) structure.add(value);
        for (uint64_t value : _data) data.add(value);
        const std::vector<uint64_t> mine{file.value, structure.value, data.value};
        const std::vector<uint64_t> first = _ranks.broadcast(mine, 0);
        // What differs first from rank 0's: the file (0), the tree (1), the data (2), or nothing.
        constexpr uint64_t kSame = 3;
        uint64_t differs = 0;
        while (differs < kSame && mine[differs] == first[differs]) ++differs;
        const uint64_t worst = _ranks.minimum(differs);
        if (worst == kSame) return;
        std::vector<int> others;
        const auto all = _ranks.allgather(std::vector<uint64_t>{differs});
        for (int r = 1; r < _ranks.size(); ++r)
            if (all[static_cast<size_t>(r)][0] == worst) others.push_back(r);
        const int other = others[0];
        if (worst == 0)
            throw std::invalid_argument(_prefix + parallel::rankList(others) + " name another file than rank 0: " +
                                        quoted(_ranks.broadcast(_filename, other)) + " against " + quoted(_filename));
        if (worst == 1) {
            const size_t index = firstDiffering(_structure, other);
            const std::string theirs = _ranks.broadcast(describe(index), other);
            throw std::invalid_argument(_prefix + "the tree differs between ranks (" + parallel::rankList(others) +
                                        " against rank 0): rank 0 has " + _ranks.broadcast(describe(index), 0) +
                                        " where rank " + std::to_string(other) + " has " + theirs);
        }
        const size_t index = firstDiffering(_data, other);
        const std::string form = _ranks.broadcast(describeData(index), 0);
        const std::string theirs = _ranks.broadcast(describeData(index), other);
        const std::string difference = firstDifference(index, other);
        throw std::invalid_argument(
            _prefix + "node " + quoted(_paths[index].empty() ? _plans[index].name : _paths[index]) +
            ": its data is not distributed (not in blocks) and differs between rank 0 and " +
            parallel::rankList(others) + "; data written once must be equal on every rank, and left on disk on all of "
            "them or none (read with the same threshold): rank 0 has " + form + ", rank " + std::to_string(other) +
            " has " + theirs + (difference.empty() ? "" : "; they differ first at " + difference));
    }

    // The first node where rank `other`'s hashes differ from rank 0's, known to every rank: rank 0
    // passes its hashes to that rank alone.
    size_t firstDiffering(const std::vector<uint64_t>& hashes, int other) const {
        const std::vector<uint64_t> first = _ranks.pass(hashes, 0, other);
        uint64_t index = 0;
        if (_ranks.rank() == other)
            while (index < first.size() && index < hashes.size() && first[index] == hashes[index]) ++index;
        _ranks.broadcast(&index, sizeof index, other);
        return static_cast<size_t>(index);
    }

    // Step 2b: rank 0 gathers the blocks of every distributed node, checks them and tells every rank
    // each node's data type, or what is wrong. The ranks distribute the same nodes: their trees are
    // the same.
    void compareBlocks() {
        if (_distributed.empty()) return;
        std::vector<uint64_t> mine;
        for (const Distributed& part : _distributed) {
            mine.insert(mine.end(), part.start.begin(), part.start.end());
            mine.insert(mine.end(), part.count.begin(), part.count.end());
            mine.push_back(part.type);
        }
        const std::vector<uint64_t> all = _ranks.gather(mine);
        std::string fault;
        std::vector<uint64_t> types;
        if (_ranks.root()) {
            try {
                types = checkedTypes(all, mine.size());
            } catch (const std::invalid_argument& error) {
                fault = error.what();
            }
        }
        fault = _ranks.broadcast(fault, 0);
        if (!fault.empty()) throw std::invalid_argument(fault);
        types = _ranks.broadcast(types, 0);
        for (size_t k = 0; k < _distributed.size(); ++k) _distributed[k].agreed = types[k];
    }

    // On rank 0: the data type of each distributed node, from every rank's blocks, `perRank` numbers
    // each; throws what is wrong with them.
    std::vector<uint64_t> checkedTypes(const std::vector<uint64_t>& all, size_t perRank) const {
        std::vector<uint64_t> types;
        const auto ranks = static_cast<size_t>(_ranks.size());
        size_t offset = 0;
        for (const Distributed& part : _distributed) {
            const size_t ndim = part.globalShape.size();
            const std::string at = "node " + quoted(_paths[part.plan]) + ": ";
            std::vector<uint64_t> starts(ranks * ndim), counts(ranks * ndim);
            // One data type among the ranks that hold items.
            uint64_t type = kNoType;
            size_t typed = 0;  // the first rank of that type
            for (size_t r = 0; r < ranks; ++r) {
                const uint64_t* theirs = all.data() + r * perRank + offset;
                std::copy(theirs, theirs + ndim, starts.begin() + static_cast<std::ptrdiff_t>(r * ndim));
                std::copy(theirs + ndim, theirs + 2 * ndim, counts.begin() + static_cast<std::ptrdiff_t>(r * ndim));
                const uint64_t blockType = theirs[2 * ndim];
                if (blockType == kNoType) continue;
                if (type == kNoType) {
                    type = blockType;
                    typed = r;
                }
                if (blockType != type)
                    throw std::invalid_argument(_prefix + at + "the blocks' data types differ: " + describeType(type) +
                                                " on rank " + std::to_string(typed) + ", " + describeType(blockType) +
                                                " on rank " + std::to_string(r));
            }
            offset += 2 * ndim + 1;
            if (type == kNoType)  // no rank holds an item: there is no type to write it with
                throw std::invalid_argument(_prefix + at + "no rank holds an item of it (every block is empty), so "
                                            "it has no data type; the global shape is " + tuple(part.globalShape));
            if (!product(part.globalShape, format::kDataTypes[type].itemSize))
                throw std::invalid_argument(_prefix + at + "the global shape " + tuple(part.globalShape) + " of " +
                                            std::string(format::kDataTypes[type].cgns) +
                                            " holds more bytes than 64 bits can count");
            const std::string fault = blockTilingFault(part.globalShape, starts, counts);
            if (!fault.empty()) throw std::invalid_argument(_prefix + at + fault);
            types.push_back(type);
        }
        return types;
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

    // How rank 0 writes the file alone: as the serial writer does, but for the datasets of the
    // distributed nodes, which it makes with their space allocated (contiguous, unfilled) and leaves
    // for the ranks to fill together.
    class Structure : public writing::Target {
    public:
        explicit Structure(const ParallelWrite& write)
            : _write(write), _allocated(hdf5::make(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "H5Pcreate")) {
            hdf5::check(H5Pset_layout(_allocated.get(), H5D_CONTIGUOUS), "H5Pset_layout");
            hdf5::check(H5Pset_alloc_time(_allocated.get(), H5D_ALLOC_TIME_EARLY), "H5Pset_alloc_time");
            hdf5::check(H5Pset_fill_time(_allocated.get(), H5D_FILL_TIME_NEVER), "H5Pset_fill_time");
        }
        bool writeData(hid_t, size_t index) override { return _write._isDistributed[index] != nullptr; }
        hid_t dataCreation(size_t index) const override {
            return _write._isDistributed[index] ? _allocated.get() : H5P_DEFAULT;
        }

    private:
        const ParallelWrite& _write;
        hdf5::Handle _allocated;
    };

    // Steps 3 to 5.
    void writeAndReplace() {
        const bool root = _ranks.root();
        std::optional<replacement::Replacement> replacement;
        Failure failure;
        if (root) {
            try {
                replacement.emplace(_filename);
                Structure structure(*this);
                writing::writeFile(replacement->temporary(), _plans,
                                   _node->type() != format::kTreeLabel ? _node->name() : "", structure);
            } catch (...) {
                failure = currentFailure(ErrorKind::Runtime, _serialPrefix);
            }
        }
        agree(_ranks, failure, _prefix, _filename);
        if (!_distributed.empty()) writeBlocks(_ranks.broadcast(root ? replacement->temporary() : "", 0));
        if (root) {
            try {
                replacement->commit();
            } catch (...) {
                failure = currentFailure();
            }
        }
        agree(_ranks, failure, _prefix, _filename);
    }

    // Step 4: every rank's block of each distributed node into the file rank 0 made.
    void writeBlocks(const std::string& temporary) {
        Failure failure;
        hdf5::Handle access, transfer, file;
        try {
            access = mpiAccess(_ranks.comm());
            hdf5::check(H5Pset_coll_metadata_write(access.get(), true), "H5Pset_coll_metadata_write");
            transfer = collectiveTransfer();
            file = format::Layout::openToWrite(temporary, access.get());  // collective
        } catch (...) {
            failure = currentFailure(ErrorKind::Runtime, _serialPrefix);
        }
        const Failure opened = agreed(_ranks, failure, _prefix);
        if (opened) {
            file.release();  // opened by some ranks only: its close would wait for the others
            raise(withFile(opened));
        }
        std::vector<hdf5::Handle> data;  // closed before the file
        try {
            for (const Distributed& part : _distributed) {
                const std::string path = _plans[part.plan].path + "/ data";
                data.push_back(hdf5::make(H5Dopen2(file.get(), path.c_str(), H5P_DEFAULT), H5Dclose,
                                          [&] { return "H5Dopen2 of " + quoted(path); }));
            }
        } catch (...) {
            failure = currentFailure(ErrorKind::Runtime, _serialPrefix);
        }
        closeAfter(agreed(_ranks, failure, _prefix), data, file);
        // Every rank makes every transfer, collective, whatever became of its own earlier ones.
        for (size_t k = 0; k < _distributed.size(); ++k) {
            const Distributed& part = _distributed[k];
            auto found = _buffers.find(part.plan);
            const char none = 0;
            const void* buffer = found != _buffers.end() ? found->second.data() : &none;
            try {
                format::Layout::writeBlock(data[k].get(), *_plans[part.plan].type, part.start, part.count, buffer,
                                           transfer.get());
            } catch (const hdf5::Error& error) {
                if (!failure)
                    failure = Failure{error.systemError() ? ErrorKind::System : ErrorKind::Runtime, error.systemError(),
                                      "this rank's block of " + quoted(_paths[part.plan]) + ": " + error.what(), ""};
            }
        }
        closeAfter(agreed(_ranks, failure, _prefix), data, file);
        data.clear();
        try {
            hdf5::check(H5Fflush(file.get(), H5F_SCOPE_LOCAL), "H5Fflush");
        } catch (...) {
            failure = currentFailure();
        }
        const Failure flushed = agreed(_ranks, failure, _prefix);
        if (flushed) {
            file.release();  // HDF5 cannot close a file whose flush failed
            raise(withFile(flushed));
        }
        if (!file.close()) failure = Failure{ErrorKind::Runtime, 0, "H5Fclose: " + hdf5::errorStack(), ""};
        agree(_ranks, failure, _prefix, _filename);
    }

    // After a failure the ranks agreed on, every rank closes the file (collective) and throws it;
    // the file's content is thrown away.
    void closeAfter(const Failure& failure, std::vector<hdf5::Handle>& data, hdf5::Handle& file) const {
        if (!failure) return;
        data.clear();
        file.close();
        raise(withFile(failure));
    }

    // A failure of the system names the file written, as serial io does.
    Failure withFile(Failure failure) const {
        if (failure.kind == ErrorKind::System) failure.filename = _filename;
        return failure;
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

}  // namespace
}  // namespace parallel

void write_node(const std::string& filename, std::shared_ptr<Node> node, Communicator comm,
                const std::map<std::string, WriteBlock>& blocks) {
    const hdf5::Lock lock(hdf5::Lock::Wait::ToTheEnd);  // no rank leaves the others to wait alone
    const parallel::Ranks ranks(parallel::communicatorOf(comm, cannot("write", filename)));
    parallel::ParallelWrite(filename, std::move(node), ranks, blocks).run();
}

}  // namespace core::io
