/*
 * Stands for numeric data left in a CGNS file, known by file, path, type, shape and a stamp of the
 * file's identity and times, and read only when asked for. Loading checks the requested block
 * against the shape, allocates the numpy array while the GIL is held, then releases the GIL, takes
 * the HDF5 lock and fills the array piece by piece. The source is opened anew for each load, and
 * its stamp and dimensions must equal the remembered ones before an item is read, so a replaced
 * file gives an error instead of other data.
 */
#include "data_on_disk.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <pybind11/numpy.h>

#include "io/format/layout.h"
#include "io/hdf5/handles.h"
#include "io/hdf5/lock.h"
#include "io/progress.h"
#include "io.h"
#include "io/arrays.h"
#include "io/format/names.h"
#include "io/errors.h"
#include "quoted.h"
#include "io/data_on_disk_source.h"

namespace core {

namespace py = pybind11;

// Device and inode tell one file from another; size and times tell whether the same file was
// altered. The change time counts too, since a program can set the modification time back but
// doing so moves the change time. A mere change of permissions therefore also makes stamps differ.
bool DataOnDisk::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds &&
           changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

DataOnDisk::Stamp DataOnDisk::Stamp::of(const struct ::stat& info) {
    Stamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modifiedSeconds = info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
    stamp.changedSeconds = info.st_ctim.tv_sec;
    stamp.changedNanoseconds = info.st_ctim.tv_nsec;
    return stamp;
}

DataOnDisk::Stamp stampOf(const std::string& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) {
        // errno is copied first, because building the message may allocate and overwrite it.
        const int error = errno;
        throw std::runtime_error("the file " + quoted(file) + " cannot be seen: " + std::strerror(error));
    }
    return DataOnDisk::Stamp::of(info);
}

DataOnDisk::DataOnDisk(std::string file, std::string path, std::string cgnsType, std::vector<uint64_t> shape,
                       Stamp stamp)
    : _file(std::move(file)), _path(std::move(path)), _cgnsType(std::move(cgnsType)), _shape(std::move(shape)),
      _stamp(stamp) {
    // C1 has a row in the type table, so it must be refused by name; types without data have no
    // row. The other methods dereference dataType(_cgnsType) without a null test and rely on this
    // check.
    if (!io::format::dataType(_cgnsType) || _cgnsType == "C1")
        throw std::invalid_argument("data on disk of the CGNS type " + quoted(_cgnsType) + ", which holds no numbers");
}

DataOnDisk::~DataOnDisk() = default;

std::unique_ptr<Data> DataOnDisk::clone() const { return std::make_unique<DataOnDisk>(*this); }
bool DataOnDisk::hasString() const { return false; }
bool DataOnDisk::isNone() const { return false; }
bool DataOnDisk::isScalar() const { return false; }

std::string DataOnDisk::dtype() const {
    // Asks numpy for the name, so the caller must hold the GIL.
    return io::arrays::dtypeOf(*io::format::dataType(_cgnsType)).attr("name").cast<std::string>();
}

uint64_t DataOnDisk::bytes() const {
    // R8 data of shape 10 x 20 gives 8 * 10 * 20 = 1600. An empty shape gives the size of one
    // item, an extent of 0 gives 0.
    uint64_t bytes = io::format::dataType(_cgnsType)->itemSize;
    for (uint64_t extent : _shape) bytes *= extent;
    return bytes;
}

namespace {
std::string describeSource(const DataOnDisk& data) {
    return "its data on disk (" + quoted(data.path()) + " in " + quoted(data.file()) + ")";
}

[[noreturn]] void refuseChanged(const DataOnDisk& data) {
    throw std::runtime_error(describeSource(data) + " was changed or replaced since it was read");
}
}  // namespace

// Looks at the name only and opens nothing, so it says nothing about a later moment: openSource
// compares the stamp again on the file it really opened.
void DataOnDisk::checkSource() const {
    struct stat info {};
    if (stat(_file.c_str(), &info) != 0) {
        const int error = errno;
        throw io::FileSystemError(describeSource(*this) + " is gone: " + std::strerror(error), error, _file);
    }
    if (!(Stamp::of(info) == _stamp)) refuseChanged(*this);
}

namespace io {

io::format::OpenedFile openSource(const DataOnDisk& data) {
    io::format::OpenedFile opened;
    try {
        opened = io::format::openStamped(data.file());
    } catch (const io::FileSystemError& error) {
        throw io::FileSystemError(describeSource(data) + (error.error() == ENOENT ? " is gone: " : ": ") + error.what(),
                                  error.error(), data.file());
    } catch (const io::hdf5::Error&) {
        refuseChanged(data);  // no longer an HDF5 file: another file now stands there
    }
    // This stamp was taken from a descriptor held open while HDF5 opened the same name, so it
    // describes the file HDF5 has, not whatever the name leads to by now.
    if (!(opened.stamp == data.stamp())) refuseChanged(data);
    return opened;
}

SourceData openSourceData(const DataOnDisk& data) {
    // The dataset handle is declared after the file in SourceData and so is closed before it, also
    // when a check below throws. The order matters because closing the file closes by force what
    // is still open in it.
    SourceData source{openSource(data), {}};
    const std::string path = data.path() + "/ data";
    source.data = hdf5::make(H5Dopen2(source.file.handle.get(), path.c_str(), H5P_DEFAULT), H5Dclose,
                             [&] { return "H5Dopen2 of " + quoted(path) + " in " + quoted(data.file()); });
    // Callers check their blocks against data.shape(), so those bounds hold only if the dataset
    // has these very extents. dimensions() already turns HDF5's order into CGNS order.
    if (format::dimensions(source.data.get()) != data.shape())
        throw hdf5::Error("the data of " + quoted(data.path()) + " in " + quoted(data.file()) +
                          " no longer has the dimensions read");
    return source;
}

}  // namespace io

Array DataOnDisk::load() const { return loadBlock(std::vector<uint64_t>(_shape.size(), 0), _shape); }

Array DataOnDisk::loadBlock(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                            const std::vector<uint64_t>& step) const {
    const size_t rank = _shape.size();
    // The sizes are compared before anything is indexed by axis; an empty step stands for 1 on
    // each axis.
    if (start.size() != rank || count.size() != rank || (!step.empty() && step.size() != rank))
        throw std::out_of_range("node " + quoted(_path) + ": a block of its data needs " + std::to_string(rank) +
                                " starts, counts and steps, one per axis");
    std::vector<uint64_t> steps = step.empty() ? std::vector<uint64_t>(rank, 1) : step;
    for (size_t d = 0; d < rank; ++d) {
        if (steps[d] == 0) throw std::out_of_range("node " + quoted(_path) + ": the step of axis " + std::to_string(d) + " is 0");
        // The last index is compared by division, since start + step * (count - 1) could overflow;
        // start < extent is tested first so that the subtraction cannot wrap. With extent 10,
        // start 1 and step 3, (10 - 1 - 1) / 3 = 2, so a count of 3 fits (1, 4, 7) and 4 does not.
        // A count of 0 fits whatever the start.
        const bool fits = count[d] == 0 || (start[d] < _shape[d] && (count[d] - 1) <= (_shape[d] - 1 - start[d]) / steps[d]);
        if (!fits)
            throw std::out_of_range("node " + quoted(_path) + ": the block's axis " + std::to_string(d) + " (start " +
                                    std::to_string(start[d]) + ", count " + std::to_string(count[d]) + ", step " +
                                    std::to_string(steps[d]) + ") goes beyond the extent " + std::to_string(_shape[d]));
    }
    const io::format::DataType& type = *io::format::dataType(_cgnsType);
    py::array array = io::arrays::fortranArray(io::arrays::dtypeOf(type), count);
    bool empty = false;
    // An empty block returns without touching the file, so a missing or changed source goes
    // unnoticed here. With rank 0 the loop does not run and one item is read.
    for (uint64_t extent : count) empty = empty || extent == 0;
    if (empty) return Array(array);
    char* items = static_cast<char*>(array.mutable_data());
    {
        // Read without the GIL into the new array, which nothing else sees yet.
        const io::WithoutGil released;
        // Taken once the GIL is released, so this thread does not wait for the lock while keeping
        // Python from running. Destruction runs in reverse: the lock is dropped before the GIL is
        // taken back.
        const io::hdf5::Lock lock;
        io::Progress progress;
        // The source lives inside the try block, so its HDF5 handles are closed while the lock is
        // still held, on failure as well.
        try {
            const io::SourceData source = io::openSourceData(*this);
            // A block at a time: the items start + step * (first + k) of each axis.
            std::vector<uint64_t> from(rank);
            io::format::forEachBlock(count, type.itemSize, [&](const std::vector<uint64_t>& first,
                                                               const std::vector<uint64_t>& extent, uint64_t offset) {
                uint64_t bytes = type.itemSize;
                for (size_t d = 0; d < rank; ++d) {
                    // `first` counts items of the block, not of the dataset: with start 1 and step
                    // 3, a piece whose first is 2 begins at index 7.
                    from[d] = start[d] + steps[d] * first[d];
                    bytes *= extent[d];
                }
                // The offset counts items, hence the factor to bytes. readBlock packs the piece's
                // items one after another from there, whatever their step in the file.
                io::format::readBlock(source.data.get(), type, from, extent, steps, items + offset * type.itemSize);
                progress.advance(bytes, 0);
            });
        } catch (...) {
            // The source's own messages name its file.
            io::rethrowWithin("cannot load the data of node " + quoted(_path) + ": ", io::ErrorKind::Runtime);
        }
    }
    return Array(array);
}

}  // namespace core
