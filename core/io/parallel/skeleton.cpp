/*
 * Turns a tree into one string of bytes on the sending rank and builds it again from them on the
 * others. encode walks the nodes depth first, each parent before its children, and decode reads
 * the same fields in the same order, so a change to one side needs the same change on the other.
 * Nothing in the bytes names a field; only the order, the lengths and the flags tell what comes
 * next. Data arrays and dtypes are numbered as they first appear, and both sides count alike, so a
 * repeated one goes as its number. Large arrays are put in a separate list, in the same order on
 * both sides, for the caller to transfer after the bytes.
 */
#include "io/parallel/skeleton.h"

#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "array.h"
#include "io/arrays.h"
#include "io/format/data_types.h"

namespace core::io::parallel {

namespace py = pybind11;

namespace {

// Arrays of more bytes than this travel apart from the tree's bytes.
constexpr uint64_t kApartBytes = uint64_t(64) << 10;

// What a node holds, in the low bits of its flags; a link in the next one.
enum DataKind : uint8_t { kNone = 0, kArray = 1, kSharedArray = 2, kOnDisk = 3, kBlock = 4 };
// The kind is a value from 0 to 4 and the link a bit of its own, so a linked node with an array
// has flags 9: 9 & 7 gives kArray and 9 & 8 the link.
constexpr uint8_t kKindBits = 7;
constexpr uint8_t kLinked = 8;

// Appends values without padding or tags. Numbers are eight bytes in the machine's own byte order,
// so sender and receiver must share it; texts and lists start with their length.
class Out {
public:
    void byte(uint8_t value) { bytes.push_back(static_cast<char>(value)); }
    void number(uint64_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void text(const std::string& value) {
        number(value.size());
        bytes += value;
    }
    void numbers(const std::vector<uint64_t>& values) {
        number(values.size());
        for (uint64_t value : values) number(value);
    }
    // The order of the fields is the one In::stamp reads. Signed times pass through uint64_t and
    // are cast back there, which keeps negative values.
    void stamp(const DataOnDisk::Stamp& stamp) {
        for (uint64_t value : {stamp.device, stamp.inode, stamp.size, static_cast<uint64_t>(stamp.modifiedSeconds),
                               static_cast<uint64_t>(stamp.modifiedNanoseconds),
                               static_cast<uint64_t>(stamp.changedSeconds),
                               static_cast<uint64_t>(stamp.changedNanoseconds)})
            number(value);
    }
    std::string bytes;
};

// The bytes rank 0 sent, read in the order written; running past their end is a fault of ours.
class In {
public:
    // Keeps a reference, so the string must outlive this reader and the pointers that take
    // returns.
    explicit In(const std::string& bytes) : _bytes(bytes) {}
    const char* take(uint64_t size) {
        // Comparing with what is left, rather than adding size to the position, can't overflow, as
        // the position never passes the end.
        if (size > _bytes.size() - _at) throw std::logic_error("the tree sent by rank 0 is cut short");
        const char* at = _bytes.data() + _at;
        _at += size;
        return at;
    }
    uint8_t byte() { return static_cast<uint8_t>(*take(1)); }
    uint64_t number() {
        uint64_t value;
        // Numbers follow texts of any length and may lie at unaligned addresses, so they are
        // copied out rather than read in place.
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    std::string text() {
        const uint64_t size = number();
        return std::string(take(size), size);
    }
    std::vector<uint64_t> numbers() {
        std::vector<uint64_t> values(number());
        for (uint64_t& value : values) value = number();
        return values;
    }
    DataOnDisk::Stamp stamp() {
        DataOnDisk::Stamp stamp;
        stamp.device = number();
        stamp.inode = number();
        stamp.size = number();
        stamp.modifiedSeconds = static_cast<int64_t>(number());
        stamp.modifiedNanoseconds = static_cast<int64_t>(number());
        stamp.changedSeconds = static_cast<int64_t>(number());
        stamp.changedNanoseconds = static_cast<int64_t>(number());
        return stamp;
    }

private:
    const std::string& _bytes;
    size_t _at = 0;
};

// Arrays as dtype, shape and items in Fortran order. A dtype goes once, as numpy names it (with the mark of
// B1, arrays.h), then by its number.
class ArraysOut {
public:
    ArraysOut(Out& out, std::vector<py::array>& apart) : _out(out), _apart(apart) {}

    // Writes the dtype, the number of dimensions, the extents and a byte telling where the items
    // are, then the items themselves if they are small.
    void array(py::array array) {
        if (array.dtype().kind() == 'O' || array.dtype().kind() == 'V')
            throw std::logic_error("an array of Python objects or records in a tree read from a file");
        // The reader makes Fortran-ordered arrays; another order would come as a Fortran copy.
        if (!(array.flags() & py::array::f_style))
            array = py::module_::import("numpy").attr("asfortranarray")(array).cast<py::array>();
        dtype(array.dtype());
        _out.number(static_cast<uint64_t>(array.ndim()));
        for (py::ssize_t d = 0; d < array.ndim(); ++d) _out.number(static_cast<uint64_t>(array.shape(d)));
        const auto bytes = static_cast<uint64_t>(array.nbytes());
        // 64 by 128 doubles are 65,536 bytes and still go within the message; 100 by 100 doubles,
        // 80,000 bytes, go apart. The list holds a reference that keeps the array alive until it
        // is sent.
        if (bytes > kApartBytes) {
            _out.byte(1);
            _apart.push_back(std::move(array));
            return;
        }
        _out.byte(0);
        _out.bytes.append(static_cast<const char*>(array.data()), bytes);
    }

private:
    // Dtypes are recognised by the address of their Python object, so two equal ones that are
    // distinct objects simply go as two.
    void dtype(const py::dtype& dtype) {
        const auto known = _dtypes.find(dtype.ptr());
        if (known != _dtypes.end()) return _out.number(known->second);
        // A new dtype gets the next number, which equals the count the reader has so far: that is
        // how the reader knows that a name and a mark follow.
        _out.number(_dtypes.size());
        _dtypes.emplace(dtype.ptr(), _dtypes.size());
        _out.text(py::str(dtype.attr("str")).cast<std::string>());
        _out.byte(arrays::markedType(dtype) == "B1");
        _kept.push_back(dtype);  // its address names it until the end
    }

    Out& _out;
    std::vector<py::array>& _apart;
    std::unordered_map<PyObject*, uint64_t> _dtypes;
    std::vector<py::dtype> _kept;
};

class ArraysIn {
public:
    ArraysIn(In& in, std::vector<py::array>& apart) : _in(in), _apart(apart) {}

    py::array array() {
        const py::dtype type = dtype();
        std::vector<py::ssize_t> shape(_in.number());
        // Extents are read before the array is made, as its strides depend on all of them; Fortran
        // strides make the items' order in memory that of the bytes sent.
        for (py::ssize_t& extent : shape) extent = static_cast<py::ssize_t>(_in.number());
        py::array array(type, shape, arrays::fortranStrides(shape, static_cast<py::ssize_t>(type.itemsize())));
        const bool apart = _in.byte();
        if (apart)
            _apart.push_back(array);
        else if (array.nbytes())
            std::memcpy(array.mutable_data(), _in.take(static_cast<uint64_t>(array.nbytes())),
                        static_cast<size_t>(array.nbytes()));
        return array;
    }

private:
    py::dtype dtype() {
        const uint64_t index = _in.number();
        // A number below the count is a dtype met before; the next one up introduces a new dtype.
        if (index < _dtypes.size()) return _dtypes[index];
        const std::string name = _in.text();
        const bool marked = _in.byte();
        _dtypes.push_back(marked ? arrays::dtypeOf(*format::dataType("B1")) : py::dtype(name));
        return _dtypes.back();
    }

    In& _in;
    std::vector<py::array>& _apart;
    std::vector<py::dtype> _dtypes;
};

}  // namespace

// The first byte is 0 for a failure, with nothing of the tree after it, and 1 for a tree: first
// the sites, then the nodes.
std::string encode(SentTree& tree, std::vector<py::array>& apart) {
    Out out;
    if (tree.failure) {
        out.byte(0);
        out.byte(static_cast<uint8_t>(tree.failure.kind));
        // Widened through int64_t, so that a negative value keeps its sign when decode casts it
        // back.
        out.number(static_cast<uint64_t>(static_cast<int64_t>(tree.failure.error)));
        out.text(tree.failure.message);
        out.text(tree.failure.filename);
        return std::move(out.bytes);
    }
    out.byte(1);
    out.number(tree.sites.size());
    // A site's data, and the nodes that links lead to it from, by the array the read gave them.
    std::unordered_map<PyObject*, uint64_t> siteOf;
    for (size_t k = 0; k < tree.sites.size(); ++k) {
        const BlockSite& site = tree.sites[k];
        out.text(site.path);
        out.text(site.file);
        out.text(site.pathInFile);
        out.stamp(site.stamp);
        out.number(site.type);
        out.number(site.widened);
        out.numbers(site.dims);
        if (const auto* array = dynamic_cast<const Array*>(&site.node->data())) siteOf[array->pyArray().ptr()] = k;
    }
    tree.blockNodes.assign(tree.sites.size(), {});
    ArraysOut arrays(out, apart);
    std::unordered_map<PyObject*, uint64_t> sent;  // the arrays sent, by their numbers
    // Points at the shared pointers inside the tree instead of copying them, so no node's children
    // may change during the walk. The reference taken from the top stays good after the pop for
    // the same reason.
    std::vector<const std::shared_ptr<Node>*> stack{&tree.root};
    while (!stack.empty()) {
        const std::shared_ptr<Node>& node = *stack.back();
        stack.pop_back();
        out.text(node->name());
        out.text(node->type());
        const std::optional<NodeLink> link = node->link();
        uint8_t flags = link ? kLinked : 0;
        const Data& data = node->data();
        const auto* array = dynamic_cast<const Array*>(&data);
        const auto* onDisk = dynamic_cast<const DataOnDisk*>(&data);
        PyObject* object = array && array->pyArray() ? array->pyArray().ptr() : nullptr;
        auto site = object ? siteOf.find(object) : siteOf.end();
        auto earlier = object ? sent.find(object) : sent.end();
        // Sites are looked up first: the array of a block's node never goes into the message, only
        // the number of its site, for every node that shares the array.
        if (site != siteOf.end()) flags |= kBlock;
        else if (earlier != sent.end()) flags |= kSharedArray;
        else if (object) flags |= kArray;
        else if (onDisk) flags |= kOnDisk;
        out.byte(flags);
        if (link) {
            out.text(link->file);
            out.text(link->path);
            out.text(link->folder);
        }
        switch (flags & kKindBits) {
            case kBlock:
                out.number(site->second);
                tree.blockNodes[site->second].push_back(node);
                break;
            case kSharedArray:
                out.number(earlier->second);
                break;
            case kArray:
                // Numbers count from 0 in the order the arrays are first met, as decode's received
                // list does. The key is the array the node holds, not the Fortran copy that may be
                // sent for it.
                sent.emplace(object, sent.size());
                arrays.array(array->pyArray());
                break;
            case kOnDisk:
                out.text(onDisk->file());
                out.text(onDisk->path());
                out.text(onDisk->cgnsType());
                out.numbers(onDisk->shape());
                out.stamp(onDisk->stamp());
                break;
            default:
                break;
        }
        const auto& children = node->children();
        out.number(children.size());
        // Pushed last to first, so the first child is popped next and its whole subtree is written
        // before the second child.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
    }
    return std::move(out.bytes);
}

// Rebuilds the nodes in the order they were written. Sites keep a null node here, and the nodes of
// blocks are listed in blockNodes without data.
SentTree decode(const std::string& bytes, std::vector<py::array>& apart) {
    In in(bytes);
    SentTree tree;
    if (!in.byte()) {
        tree.failure.kind = static_cast<ErrorKind>(in.byte());
        tree.failure.error = static_cast<int>(static_cast<int64_t>(in.number()));
        tree.failure.message = in.text();
        tree.failure.filename = in.text();
        return tree;
    }
    tree.sites.resize(in.number());
    // The fields are read one statement at a time, in encode's order.
    for (BlockSite& site : tree.sites) {
        site.path = in.text();
        site.file = in.text();
        site.pathInFile = in.text();
        site.stamp = in.stamp();
        site.type = in.number();
        site.widened = in.number();
        site.dims = in.numbers();
    }
    tree.blockNodes.resize(tree.sites.size());
    ArraysIn arrays(in, apart);
    std::vector<py::array> received;  // the arrays sent, by their numbers
    // A node whose children are still being read, with the number yet to come.
    struct Open {
        std::shared_ptr<Node> node;
        uint64_t childrenLeft;
    };
    std::vector<Open> stack;
    do {
        const std::string name = in.text();
        const std::string label = in.text();
        auto node = std::make_shared<Node>(name, label);
        const uint8_t flags = in.byte();
        if (flags & kLinked) {
            // Read into variables first, as C++ leaves the order in which arguments are evaluated
            // open; the call itself then holds a single read. The data on disk below is read the
            // same way.
            const std::string file = in.text();
            const std::string path = in.text();
            node->setLink(file, path, in.text());
        }
        switch (flags & kKindBits) {
            case kBlock: {
                const uint64_t site = in.number();
                if (site >= tree.blockNodes.size()) throw std::logic_error("a block of no site in the tree sent");
                tree.blockNodes[site].push_back(node);
                break;
            }
            case kSharedArray: {
                const uint64_t index = in.number();
                if (index >= received.size()) throw std::logic_error("an array not sent in the tree sent");
                node->setData(Array(received[index]));
                break;
            }
            case kArray:
                // Listed before later nodes are read, so that a kSharedArray number always refers
                // to an array already received.
                received.push_back(arrays.array());
                node->setData(Array(received.back()));
                break;
            case kOnDisk: {
                std::string file = in.text();
                std::string path = in.text();
                std::string cgnsType = in.text();
                std::vector<uint64_t> shape = in.numbers();
                node->setData(DataOnDisk(std::move(file), std::move(path), std::move(cgnsType), std::move(shape),
                                         in.stamp()));
                break;
            }
            default:
                break;
        }
        const uint64_t children = in.number();
        // The first node read has no open parent and is the root; each later one belongs to the
        // node on top of the stack.
        if (stack.empty()) {
            tree.root = node;
        } else {
            node->attachTo(stack.back().node);
            --stack.back().childrenLeft;
        }
        // For a root with children A and B, where A has a child X: the root opens with 2, A lowers
        // it to 1 and opens with 1, X brings A to 0 and A is closed, then B brings the root to 0,
        // which empties the stack and ends the loop. A node without children is never opened.
        if (children) stack.push_back({node, children});
        while (!stack.empty() && stack.back().childrenLeft == 0) stack.pop_back();
    } while (!stack.empty());
    return tree;
}

}  // namespace core::io::parallel
