#pragma once
// A CGNS node in HDF5, laid out as the CGNS library lays it out, so that its tools and other CGNS
// programs read our files and we read theirs:
//   - the file's root group carries the text attributes "label" ("Root Node of HDF5 File"), "name"
//     ("HDF5 MotherNode") and "type" ("MT"), and the datasets " format" (the machine's number
//     format) and " hdf5version" (the HDF5 library's version), both as 8-bit characters;
//   - each node is a group, named after the node, whose links are kept in creation order (tracked
//     and indexed), with the attributes "name" and "label" (fixed strings of 33 bytes), "type"
//     (the CGNS data type, 3 bytes: "MT", "I4", "R8", "C1", "LK", ...) and "flags" (int32, 1);
//   - its data is the dataset " data" of the matching HDF5 type, whose dimensions are the CGNS
//     dimensions reversed (CGNS lists them first index fastest, HDF5 slowest first);
//   - a link is a group of type "LK" and empty label, holding " path" (the target's path, with its
//     NUL) and for a link to another file " file" (that file's name, with its NUL) as 8-bit
//     characters, and " link": an HDF5 soft link to the path, or an external link to file and path;
//   - names that begin with a blank are the node's own; every other name in a group is a child.
// Internal to the core.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_on_disk.h"
#include "io/format/data_types.h"
#include "io/hdf5/handles.h"
#include "io/hdf5/version.h"

namespace core::io::format {

// The largest names, labels, ranks and link targets the CGNS library accepts.
constexpr size_t kMaxNameLength = 32;
constexpr size_t kMaxLabelLength = 32;
constexpr size_t kMaxTypeLength = 2;
constexpr size_t kMaxDimensions = 12;
constexpr uint64_t kMaxExtent = 2147483647;  // the Debian build's dimensions are 32-bit
constexpr size_t kMaxLinkFileLength = 1024;
constexpr size_t kMaxLinkPathLength = 4096;

// Groups of the node being read or written and of its nearest ancestors that stay open. A fault of
// HDF5 1.10 (hdf5/version.h): it slows down with every group held open (a 6000-deep chain of
// groups held open takes 20 times as long to create), so a farther ancestor is opened again by its
// path when it is needed.
constexpr size_t kOpenAncestors = hdf5::kWorkAroundHdf5_1_10 ? 16 : SIZE_MAX;

// The most bytes of data one HDF5 read or write of the io moves, and the size of the buffers data is
// converted or copied through: between two blocks, a long read or write hears Ctrl-C and reports its
// progress (io/progress.h), and other threads may use HDF5.
constexpr uint64_t kBlockBytes = uint64_t(8) << 20;

// Calls f(start, count, offset) for blocks covering an array of `dims` (CGNS order) items of
// `itemSize` bytes held in Fortran order, in the order of that memory: each block is contiguous
// there, starting `offset` items in, and holds at most kBlockBytes unless one item along every axis
// but the first few is more. Dimensions [0, p) go whole into a block, dimension p in chunks, the
// later ones one index at a time. No call for an array without items.
template <typename F>
void forEachBlock(const std::vector<uint64_t>& dims, uint64_t itemSize, F&& f) {
    const size_t ndim = dims.size();
    if (std::count(dims.begin(), dims.end(), 0) > 0) return;
    const uint64_t budget = std::max<uint64_t>(1, kBlockBytes / std::max<uint64_t>(itemSize, 1));
    size_t p = 0;
    uint64_t inner = 1;
    while (p < ndim && inner * dims[p] <= budget) inner *= dims[p++];
    std::vector<uint64_t> start(ndim, 0), count = dims;
    if (p == ndim) return f(start, count, uint64_t{0});
    const uint64_t chunk = std::max<uint64_t>(1, budget / inner);
    std::vector<uint64_t> stride(ndim, inner);  // in items, of dimensions p and later
    for (size_t d = p + 1; d < ndim; ++d) {
        stride[d] = stride[d - 1] * dims[d - 1];
        count[d] = 1;
    }
    for (;;) {
        uint64_t outer = 0;
        for (size_t d = p + 1; d < ndim; ++d) outer += start[d] * stride[d];
        for (uint64_t first = 0; first < dims[p]; first += chunk) {
            start[p] = first;
            count[p] = std::min(chunk, dims[p] - first);
            f(start, count, outer + first * stride[p]);
        }
        start[p] = 0;
        size_t d = p + 1;
        for (;; ++d) {
            if (d >= ndim) return;
            if (++start[d] < dims[d]) break;
            start[d] = 0;
        }
    }
}

constexpr const char* kLinkType = "LK";
constexpr const char* kNoDataType = "MT";

// The dimensions in CGNS order <-> HDF5's.
std::vector<hsize_t> reversed(const std::vector<uint64_t>& dims);

// The ids one file's nodes share (string types, the one-item space, the group properties).
class Layout {
public:
    Layout();

    // ------------------------------------------------------------------ writing
    // A new file (an existing one is replaced) with the root's attributes and datasets, through
    // HDF5's default (sec2) driver; `topNode`, when not empty, is recorded in the root attribute
    // "top_node", which the CGNS library does not read.
    hdf5::Handle createFile(const std::string& path, const std::string& topNode) const;
    // A node without data below `parent`; `type` is its CGNS data type, its data written next.
    hdf5::Handle createNode(hid_t parent, const std::string& name, const std::string& label,
                            std::string_view type) const;
    // The node's " data", of `dims` in CGNS order, left for writeAll or writeBlock to fill; made with
    // HDF5's default creation properties unless `creation` says otherwise.
    hdf5::Handle createData(hid_t node, const DataType& type, const std::vector<uint64_t>& dims,
                            hid_t creation = H5P_DEFAULT) const;
    static void writeAll(hid_t data, const DataType& type, const void* buffer);
    // The block start .. start+count (0-based, CGNS order) of the data, from `buffer` in Fortran order;
    // a zero count writes nothing (but still takes part in a collective `transfer`).
    static void writeBlock(hid_t data, const DataType& type, const std::vector<uint64_t>& start,
                           const std::vector<uint64_t>& count, const void* buffer, hid_t transfer = H5P_DEFAULT);
    // A link node: `file` empty for a link within the file.
    void createLink(hid_t parent, const std::string& name, const std::string& file, const std::string& path) const;

    // ------------------------------------------------------------------ reading
    // Read only, through sec2 or the driver of `access` when given. openStamped says which file.
    static hdf5::Handle openFile(const std::string& path, hid_t access = H5I_INVALID_HID);
    // A file of ours, opened to write into datasets it already has (the blocks of a write by MPI
    // ranks), through the driver of `access`.
    static hdf5::Handle openToWrite(const std::string& path, hid_t access);

private:
    hdf5::Handle _name;     // fixed string of 33 bytes, NUL-terminated
    hdf5::Handle _type;     // fixed string of 3 bytes
    hdf5::Handle _scalar;   // scalar space
    hdf5::Handle _one;      // simple space of one item
    hdf5::Handle _group;    // group creation: links in creation order, tracked and indexed
};

// A file about to be opened for reading, checked before HDF5 meets it, and which file the path names
// while it is opened. It must be a regular file (a folder, FIFO or device is never opened), not
// empty, with HDF5's signature at its start or after a user block (512, 1024, 2048, ... bytes).
// A descriptor of our own, opened before HDF5 opens the path and held until after, pins the file's
// inode (no other file can take its number meanwhile): when the path still names that inode
// afterwards, HDF5 opened that very file, and the stamp is the descriptor's. Otherwise the file was
// replaced during the open, which is then tried again.
class PinnedFile {
public:
    // Throws io::FileSystemError with the system's errno (not found, no permission, too many open
    // files, a folder) and hdf5::Error for a file that is no HDF5 file; messages do not name `path`,
    // which the caller names.
    explicit PinnedFile(const std::string& path);
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;
    ~PinnedFile();
    // Whether the path still names the pinned file.
    bool stillNamed() const;
    // The pinned file as it is now.
    DataOnDisk::Stamp stamp() const;

private:
    std::string _path;
    int _descriptor = -1;
};

// A file opened read-only, and the stamp of the very file HDF5 opened.
struct OpenedFile {
    hdf5::Handle handle;
    DataOnDisk::Stamp stamp;
};
// Opens `path` read-only through sec2 or the driver of `access`, pinned (above); a file replaced during
// the open three times running throws io::FileSystemError (EAGAIN).
OpenedFile openStamped(const std::string& path, hid_t access = H5I_INVALID_HID);

// A node's text attribute ("name", "label", "type"): one fixed-length text of at most `maxLength`
// bytes before its NUL. Throws hdf5::Error naming the attribute when it is missing, of another kind
// or shape (an array of texts, a number, a variable-length text), or longer.
constexpr size_t kMaxAttributeSize = 4096;
std::string text(hid_t object, const char* attribute, size_t maxLength);

// The file's root group. A fault of HDF5 1.10 (hdf5/version.h): it keeps the full path of every
// object opened or created below a named group, built anew for each one. Opened by its address,
// without a name, the root gives objects below it no path, and a node deep in a tree costs what a
// node near the top does.
hdf5::Handle anonymousRoot(hid_t file);

// Whether a file's root group is the CGNS library's: it carries the root attributes ("label" and the
// others) or the dataset " format". Any other HDF5 file is no CGNS file.
bool hasCgnsRoot(hid_t root);

// A group's links, in creation order when the group tracks it (ours and the CGNS library's do),
// else in HDF5's native order.
struct Listing {
    std::vector<std::string> children;  // hard links not beginning with a blank
    uint64_t otherLinks = 0;            // soft or external links not beginning with a blank
    uint64_t declared = 0;              // the link count the group's header declares
    uint64_t found = 0;                 // the links iterated
    bool hasData = false;               // " data"
};
Listing list(hid_t group);

// A link node's target: the file is empty for a link within the file.
struct LinkTarget {
    std::string file;
    std::string path;
};
LinkTarget linkTarget(hid_t node);

// Checks that a node's " data" holds items of its CGNS type as they are (class, size, and the sign
// of integers wider than a byte; either byte order), so that reading converts nothing; throws
// hdf5::Error saying what it holds otherwise.
void checkStoredType(hid_t data, const DataType& type);

// The dimensions of a node's " data", in CGNS order.
std::vector<uint64_t> dimensions(hid_t data);
void readAll(hid_t data, const DataType& type, void* buffer);
// The block start .. start + step * (count - 1) of each axis (0-based, CGNS order; no steps: 1) into
// `buffer`, in Fortran order; a zero count reads nothing (but still takes part in a collective
// `transfer`).
void readBlock(hid_t data, const DataType& type, const std::vector<uint64_t>& start,
               const std::vector<uint64_t>& count, const std::vector<uint64_t>& step, void* buffer,
               hid_t transfer = H5P_DEFAULT);

}  // namespace core::io::format
