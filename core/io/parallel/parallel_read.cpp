// One CGNS file read by the ranks of an MPI communicator together (io_parallel.h): rank 0 reads the
// tree alone and sends it to the others in one broadcast; then, for the nodes in blocks, every rank
// reads its own block with one collective transfer per node. The steps, which every rank takes
// together:
//   1. Each rank checks its blocks (a start and a count of one length each); the ranks agree that
//      they name the same file, the same nodes in blocks and the same options.
//   2. Rank 0 reads the file as a serial read does (links followed, data left on disk), but for the
//      nodes in blocks: of those it notes where their data is (the file holding it, maybe reached
//      through a link, its path there, type, dimensions, and the file's stamp). It sends the tree
//      (skeleton.h), or its failure, which every rank throws; the others make the tree from it.
//   3. When there are nodes in blocks, each rank checks its block of each against the data's
//      dimensions, and the ranks agree. They open each file holding such data through MPI-IO, and
//      agree that every rank opened the very file rank 0 read (its stamp): when it was replaced
//      meanwhile, they read again from step 2. Then each reads its block of each node with one
//      collective transfer.
// Each rank gets the whole tree, the nodes in blocks holding its blocks.
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "array.h"
#include "element_dispatch.h"
#include "io.h"
#include "io/arrays.h"
#include "io/format/layout.h"
#include "io/hdf5/handles.h"
#include "io/hdf5/lock.h"
#include "io/parallel/collective.h"
#include "io/parallel/ranks.h"
#include "io/parallel/shapes.h"
#include "io/parallel/skeleton.h"
#include "quoted.h"
#include "io/read.h"
#include "io_parallel.h"

namespace core::io {

namespace parallel {
namespace {

namespace py = pybind11;

class ParallelRead {
public:
    ParallelRead(const std::string& filename, const Ranks& ranks, const std::map<std::string, io::ReadBlock>& blocks)
        : _filename(filename),
          _ranks(ranks),
          _serialPrefix(cannot("read", filename)),
          _prefix(cannot("read", filename, " on " + std::to_string(ranks.size()) + " MPI ranks")) {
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
        sameEverywhere(followLinks, threshold);
        constexpr int kAttempts = 3;
        for (int attempt = 1;; ++attempt) {
            SentTree tree = skeleton(followLinks, threshold);
            const std::optional<std::string> replaced = readBlocks(tree);
            if (!replaced) return tree.root;
            if (attempt == kAttempts)
                throw io::FileSystemError(_prefix + "the file " + quoted(*replaced) + " was replaced while the ranks " +
                                              "read it, " + std::to_string(kAttempts) + " times running",
                                          EAGAIN, *replaced);
        }
    }

private:
    // How rank 0 reads: as a serial read does, but for the nodes in blocks, of which it notes where
    // their data is and gives them data of no item (its narrowing back from a widened type, if any,
    // says what each rank does with its block).
    class Sites : public reading::ReadHooks {
    public:
        explicit Sites(const std::map<std::string, io::ReadBlock>& blocks) : _blocks(blocks) {}

        bool readData(hid_t, const reading::DataSite& site, const format::DataType& type,
                      const std::vector<uint64_t>& dims, py::array& array) override {
            if (!_blocks.count(site.path)) return false;
            _met.insert(site.path);
            _sites.push_back({site.path, site.file, site.pathInFile, site.stamp, format::indexOf(type), kNotWidened,
                              dims, site.node});
            array = arrays::fortranArray(arrays::dtypeOf(type), std::vector<uint64_t>(std::max<size_t>(dims.size(), 1), 0));
            return true;
        }

        bool met(const std::string& path) const { return _met.count(path) > 0; }
        std::vector<BlockSite> take() { return std::move(_sites); }

    private:
        const std::map<std::string, io::ReadBlock>& _blocks;
        std::set<std::string> _met;
        std::vector<BlockSite> _sites;
    };

    void checkLocally() const {
        for (const auto& [path, block] : _blocks)
            if (block.start.size() != block.count.size())
                throw std::invalid_argument("the block of " + quoted(path) + " has a start " + tuple(block.start) +
                                            " and a count " + tuple(block.count) + " of different lengths");
    }

    // Step 1, the same file, the same nodes in blocks and the same options on every rank: they make
    // the same calls. Rank 0's hash goes to every rank, which compares its own.
    void sameEverywhere(bool followLinks, uint64_t threshold) const {
        Hash same;
        same.add(_filename).add(uint64_t{followLinks}).add(threshold);
        for (const auto& entry : _blocks) same.add(entry.first);
        uint64_t first = same.value;
        _ranks.broadcast(&first, sizeof first, 0);
        const uint64_t differs = first != same.value;
        if (!_ranks.maximum(differs)) return;
        const auto all = _ranks.allgather(std::vector<uint64_t>{differs});
        std::vector<int> others;
        for (int r = 1; r < _ranks.size(); ++r)
            if (all[static_cast<size_t>(r)][0]) others.push_back(r);
        throw std::invalid_argument(_prefix + parallel::rankList(others) +
                                    " name another file, other nodes in blocks, or another follow_links or "
                                    "threshold than rank 0: every rank passes the same (a block of zero items "
                                    "reads nothing)");
    }

    // Step 2: the tree as rank 0 reads it, on every rank; rank 0's failure thrown on every rank, as
    // a failure of rank 0.
    SentTree skeleton(bool followLinks, uint64_t threshold) const {
        SentTree tree;
        std::vector<py::array> apart;
        std::string bytes;
        if (_ranks.root()) {
            try {
                Sites sites(_blocks);
                reading::ReadOptions options;
                options.followLinks = followLinks;
                options.threshold = threshold;
                options.hooks = &sites;
                tree.root = reading::readChecked(_filename, options);
                for (const auto& entry : _blocks)
                    if (!sites.met(entry.first))
                        throw std::invalid_argument(_prefix + "blocks name " + quoted(entry.first) +
                                                    ", which is no node with data in the file");
                tree.sites = sites.take();
                for (BlockSite& site : tree.sites) site.widened = widenedInto(site);
                bytes = encode(tree, apart);
            } catch (...) {
                tree = SentTree{};
                tree.failure = currentFailure(ErrorKind::Format, _serialPrefix);
                if (tree.failure.message.compare(0, _prefix.size(), _prefix) != 0)
                    tree.failure.message = _prefix + "rank 0: " + tree.failure.message;
                apart.clear();
                bytes = encode(tree, apart);
            }
        }
        bytes = _ranks.broadcast(bytes, 0);
        Failure failure;
        if (!_ranks.root()) {
            try {
                tree = decode(bytes, apart);
            } catch (...) {
                failure = currentFailure();
            }
        }
        if (tree.failure) raise(tree.failure);  // the same on every rank
        agree(_ranks, failure, _prefix, _filename);
        for (py::array& array : apart)
            _ranks.broadcast(const_cast<void*>(array.data()), static_cast<uint64_t>(array.nbytes()), 0);
        return tree;
    }

    // The row of the type whose items were widened into the site's data, as rank 0's read narrowed
    // its data of no item back; kNotWidened when it did not.
    static uint64_t widenedInto(const BlockSite& site) {
        const format::DataType& stored = format::kDataTypes[site.type];
        const auto* array = dynamic_cast<const Array*>(&site.node->data());
        if (!array || !array->pyArray() || (stored.itemSize == 1 && stored.element != format::Element::UInt8))
            return kNotWidened;  // text, which no block reads
        format::Element element = stored.element;
        element_dispatch::dispatchElementType(array->pyArray().dtype(),
                                              [&](auto tag) { element = format::elementOf<typename decltype(tag)::type>(); });
        return element == stored.element ? kNotWidened : format::indexOf(format::storageOf(element));
    }

    // Step 3: every rank's block of each site; the file that was replaced since rank 0 read it, if
    // any, when the ranks are to read again.
    std::optional<std::string> readBlocks(SentTree& tree) const {
        if (tree.sites.empty()) return std::nullopt;
        Failure failure;
        std::vector<py::array> arrays;  // this rank's blocks, made before the ranks agree: a rank that
                                        // cannot hold its own must not leave the others alone
        hdf5::Handle access, transfer;
        try {
            for (const BlockSite& site : tree.sites) arrays.push_back(madeFor(site));
        } catch (...) {
            failure = currentFailure();
        }
        agree(_ranks, failure, _prefix, _filename);
        try {
            access = mpiAccess(_ranks.comm());  // collective: MPI-IO duplicates the communicator
            transfer = collectiveTransfer();
        } catch (...) {
            failure = currentFailure();
        }
        agree(_ranks, failure, _prefix, _filename);

        std::vector<hdf5::Handle> files;  // in the order rank 0 met them; closed after the data
        std::map<std::string, hid_t> opened;
        uint64_t replaced = UINT64_MAX;  // the first site whose file was replaced since rank 0 read it
        for (size_t k = 0; k < tree.sites.size(); ++k) {
            const BlockSite& site = tree.sites[k];
            if (opened.count(site.file)) continue;
            std::optional<format::PinnedFile> pinned;
            try {
                pinned.emplace(site.file);
            } catch (...) {
                failure = currentFailure(ErrorKind::Format);
                failure.message = "the file " + quoted(site.file) + ": " + failure.message;
            }
            agree(_ranks, failure, _prefix, site.file);
            hdf5::Handle file;
            try {
                file = format::Layout::openFile(site.file, access.get());  // collective
            } catch (...) {
                failure = currentFailure(ErrorKind::Format);
                failure.message = "the file " + quoted(site.file) + ": " + failure.message;
            }
            const Failure opening = agreed(_ranks, failure, _prefix);
            if (opening) {
                file.release();  // opened by some ranks only: its close would wait for the others
                raise(named(opening, site.file));
            }
            bool same = false;
            try {
                same = pinned->stillNamed() && pinned->stamp() == site.stamp;
            } catch (...) {
            }
            if (!same) replaced = std::min<uint64_t>(replaced, k);
            opened.emplace(site.file, file.get());
            files.push_back(std::move(file));
        }
        replaced = _ranks.minimum(replaced);
        if (replaced != UINT64_MAX) return tree.sites[replaced].file;

        std::vector<hdf5::Handle> data;
        try {
            for (const BlockSite& site : tree.sites) {
                const std::string path = site.pathInFile + "/ data";
                data.push_back(hdf5::make(H5Dopen2(opened.at(site.file), path.c_str(), H5P_DEFAULT), H5Dclose,
                                          [&] { return "H5Dopen2 of " + quoted(path) + " in " + quoted(site.file); }));
                format::checkStoredType(data.back().get(), format::kDataTypes[site.type]);
                if (format::dimensions(data.back().get()) != site.dims)
                    throw hdf5::Error("the data of " + quoted(site.path) + " no longer has the dimensions read");
            }
        } catch (...) {
            failure = currentFailure(ErrorKind::Format);
        }
        agree(_ranks, failure, _prefix, _filename);
        // Every rank makes every transfer, collective, whatever became of its own earlier ones.
        for (size_t k = 0; k < tree.sites.size(); ++k) {
            const io::ReadBlock& block = _blocks.at(tree.sites[k].path);
            char none = 0;
            try {
                format::readBlock(data[k].get(), format::kDataTypes[tree.sites[k].type], block.start, block.count, {},
                                  arrays[k].size() ? arrays[k].mutable_data() : &none, transfer.get());
            } catch (const hdf5::Error& error) {
                if (!failure)
                    failure = Failure{error.systemError() ? ErrorKind::System : ErrorKind::Format, error.systemError(),
                                      "this rank's block of " + quoted(tree.sites[k].path) + ": " + error.what(), ""};
            }
        }
        agree(_ranks, failure, _prefix, _filename);
        for (size_t k = 0; k < tree.sites.size(); ++k) {
            if (tree.sites[k].widened != kNotWidened)
                reading::narrowWidened(arrays[k], format::kDataTypes[tree.sites[k].widened].element);
            for (const std::shared_ptr<Node>& node : tree.blockNodes[k]) node->setData(Array(arrays[k]));
        }
        return std::nullopt;
    }

    // This rank's block of a site, checked against the data, as an array of no items yet.
    py::array madeFor(const BlockSite& site) const {
        const format::DataType& type = format::kDataTypes[site.type];
        const io::ReadBlock& block = _blocks.at(site.path);
        const std::vector<uint64_t>& dims = site.dims;
        const std::string at = "node " + quoted(site.path) + ": ";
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
        return arrays::fortranArray(arrays::dtypeOf(type), block.count);
    }

    // A failure of the system names `file`, as serial io does.
    static Failure named(Failure failure, const std::string& file) {
        if (failure.kind == ErrorKind::System) failure.filename = file;
        return failure;
    }

    std::string _filename;
    const Ranks& _ranks;
    std::string _serialPrefix;  // what a serial read's errors begin with
    std::string _prefix;
    std::map<std::string, io::ReadBlock> _blocks;  // by path from the file's root, with its leading "/"
};

}  // namespace
}  // namespace parallel

std::shared_ptr<Node> read(const std::string& filename, Communicator comm, const std::map<std::string, ReadBlock>& blocks,
                           bool followLinks, uint64_t threshold) {
    const hdf5::Lock lock(hdf5::Lock::Wait::ToTheEnd);  // no rank leaves the others to wait alone
    const parallel::Ranks ranks(parallel::communicatorOf(comm, cannot("read", filename)));
    return parallel::ParallelRead(filename, ranks, blocks).run(followLinks, threshold);
}

}  // namespace core::io
