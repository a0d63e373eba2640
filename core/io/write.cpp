#include "io/write.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "io/format/layout.h"
#include "io/data_on_disk_source.h"
#include "io/hdf5/disk_space.h"
#include "element_dispatch.h"
#include "io/hdf5/handles.h"
#include "io/hdf5/lock.h"
#include "io.h"
#include "io/format/names.h"
#include "io/arrays.h"
#include "io/errors.h"
#include "quoted.h"
#include "array/array_walk.h"

namespace core::io::writing {

using namespace format;

namespace {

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

// Writes a strided array into the node's data (already dimensioned) in Fortran order, a block
// (format::forEachBlock) at a time through a bounded buffer. The file's dimensions may have one
// leading dimension more than the array (the characters of a text item), always written whole.
// convert(out, in) turns one item into `outItemSize` bytes of the node's data type.
template <typename Convert>
void writeInBlocks(hid_t data, const Plan& plan, const ArrayData& array, size_t outItemSize, Progress& progress,
                   Convert&& convert) {
    const std::vector<uint64_t> shape(array.shape.begin(), array.shape.end());
    const size_t lead = plan.dims.size() - shape.size();
    std::vector<char> buffer;
    std::vector<uint64_t> start(plan.dims.size(), 0), count = plan.dims;
    std::vector<size_t> blockShape;
    forEachBlock(shape, outItemSize, [&](const std::vector<uint64_t>& first, const std::vector<uint64_t>& extent,
                                         uint64_t) {
        const char* base = array.items;
        blockShape.assign(extent.begin(), extent.end());
        uint64_t items = 1;
        for (size_t d = 0; d < shape.size(); ++d) {
            base += static_cast<py::ssize_t>(first[d]) * array.strides[d];
            start[lead + d] = first[d];
            count[lead + d] = extent[d];
            items *= extent[d];
        }
        const size_t bytes = static_cast<size_t>(items) * outItemSize;
        if (buffer.size() < bytes) buffer.resize(bytes);
        gatherFortran(base, blockShape, array.strides, buffer.data(), outItemSize, convert);
        format::Layout::writeBlock(data, *plan.type, start, count, buffer.data());
        progress.advance(bytes, 0);
    });
}

void writeArray(hid_t data, const Plan& plan, const ArrayData& array, Progress& progress) {
    const DataType& type = *plan.type;
    if (array.element == Element::Bytes || array.element == Element::Unicode) {  // text items, copied as they are
        const size_t itemSize = array.itemSize;
        writeInBlocks(data, plan, array, itemSize, progress,
                      [itemSize](char* out, const char* in) { std::memcpy(out, in, itemSize); });
        return;
    }
    // Each item converted from the array's element type T to the stored type U (int32 for widened
    // types).
    withElement(array.element, [&](auto tag) {
        using T = typename decltype(tag)::type;
        withElement(dataType(type.cgns)->element, [&](auto storedTag) {
            using U = typename decltype(storedTag)::type;
            writeInBlocks(data, plan, array, sizeof(U), progress, [](char* out, const char* in) {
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

// Writes items held in Fortran order of the stored type: at once, or a block at a time.
void writeDirect(hid_t data, const Plan& plan, const char* items, Progress& progress) {
    const DataType& type = *plan.type;
    if (plan.bytes() <= kBlockBytes) {
        format::Layout::writeAll(data, type, items);
        return progress.advance(plan.bytes(), 0);
    }
    forEachBlock(plan.dims, type.itemSize, [&](const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                                               uint64_t offset) {
        uint64_t bytes = type.itemSize;
        for (uint64_t extent : count) bytes *= extent;
        format::Layout::writeBlock(data, type, start, count, items + offset * type.itemSize);
        progress.advance(bytes, 0);
    });
}

// Copies data left on disk by a read into the new file, a block at a time, checking first that its
// file is still the one read.
void copyFromDiskOf(hid_t target, const Plan& plan, const DataOnDisk& source, Progress& progress) {
    const SourceData opened = openSourceData(source);
    const std::vector<uint64_t>& shape = source.shape();
    std::vector<char> buffer;
    forEachBlock(shape, plan.type->itemSize, [&](const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                                                 uint64_t) {
        uint64_t bytes = plan.type->itemSize;
        for (uint64_t extent : count) bytes *= extent;
        if (buffer.size() < bytes) buffer.resize(static_cast<size_t>(bytes));
        format::readBlock(opened.data.get(), *plan.type, start, count, {}, buffer.data());
        format::Layout::writeBlock(target, *plan.type, start, count, buffer.data());
        progress.advance(bytes, 0);
    });
}

void copyFromDisk(hid_t target, const Plan& plan, const DiskData& disk, Progress& progress) {
    try {
        copyFromDiskOf(target, plan, *disk.source, progress);
    } catch (...) {
        rethrowWithin("node " + quoted(disk.nodePath) + ": ", ErrorKind::Runtime);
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
void writeContent(hid_t data, const Plan& plan, Progress& progress) {
    if (const auto* held = plan.as<BytesData>()) {
        format::Layout::writeAll(data, *plan.type, held->bytes.data());
        return progress.advance(held->bytes.size(), 0);
    }
    if (const auto* array = plan.as<ArrayData>()) {
        if (array->direct) return writeDirect(data, plan, array->items, progress);
        return writeArray(data, plan, *array, progress);
    }
    if (const auto* disk = plan.as<DiskData>()) return copyFromDisk(data, plan, *disk, progress);
}

void writePlans(const format::Layout& layout, OutputFile& file, const std::vector<Plan>& plans, Target& target,
                Progress& progress) {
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
            progress.advance(0, 1);
            continue;
        }
        hdf5::Handle node = layout.createNode(parent, plan.name, plan.label, plan.cgnsType());
        if (plan.type) {
            const hdf5::Handle data = layout.createData(node.get(), *plan.type, plan.dims, target.dataCreation(index));
            if (!target.writeData(data.get(), index) && plan.items() > 0) writeContent(data.get(), plan, progress);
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
        progress.advance(0, 1);
    }
}

}  // namespace

void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode, Target& target,
               Progress& progress) {
    const WithoutGil released;
    const hdf5::Lock lock;
    for (const Plan& plan : plans) progress.expect(plan.bytes(), 1);
    const format::Layout layout;
    OutputFile file(layout, path, topNode);
    writePlans(layout, file, plans, target, progress);
    file.close();
}

void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode, Target& target) {
    Progress progress;
    writeFile(path, plans, topNode, target, progress);
}

void writeFile(const std::string& path, const std::vector<Plan>& plans, const std::string& topNode,
               Progress& progress) {
    Target alone;
    writeFile(path, plans, topNode, alone, progress);
}

}  // namespace core::io::writing
