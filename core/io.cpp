// Node trees as CGNS/HDF5 files, through the CGNS library's node API (cgio).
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
//
// How read builds the tree
//   - A file whose top-level nodes are exactly CGNSLibraryVersion and the node named by "top_node"
//     reads as that node: what write_node wrote comes back as written.
//   - Any other file (every file of other programs) reads as a node named after the file (its last
//     path component), typed "CGNSTree_t", holding every top-level node in file order: nothing is
//     dropped, CGNSLibraryVersion included.
//   - A link is read as what it is, without opening its target: a node with the link's name, typed
//     "Link_t", whose data is a text array of two items, the target file (empty for a link within
//     the file) and the target's path. write_node writes such a node back as a link.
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
//   the widened data are kept as they are, never altered. Files from other programs may also hold B1
//   (read as uint8). U4 and U8 are exact but known to the node API and its tools only, not to the
//   mid-level library; they are chosen all the same: I8 would double the size of uint32 data, and
//   no other type holds every uint64. Other numpy dtypes (complex, float16, objects, ...) are refused.
//
//   Shape: the dimensions in the file are the array's logical shape, in the CGNS (Fortran) sense:
//   the first index runs fastest, which is what cgnslist reports and what a Fortran-ordered numpy
//   array of the same shape holds. Fortran-contiguous data of a type CGNS has is written straight
//   from its buffer; anything else (C order, views with gaps, widened types)
//   is copied once, block by block, into Fortran order while writing, so the copy never holds more
//   than a few megabytes (a C-ordered array is transposed in cache-sized tiles). read gives Fortran-ordered arrays with the file's dimensions, filled by the
//   library directly, without a copy. A zero-dimensional array is written with dimensions (1).
//
//   Text: a one-item text array is written as C1 of its bytes (dimensions (bytes)), the empty text
//   as one NUL byte (CGNS refuses zero-length dimensions); it reads back as a one-item text array.
//   A text array of several items with item size k and shape s is written as C1 of dimensions
//   (k, s...), items padded with NULs, as CGNS stores string arrays, and reads back with item size k
//   and shape s. Unicode text is stored as UTF-8. One string in an array of strings, C1 of
//   dimensions (k, 1, ..., 1) in other programs' files, reads as a one-item text array like any
//   single string, and is written back as (k).
//
//   No data: a node without data, and a node whose array holds no items (the core regards such an
//   array as None), are written as MT and read back without data. The dtype and shape of an empty
//   array are not kept.
//
// Names: CGNS refuses or silently changes some names; write_node refuses them all beforehand, with
// the node's path: empty, longer than 32 bytes, containing "/" or a NUL, "." or "..", leading or
// trailing blanks (the library strips them), and a name used twice among siblings. Types longer than
// 32 bytes are refused as well. The child Descriptor_t "OriginalDataType" is reserved.
//
// Safety: write_node checks the whole tree before touching the disk, then writes a temporary file in
// the target's folder and renames it over the target only when it is complete and flushed; on any
// failure the temporary is removed and a previous file stays as it was. file_replacement.h says what
// may be replaced (a regular file the caller may write, through symbolic links, with its mode and
// owner kept) and how temporaries of killed writers are removed. read first walks the file's HDF5 groups
// itself (damage there makes the CGNS library crash or fail to close the file), refuses a file whose
// child counts disagree with the children found, and guards sizes read from the file before
// allocating (at most 12 dimensions, no overflow, no more data than the file could hold even
// compressed, no more nodes than its size can hold, which also stops groups that loop).
//
// The interpreter lock stays held throughout: the CGNS library keeps global state and is not
// reentrant, so the lock is what keeps two Python threads from using it at once.
#include "io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/numpy.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "Array.h"
#include "array_internal.h"
#include "arrayfactory.h"
#include "cgns_file.h"
#include "file_replacement.h"

#include <cgnslib.h>

namespace py = pybind11;
using cgns_file::CgnsError;
using cgns_file::File;
using cgns_file::NodeId;

namespace {

constexpr const char* kVersionName = "CGNSLibraryVersion";
constexpr const char* kVersionLabel = "CGNSLibraryVersion_t";
constexpr const char* kTreeLabel = "CGNSTree_t";
constexpr const char* kLinkLabel = "Link_t";
constexpr const char* kOriginalName = "OriginalDataType";
constexpr const char* kOriginalLabel = "Descriptor_t";
constexpr const char* kTopNodeAttribute = "top_node";
constexpr const char* kUnicodeWord = "unicode";

// Size of the blocks through which data that cannot be written from its own buffer is copied.
constexpr size_t kBlockBytes = size_t(8) << 20;

// A name or path in double quotes, control characters escaped (a NUL would cut the message short).
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else {
            static const char* digits = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out + "\"";
}

std::string systemMessage(int error) { return std::strerror(error); }

// ================================================================================== element types

enum class Element { Bool, Float, Double, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, None };

Element elementOf(const py::dtype& dtype) {
    using array_internal::dtypeHolds;
    if (dtypeHolds<bool>(dtype)) return Element::Bool;
    if (dtypeHolds<float>(dtype)) return Element::Float;
    if (dtypeHolds<double>(dtype)) return Element::Double;
    if (dtypeHolds<int8_t>(dtype)) return Element::Int8;
    if (dtypeHolds<int16_t>(dtype)) return Element::Int16;
    if (dtypeHolds<int32_t>(dtype)) return Element::Int32;
    if (dtypeHolds<int64_t>(dtype)) return Element::Int64;
    if (dtypeHolds<uint8_t>(dtype)) return Element::UInt8;
    if (dtypeHolds<uint16_t>(dtype)) return Element::UInt16;
    if (dtypeHolds<uint32_t>(dtype)) return Element::UInt32;
    if (dtypeHolds<uint64_t>(dtype)) return Element::UInt64;
    return Element::None;
}

template <typename T> using Tag = TypeTag<T>;

template <typename F>
decltype(auto) withElementType(Element element, F&& f) {
    switch (element) {
        case Element::Bool: return f(Tag<bool>{});
        case Element::Float: return f(Tag<float>{});
        case Element::Double: return f(Tag<double>{});
        case Element::Int8: return f(Tag<int8_t>{});
        case Element::Int16: return f(Tag<int16_t>{});
        case Element::Int32: return f(Tag<int32_t>{});
        case Element::Int64: return f(Tag<int64_t>{});
        case Element::UInt8: return f(Tag<uint8_t>{});
        case Element::UInt16: return f(Tag<uint16_t>{});
        case Element::UInt32: return f(Tag<uint32_t>{});
        case Element::UInt64: return f(Tag<uint64_t>{});
        case Element::None: break;
    }
    throw std::logic_error("io: no element type");
}

// The CGNS type an element type is stored as (the table at the top of this file).
template <typename T> struct Stored;
template <> struct Stored<bool> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "bool"; };
template <> struct Stored<int8_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "int8"; };
template <> struct Stored<int16_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "int16"; };
template <> struct Stored<uint8_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "uint8"; };
template <> struct Stored<uint16_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = "uint16"; };
template <> struct Stored<int32_t> { using type = int32_t; static constexpr const char* cgns = "I4"; static constexpr const char* original = nullptr; };
template <> struct Stored<int64_t> { using type = int64_t; static constexpr const char* cgns = "I8"; static constexpr const char* original = nullptr; };
template <> struct Stored<uint32_t> { using type = uint32_t; static constexpr const char* cgns = "U4"; static constexpr const char* original = nullptr; };
template <> struct Stored<uint64_t> { using type = uint64_t; static constexpr const char* cgns = "U8"; static constexpr const char* original = nullptr; };
template <> struct Stored<float> { using type = float; static constexpr const char* cgns = "R4"; static constexpr const char* original = nullptr; };
template <> struct Stored<double> { using type = double; static constexpr const char* cgns = "R8"; static constexpr const char* original = nullptr; };

// numpy item types of the CGNS data types read (C1 is handled as text).
template <typename F>
bool withCgnsType(const std::string& cgnsType, F&& f) {
    if (cgnsType == "I4") return f(Tag<int32_t>{}), true;
    if (cgnsType == "I8") return f(Tag<int64_t>{}), true;
    if (cgnsType == "U4") return f(Tag<uint32_t>{}), true;
    if (cgnsType == "U8") return f(Tag<uint64_t>{}), true;
    if (cgnsType == "R4") return f(Tag<float>{}), true;
    if (cgnsType == "R8") return f(Tag<double>{}), true;
    if (cgnsType == "B1") return f(Tag<uint8_t>{}), true;
    return false;
}

// ================================================================================== layout helpers

std::vector<py::ssize_t> fortranStrides(const std::vector<py::ssize_t>& shape, py::ssize_t itemSize) {
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = itemSize;
    for (size_t d = 0; d < shape.size(); ++d) {
        strides[d] = stride;
        stride *= std::max<py::ssize_t>(shape[d], 1);
    }
    return strides;
}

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
// convert(out, in) turns one item into `outItemSize` bytes of the node's data type, whose items
// are `cgnsItemSize` bytes.
template <typename Convert>
void writeInBlocks(const File& file, double id, const char* base, const std::vector<size_t>& shape,
                   const std::vector<py::ssize_t>& strides, const std::vector<cgsize_t>& fileDims, size_t outItemSize,
                   size_t cgnsItemSize, Convert&& convert) {
    const size_t ndim = shape.size();
    const size_t lead = fileDims.size() - ndim;
    const size_t budget = std::max<size_t>(1, kBlockBytes / outItemSize);
    size_t p = 0, inner = 1;
    while (p < ndim && inner * shape[p] <= budget) inner *= shape[p++];
    const size_t chunk = p < ndim ? std::max<size_t>(1, budget / inner) : 1;
    std::vector<char> buffer(inner * chunk * outItemSize);

    std::vector<cgsize_t> start(fileDims.size()), end(fileDims.size());
    for (size_t j = 0; j < lead; ++j) start[j] = 1, end[j] = fileDims[j];
    for (size_t j = 0; j < p; ++j) start[lead + j] = 1, end[lead + j] = static_cast<cgsize_t>(shape[j]);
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
            start[lead + j] = end[lead + j] = static_cast<cgsize_t>(outer[j] + 1);
        }
        const size_t extent = p < ndim ? shape[p] : 1;
        for (size_t a = 0; a < extent; a += chunk) {
            const size_t b = std::min(a + chunk, extent);
            const char* blockBase = outerBase;
            if (p < ndim) {
                blockBase += static_cast<py::ssize_t>(a) * strides[p];
                blockShape[p] = b - a;
                start[lead + p] = static_cast<cgsize_t>(a + 1);
                end[lead + p] = static_cast<cgsize_t>(b);
            }
            size_t items = 1;
            for (size_t extent : blockShape) items *= extent;
            gatherFortran(blockBase, blockShape, blockStrides, buffer.data(), outItemSize, convert);
            const auto count = static_cast<cgsize_t>(items * outItemSize / cgnsItemSize);
            file.writeBlock(id, start, end, count, buffer.data());
        }
        size_t d = p + 1;
        for (;; ++d) {
            if (d >= ndim) return;
            if (++outer[d] < shape[d]) break;
            outer[d] = 0;
        }
    }
}

// ================================================================================== write: plan

enum class Kind { Empty, Bytes, Direct, Blocks, Link };

// What one node becomes in the file, decided before anything is written.
struct Plan {
    size_t depth = 0;  // 0 for the file's top-level nodes
    std::string name;
    std::string label;
    Kind kind = Kind::Empty;
    const char* cgnsType = "MT";
    std::vector<cgsize_t> dims;
    std::string bytes;            // Bytes: the data; Link: the target file
    std::string linkPath;         // Link: the target's path
    py::array array;              // Direct, Blocks: the source
    Element element = Element::None;  // Blocks: the source's element type, None for text items
    const char* original = nullptr;   // the recorded original type, if widened
};

class Planner {
public:
    explicit Planner(const std::string& filename) : _prefix("cannot write CGNS file " + quoted(filename) + ": ") {}

    std::vector<Plan> plan(const std::shared_ptr<Node>& top) {
        std::vector<Plan> plans;
        std::vector<std::shared_ptr<Node>> topLevel;
        if (top->type() == kTreeLabel) {
            topLevel = top->children();
        } else {
            topLevel.push_back(top);
        }
        // A whole file's tree may bring its own version node; a single node never replaces ours.
        bool hasVersion = false;
        if (top->type() == kTreeLabel) {
            if (!top->noData())
                refuse(*top, "a " + std::string(kTreeLabel) + " node stands for the file's root, which holds no data");
            for (const auto& node : topLevel) hasVersion = hasVersion || (node && node->name() == kVersionName);
        }
        std::unordered_set<std::string> topNames;
        if (!hasVersion) {
            Plan version;
            version.name = kVersionName;
            version.label = kVersionLabel;
            version.kind = Kind::Bytes;
            version.cgnsType = "R4";
            version.dims = {1};
            const float value = static_cast<float>(CGNS_DOTVERS);
            version.bytes.assign(reinterpret_cast<const char*>(&value), sizeof value);
            plans.push_back(std::move(version));
            topNames.insert(kVersionName);
        }
        // Depth-first, children in order, without recursion (trees may be deep).
        struct Pending {
            std::shared_ptr<Node> node;
            size_t depth;
        };
        std::vector<Pending> stack;
        checkSiblings(topLevel, topNames, top->type() == kTreeLabel ? top : nullptr);
        for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it) stack.push_back({*it, 0});
        while (!stack.empty()) {
            Pending pending = std::move(stack.back());
            stack.pop_back();
            const auto& node = pending.node;
            plans.push_back(planNode(*node, pending.depth));
            const auto& children = node->children();
            if (plans.back().kind == Kind::Link && !children.empty())
                refuse(*node, "a " + std::string(kLinkLabel) + " node stands for a link and cannot have children");
            std::unordered_set<std::string> names;
            const bool recordsType = plans.back().original != nullptr;
            if (recordsType) names.insert(kOriginalName);
            checkSiblings(children, names, node, recordsType);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, pending.depth + 1});
        }
        return plans;
    }

private:
    [[noreturn]] void refuse(const Node& node, const std::string& why) const {
        throw std::invalid_argument(_prefix + "node " + quoted(node.path()) + ": " + why);
    }

    // `names` holds the names already taken among these siblings; `parentRecordsType` when the
    // parent's widened data type takes the name of its record.
    void checkSiblings(const std::vector<std::shared_ptr<Node>>& siblings, std::unordered_set<std::string>& names,
                       const std::shared_ptr<Node>& parent, bool parentRecordsType = false) const {
        for (const auto& child : siblings) {
            if (!child) throw std::invalid_argument(_prefix + "a child of " + quoted(parent ? parent->path() : "") + " is null");
            checkName(*child);
            if (child->name() == kOriginalName && child->type() == kOriginalLabel)
                refuse(*child, "a " + std::string(kOriginalLabel) + " named " + quoted(kOriginalName) +
                                   " is reserved for recording a widened data type");
            if (!names.insert(child->name()).second) {
                if (!parent && child->name() == kVersionName)
                    refuse(*child, "the name " + quoted(kVersionName) + " is taken by the file's version node");
                if (parentRecordsType && child->name() == kOriginalName)
                    refuse(*child, "the name " + quoted(kOriginalName) +
                                       " is taken by the record of the parent's widened data type");
                refuse(*child, "the name " + quoted(child->name()) + " is used by another child of the same parent");
            }
        }
    }

    void checkName(const Node& node) const {
        const std::string& name = node.name();
        const std::string shown = quoted(name);
        if (name.empty()) refuse(node, "the name is empty, which CGNS refuses");
        if (name.size() > CGIO_MAX_NAME_LENGTH)
            refuse(node, "the name " + shown + " has " + std::to_string(name.size()) + " bytes, more than CGNS's " +
                             std::to_string(CGIO_MAX_NAME_LENGTH));
        if (name.find('/') != std::string::npos) refuse(node, "the name " + shown + " contains \"/\", which CGNS refuses");
        if (name.find('\0') != std::string::npos) refuse(node, "the name contains a NUL character");
        if (name == "." || name == "..") refuse(node, "the name " + shown + " is not usable in CGNS paths");
        if (name.front() == ' ' || name.back() == ' ')
            refuse(node, "the name " + shown + " has leading or trailing blanks, which CGNS would strip");
        const std::string label = node.type();
        if (label.size() > CGIO_MAX_LABEL_LENGTH)
            refuse(node, "the type " + quoted(label) + " has " + std::to_string(label.size()) +
                             " bytes, more than CGNS's " + std::to_string(CGIO_MAX_LABEL_LENGTH));
        if (label.find('\0') != std::string::npos) refuse(node, "the type contains a NUL character");
    }

    // The dimensions in the file: an optional leading extent (the bytes of a text item), then the
    // array's shape; (1) for a zero-dimensional array.
    std::vector<cgsize_t> fileDimensions(const Node& node, const std::vector<size_t>& shape, size_t leading) const {
        std::vector<size_t> extents;
        if (leading) extents.push_back(leading);
        extents.insert(extents.end(), shape.begin(), shape.end());
        if (extents.empty()) extents.push_back(1);
        if (extents.size() > CGIO_MAX_DIMENSIONS)
            refuse(node, "the data has " + std::to_string(extents.size()) + " dimensions in CGNS, more than its " +
                             std::to_string(CGIO_MAX_DIMENSIONS));
        std::vector<cgsize_t> dims;
        for (size_t extent : extents) {
            if (extent > static_cast<size_t>(std::numeric_limits<cgsize_t>::max()))
                refuse(node, "the data's extent " + std::to_string(extent) +
                                 " is larger than this CGNS library's largest dimension, " +
                                 std::to_string(std::numeric_limits<cgsize_t>::max()));
            dims.push_back(static_cast<cgsize_t>(extent));
        }
        return dims;
    }

    Plan planNode(const Node& node, size_t depth) const {
        Plan plan;
        plan.depth = depth;
        plan.name = node.name();
        plan.label = node.type();
        const auto* array = dynamic_cast<const Array*>(&node.data());
        if (plan.label == kLinkLabel) return planLink(node, array, std::move(plan));
        if (!array || array->isNone()) return plan;
        py::array source = array->pyArray();
        const py::dtype dtype = source.dtype();
        const char kind = dtype.kind();
        if (kind == 'S' || kind == 'U') return planText(node, *array, std::move(plan));
        if (py::detail::array_descriptor_proxy(dtype.ptr())->byteorder == '>')
            source = source.attr("astype")(dtype.attr("newbyteorder")("=")).cast<py::array>();
        plan.element = elementOf(source.dtype());
        if (plan.element == Element::None)
            refuse(node, "the data's dtype " + py::str(static_cast<py::handle>(dtype)).cast<std::string>() +
                             " has no CGNS data type (bool, integers of 8 to 64 bits, float32, float64 and text do)");
        withElementType(plan.element, [&](auto tag) {
            using T = typename decltype(tag)::type;
            plan.cgnsType = Stored<T>::cgns;
            plan.original = Stored<T>::original;
            const bool sameType = std::is_same_v<T, typename Stored<T>::type>;
            plan.kind = sameType && (source.flags() & py::array::f_style) ? Kind::Direct : Kind::Blocks;
        });
        plan.dims = fileDimensions(node, shapeOf(source), 0);
        plan.array = std::move(source);
        return plan;
    }

    Plan planText(const Node& node, const Array& array, Plan plan) const {
        py::array source = array.pyArray();
        const bool unicode = source.dtype().kind() == 'U';
        plan.cgnsType = "C1";
        plan.original = unicode ? kUnicodeWord : nullptr;
        if (array.size() == 1) {
            plan.kind = Kind::Bytes;
            plan.bytes = textOf(node, [&] { return array.extractString(); });
            if (plan.bytes.empty()) plan.bytes.assign(1, '\0');
            plan.dims = fileDimensions(node, {}, plan.bytes.size());
            return plan;
        }
        if (unicode) source = textOf(node, [&] { return encodeUtf8(source); });
        plan.kind = (source.flags() & py::array::f_style) ? Kind::Direct : Kind::Blocks;
        plan.dims = fileDimensions(node, shapeOf(source), static_cast<size_t>(source.itemsize()));
        plan.array = std::move(source);
        return plan;
    }

    Plan planLink(const Node& node, const Array* array, Plan plan) const {
        const std::string expected = "a " + std::string(kLinkLabel) +
                                     " node needs as data a text array of two items: the target file and path";
        if (!array || array->isNone() || !array->hasString() || array->size() != 2) refuse(node, expected);
        py::array flat = array->pyArray().attr("reshape")(-1).cast<py::array>();
        plan.kind = Kind::Link;
        plan.cgnsType = "LK";
        plan.bytes = textOf(node, [&] { return py::cast<std::string>(flat.attr("item")(0)); });
        plan.linkPath = textOf(node, [&] { return py::cast<std::string>(flat.attr("item")(1)); });
        if (plan.linkPath.empty()) refuse(node, "the link's target path is empty");
        if (plan.bytes.size() > CGIO_MAX_FILE_LENGTH || plan.linkPath.size() > CGIO_MAX_LINK_LENGTH)
            refuse(node, "the link's target is longer than CGNS allows (" + std::to_string(CGIO_MAX_FILE_LENGTH) +
                             " bytes of file, " + std::to_string(CGIO_MAX_LINK_LENGTH) + " of path)");
        if (plan.bytes.find('\0') != std::string::npos || plan.linkPath.find('\0') != std::string::npos)
            refuse(node, "the link's target contains a NUL character");
        return plan;
    }

    // The text that get() makes of a node's data, or the node's refusal when that text has no UTF-8
    // form (numpy's unicode strings may hold lone surrogates).
    template <typename Get>
    auto textOf(const Node& node, Get&& get) const -> decltype(get()) {
        try {
            return get();
        } catch (const std::invalid_argument& error) {
            refuse(node, error.what());
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_UnicodeError)) throw;
            refuse(node, std::string("the text has no UTF-8 form: ") + error.what());
        } catch (const py::cast_error&) {
            refuse(node, "the text has no UTF-8 form");
        }
    }

    static std::vector<size_t> shapeOf(const py::array& array) {
        std::vector<size_t> shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d) shape.push_back(static_cast<size_t>(array.shape(d)));
        return shape;
    }

    static py::array encodeUtf8(const py::array& text) {
        py::module_ numpy = py::module_::import("numpy");
        py::object strings = py::hasattr(numpy, "strings") ? numpy.attr("strings") : numpy.attr("char");
        return strings.attr("encode")(text, "utf-8").cast<py::array>();
    }

    std::string _prefix;
};

// ================================================================================== write: file

void writeData(const File& file, double id, const Plan& plan) {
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
    if (plan.element == Element::None) {  // text items, copied as they are
        const size_t itemSize = static_cast<size_t>(plan.array.itemsize());
        writeInBlocks(file, id, base, shape, strides, plan.dims, itemSize, 1,
                      [itemSize](char* out, const char* in) { std::memcpy(out, in, itemSize); });
        return;
    }
    withElementType(plan.element, [&](auto tag) {
        using T = typename decltype(tag)::type;
        using U = typename Stored<T>::type;
        writeInBlocks(file, id, base, shape, strides, plan.dims, sizeof(U), sizeof(U), [](char* out, const char* in) {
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
}

// An upper bound of the disk space a node takes: its data as stored, and the HDF5 structure of a
// node (measured at 400 to 750 bytes, with the link index of a large group), and as much again for
// the record of a widened type.
uint64_t spaceBound(const Plan& plan) {
    constexpr uint64_t kNodeStructure = 1024;
    uint64_t bytes = kNodeStructure * (plan.original ? 2 : 1);
    if (plan.kind == Kind::Bytes) {
        bytes += plan.bytes.size();
    } else if (plan.kind == Kind::Direct || plan.kind == Kind::Blocks) {
        uint64_t items = 1;
        for (cgsize_t extent : plan.dims) items *= static_cast<uint64_t>(extent);
        const char width = plan.cgnsType[1];  // "I4", "R8", "C1", ...
        bytes += items * static_cast<uint64_t>(width >= '1' && width <= '8' ? width - '0' : 8);
    }
    return bytes;
}

// Space is reserved ahead for this many nodes at a time (or 64 MiB of them), plus room for the
// growth of the file's own structure (the link tables of large groups).
constexpr size_t kReservedNodes = 1024;
constexpr uint64_t kReservedBatchBytes = uint64_t(64) << 20;
constexpr uint64_t kFileStructure = uint64_t(16) << 10;

void writePlans(File& file, const std::vector<Plan>& plans) {
    const double root = file.rootId();
    std::vector<NodeId> open;  // the ids of the current node's ancestors, top-level first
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
        while (open.size() > plan.depth) open.pop_back();
        const double parent = open.empty() ? root : open.back().get();
        double id = 0;
        switch (plan.kind) {
            case Kind::Empty:
                id = file.newNode(parent, plan.name, plan.label, "MT", {}, nullptr);
                break;
            case Kind::Bytes:
                id = file.newNode(parent, plan.name, plan.label, plan.cgnsType, plan.dims, plan.bytes.data());
                break;
            case Kind::Direct:
                id = file.newNode(parent, plan.name, plan.label, plan.cgnsType, plan.dims, plan.array.data());
                break;
            case Kind::Blocks: {
                id = file.createNode(parent, plan.name);
                NodeId guard(file, id);
                file.setLabel(id, plan.label);
                file.setDimensions(id, plan.cgnsType, plan.dims);
                writeData(file, id, plan);
                open.push_back(std::move(guard));
                break;
            }
            case Kind::Link:
                id = file.createLink(parent, plan.name, plan.bytes, plan.linkPath);
                break;
        }
        if (plan.kind != Kind::Blocks) open.emplace_back(file, id);
        if (plan.original) {
            const std::string word = plan.original;
            const NodeId child(file, file.newNode(id, kOriginalName, kOriginalLabel, "C1",
                                                  {static_cast<cgsize_t>(word.size())}, word.data()));
        }
    }
}

// ================================================================================== read

// Text read from C1, or an array, before the recorded original type is applied.
struct Loaded {
    bool present = false;
    bool isText = false;  // one-dimensional C1
    std::string text;
    py::array array;
    std::string cgnsType;
};

class Reader {
public:
    Reader(const File& file, uint64_t fileSize) : _file(file), _fileSize(fileSize) {
        // An HDF5 node takes a few hundred bytes at least; 32 leaves a wide margin.
        _nodeBudget = fileSize / 32 + 1024;
        // Deflate, the only compression CGNS offers, shrinks data at most about 1032 times.
        const uint64_t limit = std::numeric_limits<uint64_t>::max() / 2048;
        _dataLimit = (std::min(fileSize, limit)) * 1100 + (uint64_t(64) << 20);
    }

    // The top-level nodes below the file's root.
    struct Child {
        NodeId id;
        std::string name;
    };

    // The children of a node, with their names; refuses counts that disagree and duplicate names.
    std::vector<Child> children(double parent) {
        const int count = _file.childCount(parent);
        if (count < 0) throw CgnsError("the library reports a negative child count");
        if (static_cast<uint64_t>(count) > _nodeBudget - std::min(_nodes, _nodeBudget)) countNodes(static_cast<uint64_t>(count));
        std::vector<double> ids = _file.childIds(parent, count);
        std::vector<Child> result;
        result.reserve(ids.size());
        for (double id : ids) result.push_back({NodeId(_file, id), {}});
        if (ids.size() != static_cast<size_t>(count))
            throw CgnsError("the file is damaged: its child count is " + std::to_string(count) + " but " +
                            std::to_string(ids.size()) + " children were found");
        std::unordered_set<std::string> names;
        for (Child& child : result) {
            child.name = _file.name(child.id.get());
            if (!names.insert(child.name).second)
                throw CgnsError("the file is damaged: two children are named " + quoted(child.name));
        }
        return result;
    }

    // Reads the subtrees of `children` below `parent`, depth-first without recursion.
    void readInto(const std::shared_ptr<Node>& parent, const std::string& parentPath, std::vector<Child> top) {
        struct Frame {
            std::shared_ptr<Node> node;
            std::string path;
            std::vector<Child> children;
            size_t next = 0;
        };
        std::vector<Frame> stack;
        stack.push_back({parent, parentPath, std::move(top), 0});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.children.size()) {
                stack.pop_back();
                continue;
            }
            Child& child = frame.children[frame.next++];
            const std::string path = (frame.path == "/" ? "" : frame.path) + "/" + child.name;
            std::vector<Child> grandChildren;
            std::shared_ptr<Node> node = readNode(child.id.get(), child.name, path, grandChildren);
            node->attachTo(frame.node);
            if (!grandChildren.empty()) stack.push_back({node, path, std::move(grandChildren), 0});
        }
    }

    std::shared_ptr<Node> readSubtree(Child top) {
        const std::string path = "/" + top.name;
        std::vector<Child> children;
        std::shared_ptr<Node> node = readNode(top.id.get(), top.name, path, children);
        readInto(node, path, std::move(children));
        return node;
    }

private:
    void countNodes(uint64_t count) {
        _nodes += count;
        if (_nodes > _nodeBudget)
            throw CgnsError("the file is damaged: more nodes than " +
                            std::to_string(_fileSize) + " bytes can hold (its groups may form a loop)");
    }

    std::shared_ptr<Node> readNode(double id, const std::string& name, const std::string& path,
                                   std::vector<Child>& children) {
        try {
            countNodes(1);
            if (_file.linkLength(id) > 0) return readLink(id, name);
            auto node = std::make_shared<Node>(name, _file.label(id));
            Loaded data = readData(id);
            children = this->children(id);
            applyOriginal(data, children);
            if (data.present) {
                if (data.isText)
                    node->setData(Array(data.text));
                else
                    node->setData(Array(data.array));
            }
            return node;
        } catch (const CgnsError& error) {
            throw CgnsError("node " + quoted(path) + ": " + error.what());
        }
    }

    std::shared_ptr<Node> readLink(double id, const std::string& name) const {
        const auto [file, target] = _file.link(id);
        const size_t itemSize = std::max<size_t>({file.size(), target.size(), 1});
        py::array pair(py::dtype("S" + std::to_string(itemSize)), std::vector<py::ssize_t>{2});
        char* data = static_cast<char*>(pair.mutable_data());
        std::memset(data, 0, 2 * itemSize);
        std::memcpy(data, file.data(), file.size());
        std::memcpy(data + itemSize, target.data(), target.size());
        auto node = std::make_shared<Node>(name, kLinkLabel);
        node->setData(Array(pair));
        return node;
    }

    // Dimensions checked against what the file can hold, before anything is allocated.
    std::vector<py::ssize_t> checkedShape(const std::vector<cgsize_t>& dims, size_t itemSize, const std::string& what) const {
        if (dims.empty()) throw CgnsError(what + " without dimensions");
        uint64_t bytes = itemSize;
        std::vector<py::ssize_t> shape;
        for (cgsize_t extent : dims) {
            if (extent < 1) throw CgnsError(what + " with the dimension " + std::to_string(extent));
            if (bytes > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(extent))
                throw CgnsError(what + " whose size overflows");
            bytes *= static_cast<uint64_t>(extent);
            shape.push_back(static_cast<py::ssize_t>(extent));
        }
        if (bytes > _dataLimit || bytes > static_cast<uint64_t>(std::numeric_limits<py::ssize_t>::max()))
            throw CgnsError(what + " of " + std::to_string(bytes) + " bytes: the file is damaged, a file of " +
                            std::to_string(_fileSize) + " bytes cannot hold that much");
        return shape;
    }

    Loaded readData(double id) const {
        Loaded loaded;
        loaded.cgnsType = _file.dataType(id);
        const std::string& type = loaded.cgnsType;
        if (type == "MT") return loaded;
        if (type != "C1" && !withCgnsType(type, [](auto) {}))
            throw CgnsError("the data type " + quoted(type) + " is not one this reader knows");
        const std::vector<cgsize_t> dims = _file.dimensions(id);
        const std::string what = "data of type " + type;
        if (type == "C1") {
            const std::vector<py::ssize_t> shape = checkedShape(dims, 1, what);
            loaded.present = true;
            if (shape.size() == 1) {
                loaded.isText = true;
                loaded.text.resize(static_cast<size_t>(shape[0]));
                _file.readAll(id, "C1", loaded.text.data());
                return loaded;
            }
            const py::ssize_t itemSize = shape[0];
            std::vector<py::ssize_t> itemShape(shape.begin() + 1, shape.end());
            py::array array(py::dtype("S" + std::to_string(itemSize)), itemShape, fortranStrides(itemShape, itemSize));
            _file.readAll(id, "C1", array.mutable_data());
            loaded.array = std::move(array);
            return loaded;
        }
        withCgnsType(type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const std::vector<py::ssize_t> shape = checkedShape(dims, sizeof(T), what);
            py::array_t<T> array(shape, fortranStrides(shape, sizeof(T)));
            _file.readAll(id, type.c_str(), array.mutable_data());
            loaded.array = std::move(array);
            loaded.present = true;
        });
        return loaded;
    }

    // Narrows widened integers back when the recorded type is consistent and every value fits.
    template <typename T>
    static bool narrow(Loaded& data) {
        py::array_t<int32_t> wide = py::reinterpret_borrow<py::array_t<int32_t>>(data.array);
        const size_t count = static_cast<size_t>(wide.size());
        const int32_t* in = wide.data();
        for (size_t k = 0; k < count; ++k) {
            if constexpr (std::is_same_v<T, bool>) {
                if (in[k] != 0 && in[k] != 1) return false;
            } else if (in[k] < std::numeric_limits<T>::min() || in[k] > std::numeric_limits<T>::max()) {
                return false;
            }
        }
        std::vector<py::ssize_t> shape(wide.shape(), wide.shape() + wide.ndim());
        py::array_t<T> result(shape, fortranStrides(shape, sizeof(T)));
        T* out = result.mutable_data();
        for (size_t k = 0; k < count; ++k) out[k] = static_cast<T>(in[k]);
        data.array = std::move(result);
        return true;
    }

    static bool restoreUnicode(Loaded& data) {
        try {
            if (data.isText) {
                std::string text = data.text;
                while (!text.empty() && text.back() == '\0') text.pop_back();
                data.array = arrayfactory::arrayFromUnicodeString(text).pyArray();
                data.isText = false;
                return true;
            }
            py::module_ numpy = py::module_::import("numpy");
            py::object strings = py::hasattr(numpy, "strings") ? numpy.attr("strings") : numpy.attr("char");
            data.array = strings.attr("decode")(data.array, "utf-8").cast<py::array>();
            return true;
        } catch (const py::error_already_set&) {
            return false;
        } catch (const std::invalid_argument&) {
            return false;
        }
    }

    // Applies and removes the child recording a widened type, when it is one of ours and consistent.
    void applyOriginal(Loaded& data, std::vector<Child>& children) const {
        auto it = std::find_if(children.begin(), children.end(),
                               [](const Child& child) { return child.name == kOriginalName; });
        if (it == children.end() || !data.present) return;
        const double id = it->id.get();
        if (_file.linkLength(id) != 0 || _file.label(id) != kOriginalLabel || _file.dataType(id) != "C1" ||
            _file.childCount(id) != 0)
            return;
        const std::vector<cgsize_t> dims = _file.dimensions(id);
        if (dims.size() != 1 || dims[0] < 1 || dims[0] > 16) return;
        std::string word(static_cast<size_t>(dims[0]), '\0');
        _file.readAll(id, "C1", word.data());
        bool applied = false;
        if (data.cgnsType == "I4") {
            if (word == "bool") applied = narrow<bool>(data);
            else if (word == "int8") applied = narrow<int8_t>(data);
            else if (word == "int16") applied = narrow<int16_t>(data);
            else if (word == "uint8") applied = narrow<uint8_t>(data);
            else if (word == "uint16") applied = narrow<uint16_t>(data);
        } else if (data.cgnsType == "C1" && word == kUnicodeWord) {
            applied = restoreUnicode(data);
        }
        if (applied) children.erase(it);
    }

    const File& _file;
    uint64_t _fileSize;
    uint64_t _nodeBudget;
    uint64_t _dataLimit;
    uint64_t _nodes = 0;
};

std::string lastComponent(const std::string& filename) {
    std::string name = filename;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The CGNS library reads any file that does not begin with HDF5's signature with its ADF reader,
// whatever the file holds. That reader keeps state from file to file and stops the whole process on
// a failed assertion for some damaged input; it cannot read data either (cgio_read_all_data_type
// reads HDF5 only, so no ADF file could be read whole). Only regular files that begin with HDF5's
// signature reach the library; anything else is refused here, saying what it is.
void refuseAllButHdf5(const std::string& filename, const struct stat& info, const std::string& prefix) {
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(prefix + "it is not a regular file");
    if (info.st_size == 0) throw std::runtime_error(prefix + "the file is empty");
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw std::runtime_error(prefix + "cannot open it: " + systemMessage(error));
    }
    char head[32] = {0};
    const ssize_t count = pread(fd, head, sizeof head, 0);
    ::close(fd);
    static const char kHdf5Signature[] = "\211HDF\r\n\032\n";
    if (count >= 8 && std::memcmp(head, kHdf5Signature, 8) == 0) return;
    if (count >= 24 && std::memcmp(head + 4, "ADF Database Version", 20) == 0)
        throw std::runtime_error(prefix + "it is a CGNS file in the ADF format, which this reader does not read "
                                 "(adf2hdf converts it to HDF5)");
    throw std::runtime_error(prefix + "not a CGNS file in HDF5: it does not begin with HDF5's signature");
}

// The system would take a name with a NUL as the name before it: another file.
void refuseNul(const std::string& filename, const char* verb) {
    if (filename.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string("cannot ") + verb + " CGNS file " + quoted(filename) +
                                    ": the file name contains a NUL character");
}

}  // namespace

namespace io {

void write_node(const std::string& filename, std::shared_ptr<Node> node) {
    refuseNul(filename, "write");
    if (!node) throw std::invalid_argument("cannot write CGNS file " + quoted(filename) + ": no node given");
    if (filename.empty()) throw std::invalid_argument("cannot write CGNS file: the file name is empty");
    const std::vector<Plan> plans = Planner(filename).plan(node);
    try {
        file_replacement::Replacement replacement(filename);
        try {
            File file = File::create(replacement.temporary());
            replacement.takeOver();
            writePlans(file, plans);
            file.close();
            if (node->type() != kTreeLabel)
                cgns_file::writeRootAttribute(replacement.temporary(), kTopNodeAttribute, node->name());
        } catch (const CgnsError& error) {
            throw std::runtime_error("cannot write CGNS file " + quoted(filename) + ": " + error.what());
        }
        replacement.commit();
    } catch (const file_replacement::Error& error) {
        throw FileError("cannot write CGNS file " + quoted(filename) + ": " + error.what(), error.code(), error.path());
    }
}

FileError::FileError(const std::string& message, int error, std::string path)
    : std::runtime_error(message), _error(error), _path(std::move(path)) {}

FileError::~FileError() = default;

std::shared_ptr<Node> read(const std::string& filename) {
    refuseNul(filename, "read");
    const std::string prefix = "cannot read CGNS file " + quoted(filename) + ": ";
    if (filename.empty()) throw std::invalid_argument("cannot read CGNS file: the file name is empty");
    struct stat info {};
    const bool exists = stat(filename.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw std::runtime_error(prefix + "it is a folder, not a file");
    if (exists) refuseAllButHdf5(filename, info, prefix);
    const cgns_file::Hdf5Look look = exists ? cgns_file::lookIntoHdf5(filename, kTopNodeAttribute)
                                            : cgns_file::Hdf5Look{};
    if (!look.damage.empty()) throw std::runtime_error(prefix + "the file is damaged: " + look.damage);
    const bool ours = look.hasAttribute;
    const std::string& topNode = look.attribute;
    std::optional<File> file;
    try {
        file.emplace(File::openForReading(filename));
    } catch (const CgnsError& error) {
        const std::string hint = exists && info.st_size == 0 ? " (the file is empty)" : "";
        throw std::runtime_error(prefix + error.what() + hint);
    }
    try {
        Reader reader(*file, static_cast<uint64_t>(info.st_size));
        const double root = file->rootId();
        std::vector<Reader::Child> top;
        try {
            top = reader.children(root);
        } catch (const CgnsError& error) {
            throw CgnsError("node \"/\": " + std::string(error.what()));
        }
        std::shared_ptr<Node> result;
        if (ours && top.size() == 2 && (top[0].name == kVersionName || top[1].name == kVersionName)) {
            Reader::Child& written = top[0].name == kVersionName ? top[1] : top[0];
            const Reader::Child& version = top[0].name == kVersionName ? top[0] : top[1];
            if (written.name == topNode && file->label(version.id.get()) == kVersionLabel)
                result = reader.readSubtree(std::move(written));
        }
        if (!result) {
            result = std::make_shared<Node>(lastComponent(filename), kTreeLabel);
            reader.readInto(result, "/", std::move(top));
        }
        file->close();
        return result;
    } catch (const CgnsError& error) {
        throw std::runtime_error(prefix + error.what());
    }
}

}  // namespace io
