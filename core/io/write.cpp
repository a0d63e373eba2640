#include "io/write.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "io/format/layout.h"
#include "io/data_on_disk_source.h"
#include "io/hdf5/disk_space.h"
#include "element_dispatch.h"
#include "io/hdf5/handles.h"
#include "io.h"
#include "io/format/names.h"
#include "io/arrays.h"
#include "quoted.h"
#include "array/array_walk.h"

namespace core::io::writing {

using namespace format;

namespace {

// Size of the blocks through which data that cannot be written from its own buffer is copied.
constexpr size_t kBlockBytes = size_t(8) << 20;


// Copies the items of a strided block into `out` in Fortran order (first index fastest), each item
// through convert(out item, in item), by the array's walk (array/array_walk.h): the items in the
// source's memory order, tiled where the source and `out` disagree on it (a C-ordered source).
template <typename Convert>
void gatherFortran(const char* base, const std::vector<size_t>& shape, const std::vector<py::ssize_t>& strides,
                   char* out, size_t outItemSize, Convert& convert) {
    std::vector<py::ssize_t> outShape(shape.begin(), shape.end());
    const array::Layouts<2> both{{const_cast<char*>(base), out}, shape,
                                 {strides, arrays::fortranStrides(outShape, static_cast<py::ssize_t>(outItemSize))}};
    array::forEachRun<2>(both, true, [&](const std::array<char*, 2>& items, const std::array<py::ssize_t, 2>& steps,
                                         size_t count) {
        const char* in = items[0];
        char* to = items[1];
        for (size_t k = 0; k < count; ++k, in += steps[0], to += steps[1]) convert(to, in);
        return true;
    });
}

// Writes a strided array into the node's data (already dimensioned) in Fortran order, through a
// bounded buffer: dimensions [0, p) go whole into a block, dimension p in chunks, the later ones
// one index at a time, so each block is one contiguous run of the file's data. `fileDims` may have
// one leading dimension more than `shape` (the characters of a text item), always written whole.
// convert(out, in) turns one item into `outItemSize` bytes of the node's data type.
template <typename Convert>
void writeInBlocks(hid_t data, const DataType& type, const char* base, const std::vector<size_t>& shape,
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
            format::Layout::writeBlock(data, type, start, count, buffer.data());
        }
        size_t d = p + 1;
        for (;; ++d) {
            if (d >= ndim) return;
            if (++outer[d] < shape[d]) break;
            outer[d] = 0;
        }
    }
}

void writeArray(hid_t data, const Plan& plan, const py::array& array) {
    const char* base = static_cast<const char*>(array.data());
    std::vector<size_t> shape;
    std::vector<py::ssize_t> strides;
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        shape.push_back(static_cast<size_t>(array.shape(d)));
        strides.push_back(array.strides(d));
    }
    if (shape.empty()) {  // a zero-dimensional array: one item
        shape.push_back(1);
        strides.push_back(0);
    }
    const DataType& type = *plan.type;
    if (type.itemSize == 1 && type.element != Element::UInt8) {  // text items, copied as they are
        const size_t itemSize = static_cast<size_t>(array.itemsize());
        writeInBlocks(data, type, base, shape, strides, plan.dims, itemSize,
                      [itemSize](char* out, const char* in) { std::memcpy(out, in, itemSize); });
        return;
    }
    // Each item converted from the array's element type T to the stored type U (int32 for widened
    // types).
    element_dispatch::dispatchElementType(array.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        withElement(dataType(type.cgns)->element, [&](auto storedTag) {
            using U = typename decltype(storedTag)::type;
            writeInBlocks(data, type, base, shape, strides, plan.dims, sizeof(U), [](char* out, const char* in) {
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
        });
    });
}

// Copies data left on disk by a read into the new file, a bounded block at a time along the
// slowest axis (the last in CGNS order), checking first that its file is still the one read.

void copyFromDiskOf(hid_t target, const Plan& plan, const DataOnDisk& source) {
    const format::OpenedFile file = io::openSource(source);
    const hdf5::Handle data = hdf5::make(H5Dopen2(file.handle.get(), (source.path() + "/ data").c_str(), H5P_DEFAULT),
                                         H5Dclose, [&] {
                                             return "H5Dopen2 of " + quoted(source.path() + "/ data") + " in " +
                                                    quoted(source.file());
                                         });
    const std::vector<uint64_t>& shape = source.shape();
    if (format::dimensions(data.get()) != shape)
        throw hdf5::Error("the data of " + quoted(source.path()) + " in " + quoted(source.file()) +
                          " no longer has the dimensions read");
    const size_t last = shape.size() - 1;
    uint64_t slice = plan.type->itemSize;
    for (size_t d = 0; d < last; ++d) slice *= shape[d];
    const uint64_t rows = std::max<uint64_t>(1, kBlockBytes / std::max<uint64_t>(slice, 1));
    std::vector<char> buffer(static_cast<size_t>(std::min(rows, shape[last]) * slice));
    std::vector<uint64_t> start(shape.size(), 0), count = shape;
    const std::vector<uint64_t> step(shape.size(), 1);
    for (uint64_t row = 0; row < shape[last]; row += rows) {
        start[last] = row;
        count[last] = std::min(rows, shape[last] - row);
        format::readBlock(data.get(), *plan.type, start, count, step, buffer.data());
        format::Layout::writeBlock(target, *plan.type, start, count, buffer.data());
    }
}

void copyFromDisk(hid_t target, const Plan& plan, const DiskData& disk) {
    const std::string node = "node " + quoted(disk.node->path()) + ": ";
    try {
        copyFromDiskOf(target, plan, *disk.source);
    } catch (const hdf5::Error& error) {
        throw hdf5::Error(node + error.what(), error.systemError());
    } catch (const io::FileSystemError& error) {
        throw hdf5::Error(node + error.what(), error.error());
    } catch (const std::runtime_error& error) {
        throw hdf5::Error(node + error.what());
    }
}

// Space is reserved ahead for this many nodes at a time (or 64 MiB of them), plus room for the
// growth of the file's own structure (the link tables of large groups).
constexpr size_t kReservedNodes = 1024;
constexpr uint64_t kReservedBatchBytes = uint64_t(64) << 20;
constexpr uint64_t kFileStructure = uint64_t(16) << 10;

// One file being written. close() flushes and closes it, checked. A file abandoned after a failure
// has its remaining writes sent to memory before it is closed: a close whose flush fails (a full
// disk, a file size limit) leaves HDF5 with a half-closed file, and its content is thrown away
// anyway.
class OutputFile {
public:
    OutputFile(const format::Layout& layout, const std::string& path, const std::string& topNode)
        : _path(path), _file(layout.createFile(path, topNode)), _reservation(_file.get(), path) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (!_file.valid()) return;
        hdf5::discardFurtherWrites(_file.get());
        if (!_file.close()) hdf5::holdInode(_path);
    }

    hid_t get() const { return _file.get(); }
    void reserveAhead(uint64_t bytes) { _reservation.reserveAhead(bytes); }

    void close() {
        // HDF5 1.10 cannot recover from a flush that fails for lack of space: its metadata cache
        // is left in a state where every later flush fails and the file cannot be closed. A flush
        // writes within the file's allocated address space, which is reserved first.
        reserveAhead(0);
        hdf5::check(H5Fflush(_file.get(), H5F_SCOPE_LOCAL), "H5Fflush");
        if (!_file.close()) {
            hdf5::holdInode(_path);
            hdf5::fail("H5Fclose");
        }
        _reservation.release();
    }

private:
    std::string _path;
    hdf5::Handle _file;
    hdf5::Reservation _reservation;
};

// Writes the data of a node that this process writes itself.
void writeContent(hid_t data, const Plan& plan) {
    if (const auto* held = plan.as<BytesData>()) return format::Layout::writeAll(data, *plan.type, held->bytes.data());
    if (const auto* array = plan.as<ArrayData>()) {
        if (array->direct) return format::Layout::writeAll(data, *plan.type, array->array.data());
        return writeArray(data, plan, array->array);
    }
    if (const auto* disk = plan.as<DiskData>()) return copyFromDisk(data, plan, *disk);
}

void writePlans(const format::Layout& layout, OutputFile& file, const std::vector<Plan>& plans, Target& target) {
    std::vector<hdf5::Handle> open;  // the current node's ancestors, top-level first (the nearest ones open)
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
        open.resize(std::min(open.size(), plan.depth));
        if (!open.empty() && !open.back().valid()) {
            const std::string parent = plan.path.substr(1, plan.path.size() - plan.name.size() - 2);
            open.back() = hdf5::make(H5Gopen2(root.get(), parent.c_str(), H5P_DEFAULT), H5Gclose,
                                     [&] { return "H5Gopen2 of the group " + quoted(parent); });
        }
        const hid_t parent = open.empty() ? root.get() : open.back().get();
        if (const auto* link = plan.as<LinkData>()) {
            layout.createLink(parent, plan.name, link->file, link->path);
            open.emplace_back();  // a link has no children
            continue;
        }
        hdf5::Handle node = layout.createNode(parent, plan.name, plan.label, plan.cgnsType());
        if (plan.type) {
            const hdf5::Handle data = layout.createData(node.get(), *plan.type, plan.dims, target.dataCreation(index));
            if (!target.writeData(data.get(), index) && plan.items() > 0) writeContent(data.get(), plan);
            if (!plan.type->recorded.empty()) {
                const DataType& characters = *dataType("C1");
                const std::string word(plan.type->recorded);
                const hdf5::Handle record = layout.createNode(node.get(), kOriginalName, kOriginalLabel, "C1");
                const hdf5::Handle recordData = layout.createData(record.get(), characters, {word.size()});
                format::Layout::writeAll(recordData.get(), characters, word.data());
            }
        }
        open.push_back(std::move(node));
        if (open.size() > format::kOpenAncestors) open[open.size() - 1 - format::kOpenAncestors].reset();
    }
}

}  // namespace

void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode, Target& target) {
    const format::Layout layout;
    OutputFile file(layout, path, topNode);
    writePlans(layout, file, plans, target);
    file.close();
}

void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode) {
    Target alone;
    writeFile(path, plans, topNode, alone);
}

}  // namespace core::io::writing
