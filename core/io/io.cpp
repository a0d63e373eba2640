// Node trees as CGNS/HDF5 files, written and read through the HDF5 C API in the layout the CGNS
// library uses (cgns_layout.h), so that its tools read our files and we read theirs.
//
// What write_node puts in a file
//   - The file's root holds "CGNSLibraryVersion" (label CGNSLibraryVersion_t, R4, the version of the
//     CGNS library in use, so tools of that version accept the file), then the written node with its
//     subtree: every node with its name, its type as label, its data, and its children in order.
//   - A node typed "CGNSTree_t" stands for a whole file: its own name is not written, its children
//     become the file's top-level nodes, and CGNSLibraryVersion is added first only when none of them
//     has that name. This is what read gives for files holding several top-level nodes, so such a
//     tree writes back as the file it came from.
//   - The file's root group carries the HDF5 attribute "top_node" with the name of the written node
//     (not for a CGNSTree_t). The CGNS library reads only its own attributes of a group, so CGNS tools
//     do not see it and the file stays a plain CGNS file to them.
//   The units: io_write_plan (checking the tree, deciding each node's place), io_write (the file),
//   io_read (reading), cgns_layout (a node <-> HDF5 groups, attributes and datasets), h5_handles
//   (HDF5 handles and errors), disk_space (writing on a nearly full disk).
//
// How read builds the tree
//   - A file whose top-level nodes are exactly CGNSLibraryVersion and the node named by "top_node"
//     reads as that node: what write_node wrote comes back as written.
//   - Any other file (every file of other programs) reads as a node named after the file (its last
//     path component), typed "CGNSTree_t", holding every top-level node in file order: nothing is
//     dropped, CGNSLibraryVersion included.
//   - Links are followed, by default: a link's node has the link's name and the content of its
//     target (type, data and children, read through any further links), and keeps the link itself
//     (Node::link()), so that write_node writes it back as a link, not as that content. A link to
//     another file opens that file (a relative name is taken from the linking file's folder), once
//     per read. A target that is missing and a chain of links that comes back to itself raise
//     FileFormatError naming the link and its target. Read without following, a link is a node
//     typed "Link_t" holding only its link. write_node also writes as a link a "Link_t" node whose
//     data is a text array of two items, the target file (empty within the file) and path.
//   - With a size threshold, a numeric array larger than it is not read: the node holds a
//     DataOnDisk (its file, path, dtype and shape, learnt from the dataset's header), loaded on
//     demand. write_node copies such data from its file in bounded blocks, after checking that the
//     file is still the one read; once the new file is in place, the written nodes' DataOnDisk
//     point at it, where the same bytes now stand.
//
// Data
//   element type    CGNS type   recorded original    read back as
//   bool            I4          "bool"               bool
//   int8            I4          "int8"               int8
//   int16           I4          "int16"              int16
//   uint8           I4          "uint8"              uint8
//   uint16          I4          "uint16"             uint16
//   int32           I4          -                    int32
//   int64           I8          -                    int64
//   uint32          U4          -                    uint32
//   uint64          U8          -                    uint64
//   float           R4          -                    float
//   double          R8          -                    double
//   byte text 'S'   C1          -                    byte text
//   unicode 'U'     C1 (UTF-8)  "unicode"            unicode text
//   CGNS has no 8- and 16-bit integers and no booleans; they widen to I4 rather than to B1 because
//   I4 (Integer) is what the CGNS mid-level library and its tools read, B1 is not. Nothing is ever
//   narrowed. A widened node gets a child Descriptor_t "OriginalDataType" whose text is the original
//   type word: Descriptor_t is a child CGNS allows below any node, so tools accept it. read removes
//   that child and restores the original type, but only when it is consistent with its parent (the
//   parent is I4 for an integer word, C1 for "unicode") and every value fits; otherwise the child and
//   the widened data are kept as they are, never altered. U4 and U8 are exact but known to the node
//   API and its tools only, not to the mid-level library; they are chosen all the same: I8 would
//   double the size of uint32 data, and no other type holds every uint64. Other numpy dtypes (complex, float16, objects, ...) are refused.
//
//   Shape: the dimensions in the file are the array's logical shape, in the CGNS (Fortran) sense:
//   the first index runs fastest, which is what cgnslist reports and what a Fortran-ordered numpy
//   array of the same shape holds. Fortran-contiguous data of a type CGNS has is written straight
//   from its buffer; anything else (C order, views with gaps, widened types, non-native byte order)
//   is copied once, block by block, into Fortran order while writing, so the copy never holds more
//   than a few megabytes (a C-ordered array is transposed in cache-sized tiles). read gives Fortran-ordered arrays with the file's dimensions, filled by HDF5
//   directly, without a copy. A zero-dimensional array is written with dimensions (1).
//
//   Text: C1 keeps its dimensions and bytes both ways, NUL padding included. C1 of one dimension
//   reads as a one-item text array of its full length (a text); C1 of two or more dimensions (the
//   arrays of names, (32, n)) reads as an S1 array of those dimensions. Written: a one-item text
//   array is C1 of its item's bytes (the empty text one NUL byte, as C strings are stored), an S1
//   array is characters whose shape is the file's dimensions, and any other text array of item size
//   k and shape s is C1 (k, s...). Unicode text is stored as UTF-8 and recorded as such.
//
//   B1 reads as uint8 marked in its dtype's metadata (io_arrays.h), and a marked array is written
//   back as B1: other uint8 arrays are widened to I4 as above.
//
//   No data: a node without an array is written as MT and read back without data. An array without
//   items keeps its data type and dimensions (a zero extent), which the CGNS library itself cannot
//   write but reads, as do other writers' files.
//
// Names: CGNS refuses or silently changes some names; write_node refuses them all beforehand, with
// the node's path: empty, longer than 32 bytes, containing "/" or a NUL, "." or "..", leading or
// trailing blanks (the library strips them), and a name used twice among siblings. Types longer than
// 32 bytes are refused as well. The child Descriptor_t "OriginalDataType" is reserved.
//
// Safety: write_node checks the whole tree before touching the disk, then writes a temporary file in
// the target's folder and renames it over the target only when it is complete and flushed; on any
// failure the temporary is removed and a previous file stays as it was. file_replacement.h says what
// may be replaced (regular files the caller may write, symbolic links followed) and how the
// temporaries of killed writers are cleaned up. read opens each group by its name in its open
// parent, refuses a group linked from two places (a loop), a file whose child counts disagree with
// the children found, and guards sizes read from the file before allocating (at most 12
// dimensions, no overflow, no more data than the file could hold even compressed, no more nodes
// than its size can hold).
//
// The interpreter lock stays held throughout: the trees hold Python objects, and this HDF5 is not
// built thread-safe, so the lock is what keeps two Python threads from using it at once.
#include "io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "data_on_disk.h"
#include "io/replacement/file_replacement.h"
#include "io/hdf5/handles.h"
#include "io/errors.h"
#include "io/format/names.h"
#include "io/paths.h"
#include "io/quoted.h"
#include "io/read.h"
#include "io/write.h"
#include "io/write_plan.h"

namespace core::io {


namespace {

std::string lastComponent(const std::string& filename) {
    std::string name = filename;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The system would take a name with a NUL as the name before it: another file.
void refuseNul(const std::string& filename, const char* verb) {
    if (filename.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string("cannot ") + verb + " CGNS file " + quoted(filename) +
                                    ": the file name contains a NUL character");
}

// The data left on disk by a read, of the nodes just written, now stands in the new file at each
// node's own place: the tree's nodes are pointed there, so that a tree read with a threshold can be
// written over its own source and still be loaded from. A copy of such data held elsewhere (a
// core.DataOnDisk in Python) keeps its old source, and refuses to load once that is replaced.
void pointAtWrittenFile(const std::vector<writing::Plan>& plans, const std::string& file,
                        const DataOnDisk::Stamp& stamp) {
    for (const writing::Plan& plan : plans)
        if (const auto* disk = plan.as<writing::DiskData>())
            disk->node->setData(DataOnDisk(file, plan.path, disk->source->cgnsType(), disk->source->shape(), stamp));
}

}  // namespace


void write_node(const std::string& filename, std::shared_ptr<Node> node) {
    refuseNul(filename, "write");
    if (!node) throw std::invalid_argument("cannot write CGNS file " + quoted(filename) + ": no node given");
    if (filename.empty()) throw std::invalid_argument("cannot write CGNS file: the file name is empty");
    const std::vector<writing::Plan> plans = writing::plan(filename, node);
    translated("cannot write CGNS file " + quoted(filename) + ": ", filename, ErrorKind::Runtime, [&] {
        replacement::Replacement replacement(filename);
        {
            const hdf5::Silence silence;
            writing::writeFile(replacement.temporary(), plans, node->type() != format::kTreeLabel ? node->name() : "");
        }
        const bool copiedFromDisk = std::any_of(plans.begin(), plans.end(), [](const writing::Plan& plan) {
            return plan.as<writing::DiskData>() != nullptr;
        });
        replacement.commit();
        // Unless the system could not tell what the new file is: the nodes then keep their old
        // source, which refuses to load.
        if (copiedFromDisk && replacement.committed().st_ino != 0)
            pointAtWrittenFile(plans, canonical(replacement.target()), DataOnDisk::Stamp::of(replacement.committed()));
    });
}

namespace {
// Runs read() with HDF5 silenced, once the name is checked; errors name the file (the file's own
// checks are the opening's, format::PinnedFile).
template <typename Read>
auto readChecked(const std::string& filename, Read&& read) -> decltype(read()) {
    refuseNul(filename, "read");
    if (filename.empty()) throw std::invalid_argument("cannot read CGNS file: the file name is empty");
    const hdf5::Silence silence;
    return translated("cannot read CGNS file " + quoted(filename) + ": ", filename, ErrorKind::Format, read);
}
}  // namespace

std::shared_ptr<Node> read(const std::string& filename, bool followLinks, uint64_t threshold) {
    reading::ReadOptions options;
    options.followLinks = followLinks;
    options.threshold = threshold;
    return reading::readChecked(filename, options);
}

std::vector<LinkEntry> links(const std::string& filename) {
    return readChecked(filename, [&] {
        std::vector<LinkEntry> entries;
        for (reading::LinkRecord& link : reading::listLinks(filename))
            entries.push_back({std::move(link.where), std::move(link.file), std::move(link.path)});
        return entries;
    });
}


std::shared_ptr<Node> reading::readChecked(const std::string& filename, const ReadOptions& options) {
    return io::readChecked(filename, [&] {
        return readFile(filename, lastComponent(filename), options);
    });
}

}  // namespace core::io
