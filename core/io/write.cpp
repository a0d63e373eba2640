#include "io/write.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <type_traits>

#include "io/format/layout.h"
#include "io/data_on_disk_source.h"
#include "io/hdf5/disk_space.h"
#include "element_dispatch.h"
#include "io/hdf5/handles.h"
#include "io.h"
#include "io/format/names.h"

namespace core::io::writing {

using namespace format;

namespace {

// Size of the blocks through which data that cannot be written from its own buffer is copied.
constexpr size_t kBlockBytes = size_t(8) << 20;


// Copies the items of a strided block into `out` in Fortran order (first index fastest), each item
// through convert(out item, in item). When the source's own fastest dimension is not the first,
// the copy is a transposition: it runs over tiles of the first and that dimension, so that both
// sides stay in cache.
template <typename Convert>
void gatherFortran(const char* base, const std::vector<size_t>& shape, const std::vector<py::ssize_t>& strides,
                   char* out, size_t outItemSize, Convert& convert) {
    const size_t ndim = shape.size();
    for (size_t extent : shape)
        if (extent == 0) return;
    std::vector<size_t> outStrides(ndim);
    size_t stride = outItemSize;
    for (size_t d = 0; d < ndim; ++d) {
        outStrides[d] = stride;
        stride *= shape[d];
    }
    auto magnitude = [](py::ssize_t s) { return static_cast<size_t>(s < 0 ? -s : s); };
    size_t fast = 0;
    for (size_t d = 1; d < ndim; ++d)
        if (shape[d] > 1 && (shape[fast] == 1 || magnitude(strides[d]) < magnitude(strides[fast]))) fast = d;

    // The dimensions walked one index at a time: all but the first and the source's fastest.
    std::vector<size_t> outerDims;
    for (size_t d = 1; d < ndim; ++d)
        if (d != fast) outerDims.push_back(d);
    std::vector<size_t> index(ndim, 0);
    constexpr size_t kTile = 32;
    const size_t n0 = shape[0];
    const size_t nf = fast == 0 ? 1 : shape[fast];
    const py::ssize_t s0 = strides[0], sf = fast == 0 ? 0 : strides[fast];
    const size_t o0 = outStrides[0], of = fast == 0 ? 0 : outStrides[fast];
    for (;;) {
        const char* source = base;
        char* target = out;
        for (size_t d : outerDims) {
            source += static_cast<py::ssize_t>(index[d]) * strides[d];
            target += index[d] * outStrides[d];
        }
        for (size_t a0 = 0; a0 < n0; a0 += kTile) {
            const size_t b0 = std::min(a0 + kTile, n0);
            for (size_t af = 0; af < nf; af += kTile) {
                const size_t bf = std::min(af + kTile, nf);
                for (size_t i = af; i < bf; ++i) {
                    const char* in = source + static_cast<py::ssize_t>(i) * sf + static_cast<py::ssize_t>(a0) * s0;
                    char* o = target + i * of + a0 * o0;
                    for (size_t k = a0; k < b0; ++k, in += s0, o += o0) convert(o, in);
                }
            }
        }
        size_t j = 0;
        for (;; ++j) {
            if (j == outerDims.size()) return;
            if (++index[outerDims[j]] < shape[outerDims[j]]) break;
            index[outerDims[j]] = 0;
        }
    }
}

// Writes a strided array into the node's data (already dimensioned) in Fortran order, through a
// bounded buffer: dimensions [0, p) go whole into a block, dimension p in chunks, the later ones
// one index at a time, so each block is one contiguous run of the file's data. `fileDims` may have
// one leading dimension more than `shape` (the characters of a text item), always written whole.
// convert(out, in) turns one item into `outItemSize` bytes of the node's data type.
template <typename Convert>
void writeInBlocks(hid_t data, const char* cgnsType, const char* base, const std::vector<size_t>& shape,
                   const std::vector<py::ssize_t>& strides, const std::vector<uint64_t>& fileDims, size_t outItemSize,
                   Convert&& convert) {
    const size_t ndim = shape.size();
    const size_t lead = fileDims.size() - ndim;
    const size_t budget = std::max<size_t>(1, kBlockBytes / outItemSize);
    size_t p = 0, inner = 1;
    while (p < ndim && inner * shape[p] <= budget) inner *= shape[p++];
    const size_t chunk = p < ndim ? std::max<size_t>(1, budget / inner) : 1;
    std::vector<char> buffer(inner * chunk * outItemSize);

    std::vector<uint64_t> start(fileDims.size(), 0), count(fileDims.size(), 1);
    for (size_t j = 0; j < lead; ++j) count[j] = fileDims[j];
    for (size_t j = 0; j < p; ++j) count[lead + j] = shape[j];
    std::vector<size_t> blockShape(shape.begin(), shape.begin() + static_cast<std::ptrdiff_t>(p));
    std::vector<py::ssize_t> blockStrides(strides.begin(), strides.begin() + static_cast<std::ptrdiff_t>(p));
    if (p < ndim) {
        blockShape.push_back(0);
        blockStrides.push_back(strides[p]);
    }
    std::vector<size_t> outer(ndim, 0);
    for (;;) {
        const char* outerBase = base;
        for (size_t j = p + 1; j < ndim; ++j) {
            outerBase += static_cast<py::ssize_t>(outer[j]) * strides[j];
            start[lead + j] = outer[j];
        }
        const size_t extent = p < ndim ? shape[p] : 1;
        for (size_t a = 0; a < extent; a += chunk) {
            const size_t b = std::min(a + chunk, extent);
            const char* blockBase = outerBase;
            if (p < ndim) {
                blockBase += static_cast<py::ssize_t>(a) * strides[p];
                blockShape[p] = b - a;
                start[lead + p] = a;
                count[lead + p] = b - a;
            }
            gatherFortran(blockBase, blockShape, blockStrides, buffer.data(), outItemSize, convert);
            format::Layout::writeBlock(data, cgnsType, start, count, buffer.data());
        }
        size_t d = p + 1;
        for (;; ++d) {
            if (d >= ndim) return;
            if (++outer[d] < shape[d]) break;
            outer[d] = 0;
        }
    }
}

void writeData(hid_t data, const Plan& plan) {
    const char* base = static_cast<const char*>(plan.array.data());
    std::vector<size_t> shape;
    std::vector<py::ssize_t> strides;
    for (py::ssize_t d = 0; d < plan.array.ndim(); ++d) {
        shape.push_back(static_cast<size_t>(plan.array.shape(d)));
        strides.push_back(plan.array.strides(d));
    }
    if (shape.empty()) {  // a zero-dimensional array: one item
        shape.push_back(1);
        strides.push_back(0);
    }
    if (std::string(plan.cgnsType) == "C1") {  // text items, copied as they are
        const size_t itemSize = static_cast<size_t>(plan.array.itemsize());
        writeInBlocks(data, plan.cgnsType, base, shape, strides, plan.dims, itemSize,
                      [itemSize](char* out, const char* in) { std::memcpy(out, in, itemSize); });
        return;
    }
    // Each item converted to the stored type U: the element type's, or its own for bytes kept as B1.
    auto writeAs = [&](auto tag, auto storedTag) {
        using T = typename decltype(tag)::type;
        using U = typename decltype(storedTag)::type;
        writeInBlocks(data, plan.cgnsType, base, shape, strides, plan.dims, sizeof(U), [](char* out, const char* in) {
            U value;
            if constexpr (std::is_same_v<T, bool>) {
                unsigned char byte;
                std::memcpy(&byte, in, 1);
                value = byte != 0;
            } else {
                T item;
                std::memcpy(&item, in, sizeof item);
                value = static_cast<U>(item);
            }
            std::memcpy(out, &value, sizeof value);
        });
    };
    element_dispatch::dispatchElementType(plan.array.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (std::strcmp(plan.cgnsType, "B1") == 0) return writeAs(tag, TypeTag<uint8_t>{});
        writeAs(tag, TypeTag<typename Stored<T>::type>{});
    });
}

// Copies data left on disk by a read into the new file, a bounded block at a time along the
// slowest axis (the last in CGNS order), checking first that its file is still the one read.

void copyFromDiskOf(hid_t target, const Plan& plan) {
    const DataOnDisk& source = *plan.onDisk;
    const format::OpenedFile file = io::openSource(source);
    const hdf5::Handle data = hdf5::make(H5Dopen2(file.handle.get(), (source.path() + "/ data").c_str(), H5P_DEFAULT), H5Dclose,
                                     "H5Dopen2 of " + quoted(source.path() + "/ data") + " in " + quoted(source.file()));
    const std::vector<uint64_t>& shape = source.shape();
    if (format::dimensions(data.get()) != shape)
        throw hdf5::Error("the data of " + quoted(source.path()) + " in " + quoted(source.file()) +
                        " no longer has the dimensions read");
    const size_t last = shape.size() - 1;
    uint64_t slice = format::itemSize(plan.cgnsType);
    for (size_t d = 0; d < last; ++d) slice *= shape[d];
    const uint64_t rows = std::max<uint64_t>(1, kBlockBytes / std::max<uint64_t>(slice, 1));
    std::vector<char> buffer(static_cast<size_t>(std::min(rows, shape[last]) * slice));
    std::vector<uint64_t> start(shape.size(), 0), count = shape;
    const std::vector<uint64_t> step(shape.size(), 1);
    for (uint64_t row = 0; row < shape[last]; row += rows) {
        start[last] = row;
        count[last] = std::min(rows, shape[last] - row);
        format::readBlock(data.get(), plan.cgnsType, start, count, step, buffer.data());
        format::Layout::writeBlock(target, plan.cgnsType, start, count, buffer.data());
    }
}

void copyFromDisk(hid_t target, const Plan& plan) {
    try {
        copyFromDiskOf(target, plan);
    } catch (const hdf5::Error& error) {
        throw hdf5::Error("node " + quoted(plan.nodePath) + ": " + error.what(), error.systemError());
    } catch (const io::FileSystemError& error) {
        throw hdf5::Error("node " + quoted(plan.nodePath) + ": " + error.what(), error.error());
    } catch (const std::runtime_error& error) {
        throw hdf5::Error("node " + quoted(plan.nodePath) + ": " + error.what());
    }
}

// Space is reserved ahead for this many nodes at a time (or 64 MiB of them), plus room for the
// growth of the file's own structure (the link tables of large groups).
constexpr size_t kReservedNodes = 1024;
constexpr uint64_t kReservedBatchBytes = uint64_t(64) << 20;
constexpr uint64_t kFileStructure = uint64_t(16) << 10;
// Ancestors of the node being written that stay open.
constexpr size_t kOpenAncestors = 16;

// The failure the processes writing one file together agreed on, thrown through the walk from the
// agreement at a reservation: the same on each of them, and not to be agreed on again.
struct Agreed {
    std::exception_ptr failure;
};

// One file being written. close() flushes and closes it, checked. A file abandoned after a failure
// has its remaining writes sent to memory before it is closed: a close whose flush fails (a full
// disk, a file size limit) leaves HDF5 with a half-closed file, and its content is thrown away
// anyway. A file written together is closed by writeTogether, never by the destructor: one that
// is still open there could only be closed by all the processes, which are not all here.
class OutputFile {
public:
    OutputFile(const format::Layout& layout, const std::string& path, const std::string& topNode,
               const Target& target)
        : _path(path),
          _file(layout.createFile(path, topNode, target.fileAccess)),
          _reservation(_file.get(), path, static_cast<bool>(target.agree)),
          _reserves(target.reserveSpace && (!target.agree || target.writesSharedData)),
          _agree(target.agree) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (!_file.valid()) return;
        if (_agree) {
            _file.release();
            return;
        }
        if (!_reserves) {  // no descriptor of sec2's to redirect
            _file.reset();
            return;
        }
        hdf5::discardFurtherWrites(_file.get());
        if (!_file.close()) hdf5::holdInode(_path);
    }

    hid_t get() const { return _file.get(); }
    // Written together, every process calls this at the same point, they agree on the outcome, and
    // a failure they agree on is thrown as Agreed.
    void reserveAhead(uint64_t bytes) {
        if (!_agree) {
            if (_reserves) _reservation.reserveAhead(bytes);
            return;
        }
        std::exception_ptr failure;
        try {
            // HDF5 tells the allocated size through sec2 alone: the bounds are added up instead.
            _planned += bytes;
            if (_reserves) _reservation.reserveUpTo(_planned);
        } catch (...) {
            failure = std::current_exception();
        }
        if (std::exception_ptr agreed = _agree(failure)) throw Agreed{agreed};
    }

    void close() {
        // HDF5 1.10 cannot recover from a flush that fails for lack of space: its metadata cache
        // is left in a state where every later flush fails and the file cannot be closed. A flush
        // writes within the file's allocated address space, which is reserved first.
        reserveAhead(0);
        flush();
        closeFlushed();
    }

    // The steps of close(), between which processes writing the file together agree.
    void flush() {
        hdf5::clearSystemError();
        hdf5::check(H5Fflush(_file.get(), H5F_SCOPE_LOCAL), "H5Fflush");
    }
    void closeFlushed() {
        hdf5::clearSystemError();
        if (!_file.close()) {
            if (_reserves && !_agree) hdf5::holdInode(_path);
            hdf5::fail("H5Fclose");
        }
        if (_reserves) _reservation.release();
    }
    // A file written together that failed before its flush: every process closes it (HDF5's close
    // is collective), whatever the close says; its content is thrown away.
    void closeAfterFailure() { _file.close(); }

private:
    std::string _path;
    hdf5::Handle _file;
    hdf5::Reservation _reservation;
    bool _reserves;
    uint64_t _planned = 0;  // written together: the sum of the bounds reserved for so far
    std::function<std::exception_ptr(std::exception_ptr)> _agree;
};

void writePlans(const format::Layout& layout, OutputFile& file, const std::vector<Plan>& plans,
                const Target& target, std::exception_ptr& dataFailure) {
    // Data this process writes itself, unless another writes it; with deferred failures, the first
    // one is kept and the walk goes on without writing more of it.
    auto writeShared = [&](auto&& write) {
        if (!target.writesSharedData || dataFailure) return;
        if (!target.deferDataFailures) return write();
        try {
            write();
        } catch (const std::exception&) {
            dataFailure = std::current_exception();
        }
    };
    std::vector<hdf5::Handle> open;   // the current node's ancestors, top-level first (the nearest ones open)
    std::vector<std::string> names;  // their names
    const hdf5::Handle root = format::anonymousRoot(file.get());
    uint64_t reservedLeft = 0;  // of the space reserved at the last reservation, what the nodes since have not used
    for (size_t index = 0; index < plans.size(); ++index) {
        const Plan& plan = plans[index];
        const uint64_t bound = spaceBound(plan);
        if (bound > reservedLeft) {
            uint64_t batch = 0;
            for (size_t k = index; k < plans.size() && k < index + kReservedNodes; ++k) {
                if (k > index && batch + spaceBound(plans[k]) > kReservedBatchBytes) break;
                batch += spaceBound(plans[k]);
            }
            file.reserveAhead(batch + kFileStructure);
            reservedLeft = batch;
        }
        reservedLeft -= bound;
        while (open.size() > plan.depth) {
            open.pop_back();
            names.pop_back();
        }
        if (!open.empty() && !open.back().valid()) {
            std::string path;
            for (const std::string& name : names) path += (path.empty() ? "" : "/") + name;
            open.back() = hdf5::make(H5Gopen2(root.get(), path.c_str(), H5P_DEFAULT), H5Gclose,
                                   "H5Gopen2 of the group " + quoted(path));
        }
        const hid_t parent = open.empty() ? root.get() : open.back().get();
        hdf5::clearSystemError();
        if (plan.kind == Kind::Link) {
            layout.createLink(parent, plan.name, plan.bytes, plan.linkPath);
            open.emplace_back();  // a link has no children
            names.push_back(plan.name);
            continue;
        }
        hdf5::Handle node = layout.createNode(parent, plan.name, plan.label, plan.cgnsType);
        if (plan.kind != Kind::Empty && plan.kind != Kind::Link) {
            const hdf5::Handle data = layout.createData(node.get(), plan.cgnsType, plan.dims);
            const bool hasItems = std::find(plan.dims.begin(), plan.dims.end(), 0) == plan.dims.end();
            bool writtenByTarget = false;
            if (target.writeData) {
                // Written together, a process whose write failed goes on making the collective
                // calls of the others; its failure is agreed on before the flush.
                try {
                    writtenByTarget = target.writeData(data.get(), index);
                } catch (const std::exception&) {
                    if (!target.agree) throw;
                    if (!dataFailure) dataFailure = std::current_exception();
                    writtenByTarget = true;
                }
            }
            if (!writtenByTarget) {
                if (hasItems) writeShared([&] {
                    switch (plan.kind) {
                        case Kind::Empty:
                        case Kind::Link:
                            break;
                        case Kind::Bytes:
                            format::Layout::writeAll(data.get(), plan.cgnsType, plan.bytes.data());
                            break;
                        case Kind::Direct:
                            format::Layout::writeAll(data.get(), plan.cgnsType, plan.array.data());
                            break;
                        case Kind::Blocks:
                            writeData(data.get(), plan);
                            break;
                        case Kind::FromDisk:
                            copyFromDisk(data.get(), plan);
                            break;
                    }
                });
            }
        }
        if (plan.original) {
            const std::string word = plan.original;
            const hdf5::Handle record = layout.createNode(node.get(), kOriginalName, kOriginalLabel, "C1");
            const hdf5::Handle data = layout.createData(record.get(), "C1", {word.size()});
            writeShared([&] { format::Layout::writeAll(data.get(), "C1", word.data()); });
        }
        open.push_back(std::move(node));
        names.push_back(plan.name);
        // HDF5 1.10 slows down with every group held open (a 6000-deep chain of groups held open
        // takes 20 times as long to create), so only the nearest ancestors stay open; a farther one
        // is opened again by its path when its next child comes.
        if (open.size() > kOpenAncestors) open[open.size() - 1 - kOpenAncestors].reset();
    }
}

// writeFile for processes writing the file together: every step ends with their agreement, and a
// failure anywhere takes all of them down the same path.
void writeTogether(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode,
                   const Target& target) {
    std::optional<format::Layout> layout;
    std::optional<OutputFile> file;
    std::exception_ptr failure;
    try {
        layout.emplace();
        hdf5::clearSystemError();
        file.emplace(*layout, path, topNode, target);
    } catch (...) {
        failure = std::current_exception();
    }
    // Should only some have created it, it stays open where it was: its close would wait for the others.
    if (std::exception_ptr agreed = target.agree(failure)) std::rethrow_exception(agreed);

    std::exception_ptr dataFailure, agreed;
    try {
        writePlans(*layout, *file, plans, target, dataFailure);
    } catch (const Agreed& done) {
        agreed = done.failure;
    } catch (...) {
        failure = std::current_exception();
    }
    // The flush writes within the space reserved for the walk: no reservation of its own.
    if (!agreed) agreed = target.agree(failure ? failure : dataFailure);
    if (agreed) {
        file->closeAfterFailure();
        std::rethrow_exception(agreed);
    }
    try {
        file->flush();
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failed flush HDF5 cannot close the file (see close()): it stays open.
    if ((agreed = target.agree(failure))) std::rethrow_exception(agreed);
    try {
        file->closeFlushed();
    } catch (...) {
        failure = std::current_exception();
    }
    if ((agreed = target.agree(failure))) std::rethrow_exception(agreed);
}

}  // namespace

void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode,
               const Target& target) {
    if (target.agree) return writeTogether(path, plans, topNode, target);
    const format::Layout layout;
    hdf5::clearSystemError();
    OutputFile file(layout, path, topNode, target);
    std::exception_ptr dataFailure;
    writePlans(layout, file, plans, target, dataFailure);
    file.close();
    if (dataFailure) std::rethrow_exception(dataFailure);
}

}  // namespace core::io::writing
