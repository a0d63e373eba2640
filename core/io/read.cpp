#include "io/read.h"

#include <pybind11/numpy.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "array.h"
#include "data_on_disk.h"
#include "arrayfactory.h"
#include "array/array_internal.h"
#include "io/format/layout.h"
#include "io/hdf5/handles.h"
#include "io/hdf5/lock.h"
#include "io/progress.h"
#include "io.h"
#include "io/arrays.h"
#include "io/errors.h"
#include "io/format/names.h"
#include "io/paths.h"
#include "quoted.h"

namespace core::io::reading {

namespace py = pybind11;
using namespace format;

namespace {

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}


// A node's path, one part per level sharing its parent's: a deep tree's paths cost a part per
// node, and a path becomes text only when a message or a record needs it.
struct PathPart;
using PathRef = std::shared_ptr<const PathPart>;
struct SourceFile;

// A node's data as the walk reads it, without the GIL: it becomes a numpy array, shared by every
// node reached through links to the same group, once the file is read (giveArrays).
struct Pending {
    enum class Kind : uint8_t {
        Items,         // `buffer`, Fortran-ordered items of `element`
        Text,          // `text`: one-dimensional C1 of at least one character, NUL padding included
        UnicodeText,   // `text`: the UTF-8 of a unicode text, its padding dropped
        UnicodeItems,  // `buffer`: C1 (k, s...), the UTF-8 items of k bytes of a unicode array of shape s
        Held,          // `held`: the numpy array the ranks of an MPI job read together
    };
    Kind kind = Kind::Items;
    const format::DataType* type = nullptr;  // as stored in the file
    format::Element element{};               // of the items: the stored type's, or the one narrowed to
    std::vector<uint64_t> dims;
    arrays::Buffer buffer;
    std::string text;
    HeldObject held;
    // Data larger than a block is read once the walk is over (readLater): its node, file and group.
    PathRef path;
    SourceFile* file = nullptr;
    haddr_t group = HADDR_UNDEF;
    py::object made;  // the numpy array, once made (the GIL held)
};

struct PathPart {
    std::string text;  // a name, or a whole path from the root ("/" for the root itself)
    std::shared_ptr<const PathPart> parent;
};

PathRef rootPath(const std::string& path) { return std::make_shared<const PathPart>(PathPart{path, nullptr}); }
PathRef childOf(const PathRef& parent, const std::string& name) {
    return std::make_shared<const PathPart>(PathPart{name, parent});
}
std::string str(const PathRef& path) {
    std::vector<const PathPart*> parts;
    for (const PathPart* part = path.get(); part; part = part->parent.get()) parts.push_back(part);
    std::string text = parts.back()->text;  // the root part: a whole path
    if (text == "/" && parts.size() > 1) text.clear();
    for (auto it = std::next(parts.rbegin()); it != parts.rend(); ++it) {
        text += '/';
        text += (*it)->text;
    }
    return text;
}

// A file the read has open: the file read, or one a link leads to.
struct SourceFile {
    hdf5::Handle handle;
    std::string name;    // as the link (or the caller) gave it
    std::string folder;  // where its relative links start from
    std::string key;     // its canonical path
    DataOnDisk::Stamp stamp;
    hdf5::Handle root;     // its root group without a name, once needed
};

// The links followed to reach a node, innermost first: a link met again closes a cycle.
struct LinkChain {
    std::string key;  // target file's canonical path and target path
    std::shared_ptr<const LinkChain> outer;
};

std::string describe(const format::LinkTarget& target) {
    return "the link to " + quoted(target.path) + (target.file.empty() ? std::string(" within the file") : " in " + quoted(target.file));
}

// Whether an item of I4 is a value of the element type T that was widened into it.
template <typename T>
bool fits(int32_t value) {
    if constexpr (std::is_same_v<T, bool>) return value == 0 || value == 1;
    else if constexpr (std::is_floating_point_v<T>) return false;  // never widened into I4
    else if constexpr (std::is_unsigned_v<T>)
        return value >= 0 && static_cast<uint64_t>(value) <= std::numeric_limits<T>::max();
    else return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
}

// The `count` items of I4 `in` as values of T in `out`, when every one fits; false, `out` unwritten,
// when one does not.
template <typename T>
bool narrowInto(const int32_t* in, uint64_t count, T* out) {
    for (uint64_t k = 0; k < count; ++k)
        if (!fits<T>(in[k])) return false;
    for (uint64_t k = 0; k < count; ++k) out[k] = static_cast<T>(in[k]);
    return true;
}

class Reader {
public:
    Reader(const ReadOptions& options, Progress& progress, std::vector<LinkRecord>* links = nullptr)
        : _options(options), _hooks(options.hooks ? options.hooks : &_alone), _links(links), _progress(progress) {}

    // A file opened for this read widens what the read may hold: the budgets are those of the
    // files' sizes together.
    void addFile(uint64_t size) {
        _fileSize += size;
        // An HDF5 node takes a few hundred bytes at least; 32 leaves a wide margin.
        _nodeBudget += size / 32 + 1024;
    }

    // The children of an open group, checked against the count its header declares.
    format::Listing listChildren(hid_t group, const PathRef& path) {
        format::Listing listing;
        try {
            listing = format::list(group);
        } catch (const hdf5::Error& error) {
            throw FileError("HDF5 cannot list the group " + quoted(str(path)) + ": " + error.what());
        }
        countNodes(listing.children.size());
        if (listing.found != listing.declared)
            throw FileError("the group " + quoted(str(path)) + " counts " + std::to_string(listing.declared) +
                            " links but holds " + std::to_string(listing.found));
        if (listing.otherLinks > 0)
            throw FileError("the file is damaged: its child count is " +
                            std::to_string(listing.children.size() + listing.otherLinks) + " but " +
                            std::to_string(listing.children.size()) + " children were found");
        return listing;
    }

    // Reads the subtrees of the children of `parent` (an open group) into `node`, depth-first
    // without recursion.
    struct Frame {
        std::shared_ptr<Node> node;
        hdf5::Handle group;
        PathRef path;
        std::vector<std::string> children;
        size_t next = 0;
        SourceFile* file = nullptr;
        std::shared_ptr<const LinkChain> chain;
        PathRef filePath;  // the group's path in its file (differs from `path` below a link)
        haddr_t address = HADDR_UNDEF;  // the group's object header in its file
    };

    // The groups of the frames on the stack, by file and header address: a group met again below
    // itself closes a loop, whatever reference count its (maybe damaged) header declares.
    using GroupKey = std::pair<const SourceFile*, haddr_t>;

    static H5O_info_t describeGroup(hid_t group, const PathRef& path) {
        H5O_info_t info;
        if (H5Oget_info2(group, &info, H5O_INFO_BASIC) < 0)
            throw FileError("HDF5 cannot describe the group " + quoted(str(path)) + ": " + hdf5::errorStack());
        return info;
    }

    void readInto(const std::shared_ptr<Node>& node, SourceFile& file, hdf5::Handle parent, const std::string& path,
                  std::vector<std::string> children) {
        std::vector<Frame> stack;
        stack.push_back({node, std::move(parent), rootPath(path), std::move(children), 0, &file, nullptr, rootPath(path)});
        stack.back().address = describeGroup(stack.back().group.get(), stack.back().path).addr;
        std::map<GroupKey, PathRef> onPath{{{&file, stack.back().address}, stack.back().path}};
        _progress.expect(0, stack.back().children.size());
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.children.size()) {
                onPath.erase({frame.file, frame.address});
                stack.pop_back();
                continue;
            }
            if (!frame.group.valid()) {
                frame.group = reopen(*frame.file, str(frame.filePath));
                if (!frame.group.valid())
                    throw FileError("node " + quoted(str(frame.path)) + ": HDF5 cannot open the group again: " +
                                    hdf5::errorStack());
            }
            const std::string& name = frame.children[frame.next++];
            Frame next{nullptr, {}, childOf(frame.path, name), {}, 0, frame.file, frame.chain, childOf(frame.filePath, name)};
            next.node = readNode(frame, name, next);
            next.node->attachTo(frame.node);
            _progress.expect(0, next.children.size());
            _progress.advance(0, 1);
            if (!next.children.empty()) {
                const auto [ancestor, added] = onPath.emplace(GroupKey{next.file, next.address}, next.path);
                if (!added)
                    throw FileError("the group " + quoted(str(next.path)) + " is its own ancestor " +
                                    quoted(str(ancestor->second)) + " again: its groups form a loop");
                stack.push_back(std::move(next));
                if (stack.size() > format::kOpenAncestors) stack[stack.size() - 1 - format::kOpenAncestors].group.reset();
            }
        }
    }

    // Reads the node `name` below the open group of `parent`; `node` receives its open group, its
    // children's names, and the file and link chain they are read in.
    std::shared_ptr<Node> readNode(const Frame& parent, const std::string& name, Frame& node) {
        const PathRef path = node.path;
        try {
            countNodes(1);
            node.group = openNodeGroup(parent.group.get(), name, path, parent.children, node.address);
            std::string type = text(node.group.get(), "type");
            text(node.group.get(), "name");
            std::optional<NodeLink> link;
            if (type == format::kLinkType) {
                const format::LinkTarget target = format::linkTarget(node.group.get());
                link = NodeLink{target.file, target.path, canonical(node.file->folder)};
                if (_links) _links->push_back({str(node.filePath), target.file, target.path});
                if (!_options.followLinks) {
                    auto result = std::make_shared<Node>(name, kLinkLabel);
                    result->setLink(link->file, link->path, link->folder);
                    return result;
                }
                type = follow(target, node);
            }
            const hid_t id = node.group.get();
            auto result = std::make_shared<Node>(name, text(id, "label"));
            if (link) result->setLink(link->file, link->path, link->folder);
            const format::Listing listing = listChildren(id, path);
            node.children = listing.children;
            const std::pair<const SourceFile*, haddr_t> group{node.file, node.address};
            auto shared = _shared.find(group);
            if (shared == _shared.end()) {
                SharedData made = readData(id, path, type, listing, node, result);
                made.recordApplied = applyOriginal(id, made, node.children);
                shared = _shared.emplace(group, std::move(made)).first;
            }
            const SharedData& read = shared->second;
            if (read.recordApplied)
                node.children.erase(std::find(node.children.begin(), node.children.end(), kOriginalName));
            if (read.onDisk)
                result->setData(*read.onDisk);
            else if (read.data)
                _given.push_back({result, read.data});
            return result;
        } catch (...) {
            rethrowWithin("node " + quoted(str(path)) + ": ", ErrorKind::Format);
        }
    }

    // Opens a node's group by its name in its open parent, refusing a group linked from elsewhere
    // too. A child that is no group (a dataset among the children) makes the declared children
    // more than the nodes found.
    hdf5::Handle openNodeGroup(hid_t parent, const std::string& name, const PathRef& path,
                             const std::vector<std::string>& siblings, haddr_t& address) {
        hdf5::Handle object(H5Oopen(parent, name.c_str(), H5P_DEFAULT), H5Oclose);
        if (!object.valid())
            throw FileError("HDF5 cannot open " + quoted(name) + " in the group " + quoted(parentOf(str(path))) + ": " +
                            hdf5::errorStack());
        if (H5Iget_type(object.get()) != H5I_GROUP) {
            size_t groups = 0;
            for (const std::string& sibling : siblings) {
                H5O_info_t siblingInfo;
                if (H5Oget_info_by_name2(parent, sibling.c_str(), &siblingInfo, H5O_INFO_BASIC, H5P_DEFAULT) >= 0 &&
                    siblingInfo.type == H5O_TYPE_GROUP)
                    ++groups;
            }
            throw FileError("the file is damaged: its child count is " + std::to_string(siblings.size()) + " but " +
                            std::to_string(groups) + " children were found");
        }
        const H5O_info_t info = describeGroup(object.get(), path);
        // Every group of a CGNS file has one parent; one linked from elsewhere too may close a loop.
        if (info.rc > 1)
            throw FileError("the group " + quoted(str(path)) + " is linked from " + std::to_string(info.rc) +
                            " places: its groups may form a loop");
        address = info.addr;
        return object;
    }

    // A node's text attribute, of at most the length CGNS gives it.
    static std::string text(hid_t group, const char* attribute) {
        const bool isType = std::strcmp(attribute, "type") == 0;
        return format::text(group, attribute, isType ? format::kMaxTypeLength : format::kMaxNameLength);
    }

    // Follows a link (and the links it leads to) to its final target: `node` gets the target's
    // group, file and chain; returns the target's data type.
    std::string follow(format::LinkTarget target, Frame& node) {
        const std::string linkPath = str(node.filePath);
        node.chain = std::make_shared<const LinkChain>(LinkChain{node.file->key + "\n" + linkPath, node.chain});
        for (;;) {
            SourceFile* file = target.file.empty() ? node.file : openLinked(*node.file, target);
            // A link to one of its own ancestors would hold itself.
            const std::string here = str(node.filePath);
            if (file == node.file && (here == target.path || target.path == "/" ||
                                      here.compare(0, target.path.size() + 1, target.path + "/") == 0))
                throw FileError(describe(target) + " leads to an ancestor of the link: the links form a cycle");
            const std::string key = file->key + "\n" + target.path;
            for (const LinkChain* link = node.chain.get(); link; link = link->outer.get())
                if (link->key == key) throw FileError(describe(target) + " leads back to itself: the links form a cycle");
            node.chain = std::make_shared<const LinkChain>(LinkChain{key, node.chain});
            if (target.path.empty() || target.path[0] != '/')
                throw FileError("broken link: " + describe(target) + " does not give a path from the root");
            node.group = openPath(*file, target);
            node.address = describeGroup(node.group.get(), node.path).addr;
            node.file = file;
            node.filePath = rootPath(target.path);
            const std::string type = text(node.group.get(), "type");
            if (type != format::kLinkType) return type;
            target = format::linkTarget(node.group.get());
        }
    }

    // A group of a file by its path, opened below the file's anonymous root (see anonymousRoot).
    static hdf5::Handle reopen(SourceFile& file, const std::string& path) {
        if (!file.root.valid()) file.root = format::anonymousRoot(file.handle.get());
        if (path == "/") return hdf5::Handle(H5Oopen(file.root.get(), ".", H5P_DEFAULT), H5Oclose);
        return hdf5::Handle(H5Gopen2(file.root.get(), path.c_str() + 1, H5P_DEFAULT), H5Gclose);
    }

    // The group at a link's target path, one name at a time from the root.
    static hdf5::Handle openPath(const SourceFile& file, const format::LinkTarget& target) {
        hdf5::Handle group = format::anonymousRoot(file.handle.get());
        size_t begin = 1;
        while (group.valid() && begin < target.path.size()) {
            size_t end = target.path.find('/', begin);
            if (end == std::string::npos) end = target.path.size();
            const std::string name = target.path.substr(begin, end - begin);
            begin = end + 1;
            if (name.empty()) continue;
            if (name[0] == ' ' || H5Lexists(group.get(), name.c_str(), H5P_DEFAULT) <= 0 ||
                H5Oexists_by_name(group.get(), name.c_str(), H5P_DEFAULT) <= 0)
                throw FileError("broken link: " + describe(target) + " leads nowhere, " + quoted(file.name) +
                                " has no node " + quoted(name) + " there");
            H5O_info_t info;
            if (H5Oget_info_by_name2(group.get(), name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
                info.type != H5O_TYPE_GROUP)
                throw FileError("broken link: " + describe(target) + " does not lead to a node of " + quoted(file.name));
            group = hdf5::Handle(H5Gopen2(group.get(), name.c_str(), H5P_DEFAULT), H5Gclose);
        }
        if (!group.valid())
            throw FileError("broken link: HDF5 cannot open the target of " + describe(target) + ": " + hdf5::errorStack());
        return group;
    }

    // The file a link leads to, opened once per read.
    SourceFile* openLinked(const SourceFile& from, const format::LinkTarget& target) {
        const std::string name = target.file[0] == '/' ? target.file : from.folder + "/" + target.file;
        const std::string key = canonical(name);
        auto found = _files.find(key);
        if (found != _files.end()) return found->second.get();
        auto file = std::make_unique<SourceFile>();
        format::OpenedFile opened;
        try {
            opened = _hooks->openFile(name);
        } catch (const io::FileSystemError& error) {
            const std::string broken = "broken link: " + describe(target);
            if (error.error() == ENOENT || error.error() == ENOTDIR)
                throw FileError(broken + " leads nowhere, the file " + quoted(name) + " is not found");
            if (error.error() == EISDIR) throw FileError(broken + " leads to the folder " + quoted(name) + ", not a file");
            // The system's failure (no permission, too many open files), not the link's.
            throw io::FileSystemError(describe(target) + " leads to " + quoted(name) + ": " + error.what(), error.error(),
                                      name);
        } catch (const hdf5::Error& error) {
            if (error.systemError() != 0) throw;
            throw FileError("broken link: " + describe(target) + " leads to " + quoted(name) +
                            ", which is no CGNS file HDF5 can open: " + error.what());
        }
        file->handle = std::move(opened.handle);
        file->stamp = opened.stamp;
        file->name = name;
        file->folder = folderOf(name);
        file->key = key;
        addFile(file->stamp.size);
        return _files.emplace(key, std::move(file)).first->second.get();
    }

    ReadHooks& hooks() const { return *_hooks; }

    void countNodes(uint64_t count) {
        _nodes += count;
        if (_nodes > _nodeBudget)
            throw FileError("the file is damaged: more nodes than " + std::to_string(_fileSize) +
                            " bytes can hold (its groups may form a loop)");
    }

private:
    // The most data the files read so far can hold: deflate, the only compression CGNS offers,
    // shrinks data at most about 1032 times.
    uint64_t dataLimit() const {
        constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max() / 2048;
        return std::min(_fileSize, kLargest) * 1100 + (uint64_t(64) << 20);
    }

    // Counts data about to be read into memory against what the files can hold together: data read
    // once through many links is counted once (it is shared), so only a damaged file gets here.
    void countData(uint64_t bytes, const SourceFile& file) {
        _loadedBytes += bytes;
        if (_loadedBytes > dataLimit())
            throw FileError("the data read reaches " + std::to_string(_loadedBytes) + " bytes with " + quoted(file.name) +
                            ", more than the " + std::to_string(_fileSize) + " bytes of the files read can hold");
    }

    // Dimensions checked against what the file can hold, before anything is allocated.
    std::vector<py::ssize_t> checkedShape(const std::vector<uint64_t>& dims, size_t itemSize,
                                          const std::string& what) const {
        if (dims.empty()) throw FileError(what + " without dimensions");
        if (dims.size() > format::kMaxDimensions)
            throw FileError(what + " of " + std::to_string(dims.size()) + " dimensions, more than CGNS's " +
                            std::to_string(format::kMaxDimensions));
        // A zero extent makes an array without items; the others must still be sizes numpy takes.
        uint64_t bytes = itemSize;
        std::vector<py::ssize_t> shape;
        for (uint64_t extent : dims) {
            if (extent > static_cast<uint64_t>(std::numeric_limits<py::ssize_t>::max()))
                throw FileError(what + " with the dimension " + std::to_string(extent));
            if (extent > 0 && bytes > std::numeric_limits<uint64_t>::max() / extent)
                throw FileError(what + " whose size overflows");
            bytes *= extent;
            shape.push_back(static_cast<py::ssize_t>(extent));
        }
        if (bytes > dataLimit() || bytes > static_cast<uint64_t>(std::numeric_limits<py::ssize_t>::max()))
            throw FileError(what + " of " + std::to_string(bytes) + " bytes: the file is damaged, a file of " +
                            std::to_string(_fileSize) + " bytes cannot hold that much");
        return shape;
    }

    static hdf5::Handle openData(hid_t group, const PathRef& path) {
        hdf5::Handle data(H5Dopen2(group, " data", H5P_DEFAULT), H5Dclose);
        if (!data.valid())
            throw FileError("HDF5 cannot open \" data\" in the group " + quoted(str(path)) + ": " + hdf5::errorStack());
        return data;
    }

    // Whether a node records a widened type: its data is always loaded, to be narrowed back.
    static bool widened(const format::Listing& listing) {
        return std::find(listing.children.begin(), listing.children.end(), kOriginalName) != listing.children.end();
    }

    // The data of every node read, by its group (file and header address): a link met again reads
    // none of it again, its node shares what the first visit read, as a link is an alias.
    struct SharedData {
        std::shared_ptr<Pending> data;       // the data read, or to be read (readLater); or null
        std::unique_ptr<DataOnDisk> onDisk;  // or the data left on disk
        bool recordApplied = false;          // the child recording a widened type was consumed
    };

    SharedData readData(hid_t group, const PathRef& path, const std::string& cgnsType, const format::Listing& listing,
                        const Frame& node, const std::shared_ptr<Node>& made) {
        SharedData found;
        if (cgnsType == format::kNoDataType || !_options.loadData) return found;
        const format::DataType* type = format::dataType(cgnsType);
        if (!type) throw FileError("the data type " + quoted(cgnsType) + " is not one this reader knows");
        if (!listing.hasData)
            throw FileError("the data of type " + cgnsType + " is missing: the group holds no \" data\"");
        const hdf5::Handle data = openData(group, path);
        format::checkStoredType(data.get(), *type);
        const std::vector<uint64_t> dims = format::dimensions(data.get());
        auto pending = std::make_shared<Pending>();
        pending->type = type;
        pending->element = type->element;
        pending->dims = dims;
        if (_hooks != &_alone) {
            // The ranks' own reader makes a numpy array.
            const py::gil_scoped_acquire gil;
            py::array array;
            const std::string treePath = str(path), filePath = str(node.filePath);
            if (_hooks->readData(data.get(), DataSite{treePath, made, node.file->key, filePath, node.file->stamp}, *type,
                                 dims, array)) {
                pending->kind = Pending::Kind::Held;
                pending->held = HeldObject(std::move(array));
                found.data = std::move(pending);
                return found;
            }
        }
        checkedShape(dims, type->itemSize, "data of type " + cgnsType);
        uint64_t bytes = type->itemSize;
        for (uint64_t extent : dims) bytes *= extent;
        const bool text = type->element == format::Element::Bytes;
        if (!text && bytes > _options.threshold && !widened(listing)) {
            found.onDisk = std::make_unique<DataOnDisk>(node.file->key, str(node.filePath), cgnsType, dims,
                                                        node.file->stamp);
            return found;
        }
        countData(bytes, *node.file);
        _progress.expect(bytes, 0);
        found.data = pending;
        // One line of characters is a text, NUL padding included; characters of rank 2 or more (an
        // array of names, C1 (32, n)) and none at all stay an S1 array of the file's dimensions, so
        // that they are written back with those very dimensions.
        const std::vector<uint64_t>& shape = dims;
        if (text && shape.size() == 1 && shape[0] > 0) {
            pending->kind = Pending::Kind::Text;
            pending->text.resize(static_cast<size_t>(shape[0]));
            format::readAll(data.get(), *type, pending->text.data());
            _progress.advance(bytes, 0);
            return found;
        }
        // Data larger than a block is read once every node is known, so that the totals reported
        // while it is read are the whole read's; widened data is read now, to be narrowed.
        if (bytes > format::kBlockBytes && !widened(listing)) {
            pending->path = path;
            pending->file = node.file;
            pending->group = node.address;
            _later.push_back(pending);
            return found;
        }
        pending->buffer = arrays::Buffer(bytes);
        readItems(data.get(), *pending, bytes);
        return found;
    }

    // Reads a node's `bytes` of items into its buffer: at once, or a block at a time.
    void readItems(hid_t data, Pending& pending, uint64_t bytes) {
        const format::DataType& type = *pending.type;
        if (bytes <= format::kBlockBytes) {
            if (bytes > 0) format::readAll(data, type, pending.buffer.data());
            return _progress.advance(bytes, 0);
        }
        format::forEachBlock(pending.dims, type.itemSize, [&](const std::vector<uint64_t>& start,
                                                              const std::vector<uint64_t>& count, uint64_t offset) {
            uint64_t block = type.itemSize;
            for (uint64_t extent : count) block *= extent;
            format::readBlock(data, type, start, count, {}, pending.buffer.data() + offset * type.itemSize);
            _progress.advance(block, 0);
        });
    }

public:
    // Reads the data left for after the walk, in file order; each node's group is opened again by
    // its address in its file, which is still open.
    void readLater() {
        for (const std::shared_ptr<Pending>& pending : _later) {
            try {
                const hdf5::Handle group(H5Oopen_by_addr(pending->file->handle.get(), pending->group), H5Oclose);
                if (!group.valid())
                    throw FileError("HDF5 cannot open the group again: " + hdf5::errorStack());
                const hdf5::Handle data = openData(group.get(), pending->path);
                if (format::dimensions(data.get()) != pending->dims)
                    throw FileError("its data no longer has the dimensions read");
                uint64_t bytes = pending->type->itemSize;
                for (uint64_t extent : pending->dims) bytes *= extent;
                pending->buffer = arrays::Buffer(bytes);
                readItems(data.get(), *pending, bytes);
            } catch (...) {
                rethrowWithin("node " + quoted(str(pending->path)) + ": ", ErrorKind::Format);
            }
        }
        _later.clear();
    }

    // Which nodes get which data, in file order: what is left for the GIL (giveArrays).
    struct Given {
        std::shared_ptr<Node> node;
        std::shared_ptr<Pending> data;
    };
    std::vector<Given> takeGiven() { return std::move(_given); }

private:
    // Narrows widened integers back when the recorded type is consistent and every value fits.
    template <typename T>
    static bool narrow(Pending& data) {
        uint64_t count = 1;
        for (uint64_t extent : data.dims) count *= extent;
        arrays::Buffer result(count * sizeof(T));
        if (!narrowInto(reinterpret_cast<const int32_t*>(data.buffer.data()), count, reinterpret_cast<T*>(result.data())))
            return false;
        data.buffer = std::move(result);
        data.element = format::elementOf<T>();
        return true;
    }

    // Whether UTF-8 text (its NUL padding dropped, as numpy drops an item's) decodes as Python
    // decodes it.
    static bool isUtf8(const char* bytes, size_t size) {
        while (size > 0 && bytes[size - 1] == '\0') --size;
        try {
            array::decodeUtf8(std::string(bytes, size));
            return true;
        } catch (const std::invalid_argument&) {
            return false;
        }
    }

    // Unicode text stored as UTF-8: one text, or characters (k, s...) holding the UTF-8 items of k
    // bytes of an array of shape s; decoded once the file is read.
    static bool restoreUnicode(Pending& data) {
        if (data.kind == Pending::Kind::Text) {
            if (!isUtf8(data.text.data(), data.text.size())) return false;
            while (!data.text.empty() && data.text.back() == '\0') data.text.pop_back();
            data.kind = Pending::Kind::UnicodeText;
            return true;
        }
        if (data.kind != Pending::Kind::Items || data.dims.size() < 2 || data.dims[0] < 1) return false;
        const uint64_t itemSize = data.dims[0];
        uint64_t items = 1;
        for (size_t d = 1; d < data.dims.size(); ++d) items *= data.dims[d];
        for (uint64_t k = 0; k < items; ++k)
            if (!isUtf8(data.buffer.data() + k * itemSize, static_cast<size_t>(itemSize))) return false;
        data.kind = Pending::Kind::UnicodeItems;
        return true;
    }

    // Applies the child recording a widened type, when it is one of ours and consistent; returns
    // whether it did, the child then being no node of the tree.
    bool applyOriginal(hid_t group, SharedData& read, const std::vector<std::string>& children) {
        if (std::find(children.begin(), children.end(), kOriginalName) == children.end() || !read.data) return false;
        H5O_info_t info;
        if (H5Oget_info_by_name2(group, kOriginalName, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
            info.type != H5O_TYPE_GROUP)
            return false;  // the walk below says what is wrong with it
        const hdf5::Handle record(H5Gopen2(group, kOriginalName, H5P_DEFAULT), H5Gclose);
        if (!record.valid()) return false;
        std::string word;
        try {
            if (text(record.get(), "type") != "C1" || text(record.get(), "label") != kOriginalLabel) return false;
            const format::Listing listing = format::list(record.get());
            if (!listing.children.empty() || listing.otherLinks != 0 || !listing.hasData) return false;
            const hdf5::Handle recordData = openData(record.get(), rootPath(kOriginalName));
            const format::DataType& characters = *format::dataType("C1");
            format::checkStoredType(recordData.get(), characters);
            const std::vector<uint64_t> dims = format::dimensions(recordData.get());
            if (dims.size() != 1 || dims[0] < 1 || dims[0] > 16) return false;
            word.assign(static_cast<size_t>(dims[0]), '\0');
            format::readAll(recordData.get(), characters, word.data());
        } catch (const std::runtime_error&) {
            return false;  // not one of ours: read as any node, which reports damage
        }
        // A record of ours names the element type widened into the data's type (format/data_types.h).
        Pending& data = *read.data;
        const format::DataType* widened = format::widenedType(data.type->cgns, word);
        if (!widened) return false;
        if (widened->element == format::Element::Unicode) return restoreUnicode(data);
        if (data.kind == Pending::Kind::Held) holdItems(data);
        return format::withElement(widened->element, [&](auto tag) { return narrow<typename decltype(tag)::type>(data); });
    }

    // The items of an array the ranks read (always I4 here: a widened block) copied into a buffer,
    // to be narrowed as any other.
    static void holdItems(Pending& data) {
        const py::gil_scoped_acquire gil;
        const py::array array = py::reinterpret_borrow<py::array>(data.held.get());
        data.dims.assign(array.shape(), array.shape() + array.ndim());
        data.buffer = arrays::Buffer(static_cast<uint64_t>(array.nbytes()));
        if (array.nbytes() > 0) std::memcpy(data.buffer.data(), array.data(), static_cast<size_t>(array.nbytes()));
        data.kind = Pending::Kind::Items;
        data.held.reset();
    }

    uint64_t _fileSize = 0;
    ReadOptions _options;
    ReadHooks _alone;
    ReadHooks* _hooks;
    std::vector<LinkRecord>* _links;                          // where to list the links met, if anywhere
    Progress& _progress;
    std::map<std::string, std::unique_ptr<SourceFile>> _files;  // the linked files opened so far
    uint64_t _nodeBudget = 0;
    uint64_t _nodes = 0;
    uint64_t _loadedBytes = 0;
    std::map<std::pair<const SourceFile*, haddr_t>, SharedData> _shared;
    std::vector<std::shared_ptr<Pending>> _later;  // in file order
    std::vector<Given> _given;
};

// The root attribute naming the node write_node wrote, when there is one: any other value makes the
// file read as other programs' files are.
std::optional<std::string> topNodeName(hid_t root) {
    if (H5Aexists(root, kTopNodeAttribute) <= 0) return std::nullopt;
    try {
        return format::text(root, kTopNodeAttribute, format::kMaxNameLength);
    } catch (const hdf5::Error&) {
        return std::nullopt;
    }
}

}  // namespace

namespace {
std::shared_ptr<Node> readWith(Reader& reader, const std::string& filename, const std::string& treeName) {
    SourceFile source;
    format::OpenedFile opened;
    try {
        opened = reader.hooks().openFile(filename);
    } catch (const hdf5::Error& error) {
        if (error.systemError() != 0) throw;
        throw FileError(error.what());
    }
    source.handle = std::move(opened.handle);
    source.stamp = opened.stamp;
    reader.addFile(source.stamp.size);
    source.name = filename;
    source.folder = folderOf(filename);
    source.key = canonical(filename);
    const hid_t file = source.handle.get();
    hdf5::Handle root;
    try {
        root = format::anonymousRoot(file);
    } catch (const hdf5::Error& error) {
        throw FileError(std::string("HDF5 cannot open the group \"/\": ") + error.what());
    }
    if (!root.valid()) throw FileError("HDF5 cannot open the group \"/\": " + hdf5::errorStack());
    if (!format::hasCgnsRoot(root.get()))
        throw FileError("not a CGNS file: an HDF5 file whose root has neither the CGNS root attributes nor \" format\"");
    format::Listing top;
    try {
        top = reader.listChildren(root.get(), rootPath("/"));
    } catch (const FileError& error) {
        throw FileError("node \"/\": " + std::string(error.what()));
    }
    const std::optional<std::string> written = topNodeName(root.get());
    std::shared_ptr<Node> result;
    // What write_node wrote: CGNSLibraryVersion and the node named by "top_node".
    if (written && top.children.size() == 2 &&
        std::count(top.children.begin(), top.children.end(), kVersionName) == 1 &&
        std::count(top.children.begin(), top.children.end(), *written) == 1) {
        const hdf5::Handle version(H5Gopen2(root.get(), kVersionName, H5P_DEFAULT), H5Gclose);
        bool isVersion = false;
        if (version.valid()) {
            try {
                isVersion = reader.text(version.get(), "label") == kVersionLabel;
            } catch (const hdf5::Error&) {
            }
        }
        if (isVersion) {
            result = std::make_shared<Node>(treeName, kTreeLabel);
            reader.readInto(result, source, std::move(root), "/", {*written});
            reader.readLater();
            std::shared_ptr<Node> node = result->children().front();
            node->detach();
            return node;
        }
    }
    result = std::make_shared<Node>(treeName, kTreeLabel);
    reader.readInto(result, source, std::move(root), "/", top.children);
    reader.readLater();
    return result;
}

// The numpy array of data read, made once for all the nodes that share it.
py::object arrayOf(Pending& data) {
    switch (data.kind) {
        case Pending::Kind::Items: {
            const py::dtype dtype = data.element == data.type->element
                                        ? arrays::dtypeOf(*data.type)
                                        : format::withElement(data.element, [](auto tag) {
                                              return py::dtype::of<typename decltype(tag)::type>();
                                          });
            return arrays::adopt(dtype, data.dims, std::move(data.buffer));
        }
        case Pending::Kind::Text:
            return Array(data.text).pyArray();
        case Pending::Kind::UnicodeText:
            return arrayfactory::arrayFromUnicodeString(data.text).pyArray();
        case Pending::Kind::UnicodeItems: {
            const uint64_t itemSize = data.dims[0];
            const std::vector<uint64_t> shape(data.dims.begin() + 1, data.dims.end());
            const py::array items =
                arrays::adopt(py::dtype("S" + std::to_string(itemSize)), shape, std::move(data.buffer));
            const py::module_ numpy = py::module_::import("numpy");
            const py::object strings = py::hasattr(numpy, "strings") ? numpy.attr("strings") : numpy.attr("char");
            return strings.attr("decode")(items, "utf-8");
        }
        case Pending::Kind::Held:
            break;
    }
    return data.held.get();
}

// Gives each node its data as a numpy array, the GIL held, once the file is closed.
void giveArrays(const std::vector<Reader::Given>& given) {
    for (const Reader::Given& each : given) {
        Pending& data = *each.data;
        if (!data.made) data.made = arrayOf(data);
        each.node->setData(Array(py::reinterpret_borrow<py::array>(data.made)));
    }
}
}  // namespace

// The walk runs without the GIL, holding the HDF5 lock; the numpy arrays are made afterwards.
std::shared_ptr<Node> readFile(const std::string& filename, const std::string& treeName, const ReadOptions& options) {
    Progress progress(options.progress);
    std::shared_ptr<Node> tree;
    std::vector<Reader::Given> given;
    {
        const WithoutGil released;
        const hdf5::Lock lock;
        Reader reader(options, progress);
        tree = readWith(reader, filename, treeName);
        given = reader.takeGiven();
    }
    giveArrays(given);
    progress.finish();
    return tree;
}

std::vector<LinkRecord> listLinks(const std::string& filename) {
    std::vector<LinkRecord> links;
    ReadOptions options;
    options.followLinks = false;
    options.loadData = false;
    Progress progress;
    const WithoutGil released;
    const hdf5::Lock lock;
    Reader reader(options, progress, &links);
    readWith(reader, filename, "");
    return links;
}

format::OpenedFile ReadHooks::openFile(const std::string& path) { return format::openStamped(path); }

bool ReadHooks::readData(hid_t, const DataSite&, const format::DataType&, const std::vector<uint64_t>&, py::array&) {
    return false;
}

bool narrowWidened(py::array& data, format::Element element) {
    return format::withElement(element, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const py::array_t<int32_t> wide = py::reinterpret_borrow<py::array_t<int32_t>>(data);
        std::vector<py::ssize_t> shape(wide.shape(), wide.shape() + wide.ndim());
        py::array_t<T> result(shape, arrays::fortranStrides(shape, sizeof(T)));
        if (!narrowInto(wide.data(), static_cast<uint64_t>(wide.size()), result.mutable_data())) return false;
        data = std::move(result);
        return true;
    });
}

}  // namespace core::io::reading
