#include "io/format/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io.h"
#include "quoted.h"

namespace core::io::format {

namespace {

constexpr size_t kNameSize = 33;  // the attribute size of "name" and "label", with the NUL
constexpr size_t kTypeSize = 3;   // of "type"
constexpr const char* kData = " data";
constexpr const char* kLink = " link";
constexpr const char* kPath = " path";
constexpr const char* kFile = " file";

hdf5::Handle fixedString(size_t size) {
    hdf5::Handle type = hdf5::make(H5Tcopy(H5T_C_S1), H5Tclose, "H5Tcopy");
    hdf5::check(H5Tset_size(type.get(), size), "H5Tset_size");
    hdf5::check(H5Tset_strpad(type.get(), H5T_STR_NULLTERM), "H5Tset_strpad");
    return type;
}

hdf5::Handle simpleSpace(const std::vector<hsize_t>& dims) {
    return hdf5::make(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose,
                    "H5Screate_simple");
}

void writeAttribute(hid_t object, const char* name, hid_t type, hid_t space, const void* value) {
    const hdf5::Handle attribute = hdf5::make(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                                          [&] { return "H5Acreate2 of the attribute " + quoted(name); });
    hdf5::check(H5Awrite(attribute.get(), type, value), [&] { return "H5Awrite of the attribute " + quoted(name); });
}

// Text as 8-bit characters with its NUL, as the CGNS library stores a link's target and the root's
// datasets.
void writeCharacters(hid_t group, const char* name, const std::string& text, size_t size) {
    std::string padded = text;
    padded.resize(size, '\0');
    const DataType& characters = *dataType("C1");
    const hdf5::Handle space = simpleSpace({static_cast<hsize_t>(size)});
    const hdf5::Handle data = hdf5::make(H5Dcreate2(group, name, characters.fileType(), space.get(), H5P_DEFAULT,
                                                    H5P_DEFAULT, H5P_DEFAULT),
                                     H5Dclose, [&] { return "H5Dcreate2 of " + quoted(name); });
    hdf5::check(H5Dwrite(data.get(), characters.memoryType(), H5S_ALL, H5S_ALL, H5P_DEFAULT, padded.data()),
              [&] { return "H5Dwrite of " + quoted(name); });
}

// What a dataset's type holds, in words: "64-bit floating-point numbers", "a text", ...
std::string describeStored(hid_t type) {
    const H5T_class_t kind = H5Tget_class(type);
    const std::string bits = std::to_string(H5Tget_size(type) * 8) + "-bit ";
    if (kind == H5T_INTEGER) return bits + (H5Tget_sign(type) == H5T_SGN_NONE ? "unsigned " : "signed ") + "integers";
    if (kind == H5T_FLOAT) return bits + "floating-point numbers";
    if (kind == H5T_STRING) return "texts";
    return "items of HDF5 type class " + std::to_string(static_cast<int>(kind));
}

// The memory type that reads `data` exactly: bytes (C1, B1) in the file's own sign, anything else in
// the CGNS type's, which checkStoredType made sure the file's is.
hid_t exactMemoryType(hid_t data, const DataType& type) {
    if (type.itemSize != 1) return type.memoryType();
    const hdf5::Handle stored(H5Dget_type(data), H5Tclose);
    if (!stored.valid()) hdf5::fail("H5Dget_type of \" data\"");
    return H5Tget_sign(stored.get()) == H5T_SGN_NONE ? H5T_NATIVE_UCHAR : H5T_NATIVE_SCHAR;
}
}  // namespace

void checkStoredType(hid_t data, const DataType& type) {
    const hdf5::Handle stored(H5Dget_type(data), H5Tclose);
    if (!stored.valid()) hdf5::fail("H5Dget_type of \" data\"");
    const H5T_class_t kind = H5Tget_class(stored.get());
    const size_t size = H5Tget_size(stored.get());
    const hid_t expected = type.fileType();
    bool holds = size == type.itemSize && kind == H5Tget_class(expected);
    // Bytes may be signed or not (char's sign is the writing machine's); other integers keep theirs.
    if (holds && kind == H5T_INTEGER && size > 1) holds = H5Tget_sign(stored.get()) == H5Tget_sign(expected);
    if (!holds)
        throw hdf5::Error("its data type is " + std::string(type.cgns) + " but its \" data\" holds " +
                          describeStored(stored.get()));
}

namespace {

std::string readCharacters(hid_t group, const char* name) {
    const hdf5::Handle data = hdf5::make(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose,
                                     [&] { return "H5Dopen2 of " + quoted(name); });
    const std::vector<uint64_t> dims = dimensions(data.get());
    if (dims.size() != 1 || dims[0] > kMaxLinkPathLength + 1)
        throw hdf5::Error(quoted(name) + " is not a text of at most " + std::to_string(kMaxLinkPathLength) + " bytes");
    const DataType& characters = *dataType("C1");
    checkStoredType(data.get(), characters);
    std::string text(static_cast<size_t>(dims[0]), '\0');
    if (!text.empty())
        hdf5::check(H5Dread(data.get(), exactMemoryType(data.get(), characters), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()),
                  [&] { return "H5Dread of " + quoted(name); });
    text.resize(strnlen(text.data(), text.size()));
    return text;
}

// The file space of `data` with the block selected, and the memory space of the block; nothing is
// selected when a count is zero (a rank of a collective transfer may hold no block).
hdf5::Handle selectBlock(hid_t data, const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                       const std::vector<uint64_t>& step, hdf5::Handle& memory) {
    hdf5::Handle space = hdf5::make(H5Dget_space(data), H5Sclose, "H5Dget_space of \" data\"");
    if (std::count(count.begin(), count.end(), 0) > 0) {
        memory = simpleSpace({1});
        hdf5::check(H5Sselect_none(space.get()), "H5Sselect_none");
        hdf5::check(H5Sselect_none(memory.get()), "H5Sselect_none");
        return space;
    }
    const std::vector<hsize_t> offset = reversed(start), extent = reversed(count);
    std::vector<hsize_t> stride;
    if (!step.empty()) stride = reversed(step);
    hdf5::check(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, offset.data(), step.empty() ? nullptr : stride.data(),
                                  extent.data(), nullptr),
              "H5Sselect_hyperslab of \" data\"");
    memory = simpleSpace(extent);
    return space;
}

}  // namespace

std::vector<hsize_t> reversed(const std::vector<uint64_t>& dims) {
    return std::vector<hsize_t>(dims.rbegin(), dims.rend());
}

Layout::Layout()
    : _name(fixedString(kNameSize)),
      _type(fixedString(kTypeSize)),
      _scalar(hdf5::make(H5Screate(H5S_SCALAR), H5Sclose, "H5Screate")),
      _one(simpleSpace({1})),
      _group(hdf5::make(H5Pcreate(H5P_GROUP_CREATE), H5Pclose, "H5Pcreate")) {
    hdf5::check(H5Pset_link_creation_order(_group.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
              "H5Pset_link_creation_order");
}

namespace {
// sec2, or a copy of `driver` (a list that chose another driver, MPI-IO).
hdf5::Handle fileAccess(hid_t driver) {
    if (driver >= 0) {
        hdf5::Handle access = hdf5::make(H5Pcopy(driver), H5Pclose, "H5Pcopy of the file access list");
        hdf5::check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_V18, H5F_LIBVER_V18), "H5Pset_libver_bounds");
        return access;
    }
    hdf5::Handle access = hdf5::make(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "H5Pcreate");
    hdf5::check(H5Pset_fapl_sec2(access.get()), "H5Pset_fapl_sec2");
    // Closing the file closes whatever is still open in it: no object outlives a failed call.
    hdf5::check(H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG), "H5Pset_fclose_degree");
    // The format of HDF5 1.8, as the CGNS library writes: what creation-ordered groups need, and
    // what every HDF5 from 1.8 on reads.
    hdf5::check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_V18, H5F_LIBVER_V18), "H5Pset_libver_bounds");
    return access;
}
}  // namespace

hdf5::Handle Layout::createFile(const std::string& path, const std::string& topNode) const {
    const hdf5::Handle access = fileAccess(H5I_INVALID_HID);
    const hdf5::Handle creation = hdf5::make(H5Pcreate(H5P_FILE_CREATE), H5Pclose, "H5Pcreate");
    hdf5::check(H5Pset_link_creation_order(creation.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
              "H5Pset_link_creation_order");
    hdf5::Handle file = hdf5::make(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, creation.get(), access.get()), H5Fclose,
                               "H5Fcreate");
    const hid_t root = file.get();
    char text[kNameSize] = {};
    std::snprintf(text, sizeof text, "%s", "Root Node of HDF5 File");
    writeAttribute(root, "label", _name.get(), _scalar.get(), text);
    std::memset(text, 0, sizeof text);
    std::snprintf(text, sizeof text, "%s", "HDF5 MotherNode");
    writeAttribute(root, "name", _name.get(), _scalar.get(), text);
    writeAttribute(root, "type", _type.get(), _scalar.get(), kNoDataType);
    writeCharacters(root, " format", "IEEE_LITTLE_32", 15);
    unsigned major = 0, minor = 0, release = 0;
    H5get_libversion(&major, &minor, &release);
    char version[kNameSize] = {};
    std::snprintf(version, sizeof version, "HDF5 Version %u.%u.%u", major, minor, release);
    writeCharacters(root, " hdf5version", version, kNameSize);
    if (!topNode.empty()) {
        const hdf5::Handle type = fixedString(topNode.size());
        hdf5::check(H5Tset_strpad(type.get(), H5T_STR_NULLPAD), "H5Tset_strpad");
        writeAttribute(root, "top_node", type.get(), _scalar.get(), topNode.data());
    }
    return file;
}

hdf5::Handle Layout::createNode(hid_t parent, const std::string& name, const std::string& label,
                                std::string_view type) const {
    hdf5::Handle group = hdf5::make(H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, _group.get(), H5P_DEFAULT), H5Gclose,
                                [&] { return "H5Gcreate2 of the group " + quoted(name); });
    char text[kNameSize] = {};
    std::memcpy(text, name.data(), std::min(name.size(), kNameSize - 1));
    writeAttribute(group.get(), "name", _name.get(), _scalar.get(), text);
    std::memset(text, 0, sizeof text);
    std::memcpy(text, label.data(), std::min(label.size(), kNameSize - 1));
    writeAttribute(group.get(), "label", _name.get(), _scalar.get(), text);
    char typeText[kTypeSize] = {};
    std::memcpy(typeText, type.data(), std::min(type.size(), kTypeSize - 1));
    writeAttribute(group.get(), "type", _type.get(), _scalar.get(), typeText);
    const int32_t flags = 1;
    writeAttribute(group.get(), "flags", H5T_STD_I32LE, _one.get(), &flags);
    return group;
}

hdf5::Handle Layout::createData(hid_t node, const DataType& type, const std::vector<uint64_t>& dims,
                                hid_t creation) const {
    const hdf5::Handle space = simpleSpace(reversed(dims));
    // HDF5's default creation properties are passed as H5P_DEFAULT: a list of our own with the same
    // values costs HDF5 a third more per dataset (it looks every property up again).
    return hdf5::make(H5Dcreate2(node, kData, type.fileType(), space.get(), H5P_DEFAULT, creation, H5P_DEFAULT),
                    H5Dclose, "H5Dcreate2 of \" data\"");
}

void Layout::writeAll(hid_t data, const DataType& type, const void* buffer) {
    hdf5::check(H5Dwrite(data, type.memoryType(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer), "H5Dwrite of \" data\"");
}

void Layout::writeBlock(hid_t data, const DataType& type, const std::vector<uint64_t>& start,
                        const std::vector<uint64_t>& count, const void* buffer, hid_t transfer) {
    hdf5::Handle memory;
    const hdf5::Handle space = selectBlock(data, start, count, {}, memory);
    hdf5::check(H5Dwrite(data, type.memoryType(), memory.get(), space.get(), transfer, buffer),
              "H5Dwrite of a block of \" data\"");
}

void Layout::createLink(hid_t parent, const std::string& name, const std::string& file, const std::string& path) const {
    const hdf5::Handle node = createNode(parent, name, "", kLinkType);
    // In the CGNS library's order: the HDF5 link, then the target's path and file.
    if (file.empty())
        hdf5::check(H5Lcreate_soft(path.c_str(), node.get(), kLink, H5P_DEFAULT, H5P_DEFAULT),
                  [&] { return "H5Lcreate_soft of the link " + quoted(name); });
    else
        hdf5::check(H5Lcreate_external(file.c_str(), path.c_str(), node.get(), kLink, H5P_DEFAULT, H5P_DEFAULT),
                  [&] { return "H5Lcreate_external of the link " + quoted(name); });
    writeCharacters(node.get(), kPath, path, path.size() + 1);
    if (!file.empty()) writeCharacters(node.get(), kFile, file, file.size() + 1);
}

hdf5::Handle Layout::openFile(const std::string& path, hid_t driver) {
    const hdf5::Handle access = fileAccess(driver);
    // Files of HDF5 1.10's own format, newer than the bounds we write, open too: only the upper
    // bound is about writing.
    hdf5::check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_EARLIEST, H5F_LIBVER_LATEST), "H5Pset_libver_bounds");
    return hdf5::make(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access.get()), H5Fclose, "H5Fopen");
}

hdf5::Handle Layout::openToWrite(const std::string& path, hid_t driver) {
    const hdf5::Handle access = fileAccess(driver);
    return hdf5::make(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.get()), H5Fclose, "H5Fopen");
}

namespace {
// Where HDF5 looks for its signature: at 0, and at the end of a user block of 512, 1024, 2048, ...
// bytes; anything else would send HDF5 through the whole file for nothing.
bool hasHdf5Signature(int descriptor, uint64_t size) {
    static const char kSignature[] = "\211HDF\r\n\032\n";
    for (uint64_t offset = 0; offset + 8 <= size; offset = offset ? offset * 2 : 512) {
        char head[8];
        if (pread(descriptor, head, sizeof head, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof head))
            return false;
        if (std::memcmp(head, kSignature, sizeof head) == 0) return true;
    }
    return false;
}

bool isAdf(int descriptor) {
    char head[24];
    return pread(descriptor, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head + 4, "ADF Database Version", 20) == 0;
}
}  // namespace

PinnedFile::PinnedFile(const std::string& path) : _path(path) {
    // Looked at before it is opened: opening a device or a FIFO may act on it.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        throw io::FileSystemError((error == ENOENT ? "the file was not found: " : "") + std::string(std::strerror(error)),
                                  error, path);
    }
    if (S_ISDIR(info.st_mode)) throw io::FileSystemError("it is a folder, not a file", EISDIR, path);
    if (!S_ISREG(info.st_mode)) throw hdf5::Error("it is not a regular file");
    _descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (_descriptor < 0) {
        const int error = errno;
        throw io::FileSystemError("cannot open it: " + std::string(std::strerror(error)), error, path);
    }
    // What was opened, which the name may no longer have named when it was looked at.
    if (fstat(_descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(_descriptor);
        throw hdf5::Error("it is not a regular file");
    }
    // Only an HDF5 file goes to HDF5, which would look through any other file in search of its
    // signature; an ADF file, the CGNS library's older format, is named as such.
    const char* wrong = nullptr;
    if (info.st_size == 0)
        wrong = "the file is empty";
    else if (isAdf(_descriptor))
        wrong = "it is a CGNS file in the ADF format, which this reader does not read (adf2hdf converts it to HDF5)";
    else if (!hasHdf5Signature(_descriptor, static_cast<uint64_t>(info.st_size)))
        wrong = "not a CGNS file in HDF5: it does not begin with HDF5's signature";
    if (wrong) {
        ::close(_descriptor);
        throw hdf5::Error(wrong);
    }
}

PinnedFile::~PinnedFile() { ::close(_descriptor); }

bool PinnedFile::stillNamed() const {
    struct stat named {}, pinned {};
    return stat(_path.c_str(), &named) == 0 && fstat(_descriptor, &pinned) == 0 && named.st_dev == pinned.st_dev &&
           named.st_ino == pinned.st_ino;
}

DataOnDisk::Stamp PinnedFile::stamp() const {
    struct stat info {};
    if (fstat(_descriptor, &info) != 0) {
        const int error = errno;
        throw io::FileSystemError("cannot look at it: " + std::string(std::strerror(error)), error, _path);
    }
    return DataOnDisk::Stamp::of(info);
}

OpenedFile openStamped(const std::string& path, hid_t access) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const PinnedFile pinned(path);
        hdf5::Handle file = Layout::openFile(path, access);
        if (pinned.stillNamed()) return {std::move(file), pinned.stamp()};
    }
    throw io::FileSystemError("the file was replaced while it was being opened, " + std::to_string(kAttempts) +
                                  " times running",
                              EAGAIN, path);
}

std::string text(hid_t object, const char* attribute, size_t maxLength) {
    // Messages are made only on failure: this runs three times per node.
    const auto named = [attribute](const char* what) { return std::string(what) + " of the attribute " + quoted(attribute); };
    hdf5::Handle handle(H5Aopen(object, attribute, H5P_DEFAULT), H5Aclose);
    if (!handle.valid()) {
        if (H5Aexists(object, attribute) == 0) throw hdf5::Error("the attribute " + quoted(attribute) + " is missing");
        hdf5::fail(named("H5Aopen"));
    }
    // One fixed-length text, read in its own type: its size decides the buffer, never ours. The item
    // count comes from the stored bytes: a dataspace per attribute would fill HDF5's free lists.
    const hdf5::Handle type(H5Aget_type(handle.get()), H5Tclose);
    if (!type.valid()) hdf5::fail(named("H5Aget_type"));
    if (H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) != 0)
        throw hdf5::Error("the attribute " + quoted(attribute) + " is not a fixed-length text");
    const size_t size = H5Tget_size(type.get());
    if (size == 0 || size > kMaxAttributeSize)
        throw hdf5::Error("the attribute " + quoted(attribute) + " is a text of " + std::to_string(size) +
                        " bytes, beyond the " + std::to_string(kMaxAttributeSize) + " CGNS uses");
    H5A_info_t info;
    if (H5Aget_info(handle.get(), &info) < 0) hdf5::fail(named("H5Aget_info"));
    if (info.data_size != size)
        throw hdf5::Error("the attribute " + quoted(attribute) + " holds " + std::to_string(info.data_size / size) +
                        " items, where CGNS stores one text");
    std::string buffer(size, '\0');
    if (H5Aread(handle.get(), type.get(), buffer.data()) < 0) hdf5::fail(named("H5Aread"));
    buffer.resize(strnlen(buffer.data(), buffer.size()));
    if (buffer.size() > maxLength)
        throw hdf5::Error("the attribute " + quoted(attribute) + " holds " + std::to_string(buffer.size()) +
                        " bytes, more than CGNS's " + std::to_string(maxLength));
    return buffer;
}

hdf5::Handle anonymousRoot(hid_t file) {
    if constexpr (!hdf5::kWorkAroundHdf5_1_10) return hdf5::make(H5Oopen(file, "/", H5P_DEFAULT), H5Oclose, "H5Oopen of \"/\"");
    H5O_info_t info;
    hdf5::check(H5Oget_info_by_name2(file, "/", &info, H5O_INFO_BASIC, H5P_DEFAULT), "H5Oget_info_by_name2 of \"/\"");
    return hdf5::make(H5Oopen_by_addr(file, info.addr), H5Oclose, "H5Oopen_by_addr of \"/\"");
}

bool hasCgnsRoot(hid_t root) {
    return H5Aexists(root, "label") > 0 || H5Lexists(root, " format", H5P_DEFAULT) > 0;
}

namespace {
struct Collected {
    Listing* listing;
    std::vector<std::pair<int64_t, std::string>> children;
    bool ordered = true;  // every child has a creation order
};

herr_t collect(hid_t, const char* name, const H5L_info_t* info, void* out) {
    auto& collected = *static_cast<Collected*>(out);
    Listing& listing = *collected.listing;
    ++listing.found;
    if (name[0] == ' ') {
        if (std::strcmp(name, kData) == 0) listing.hasData = true;
        return 0;
    }
    if (info->type == H5L_TYPE_HARD) {
        collected.ordered = collected.ordered && info->corder_valid;
        collected.children.emplace_back(info->corder_valid ? info->corder : 0, name);
    } else {
        ++listing.otherLinks;
    }
    return 0;
}
}  // namespace

Listing list(hid_t group) {
    Listing listing;
    H5G_info_t info;
    hdf5::check(H5Gget_info(group, &info), "H5Gget_info");
    listing.declared = info.nlinks;
    // The links are visited in HDF5's native order of the name index, which every group has (other
    // writers' groups may keep no creation order), and put in creation order from each link's own
    // record. Walking the creation-order index of a damaged group also crashes HDF5 1.10, where the
    // native walk reports the damage.
    Collected collected{&listing, {}, true};
    hsize_t position = 0;
    hdf5::check(H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, &position, collect, &collected), "H5Literate");
    if (collected.ordered)
        std::stable_sort(collected.children.begin(), collected.children.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    listing.children.reserve(collected.children.size());
    for (auto& child : collected.children) listing.children.push_back(std::move(child.second));
    return listing;
}

LinkTarget linkTarget(hid_t node) {
    LinkTarget target;
    target.path = readCharacters(node, kPath);
    const htri_t external = H5Lexists(node, kFile, H5P_DEFAULT);
    hdf5::check(external, "H5Lexists of \" file\"");
    if (external > 0) target.file = readCharacters(node, kFile);
    return target;
}

std::vector<uint64_t> dimensions(hid_t data) {
    const hdf5::Handle space = hdf5::make(H5Dget_space(data), H5Sclose, "H5Dget_space");
    const int rank = hdf5::check(H5Sget_simple_extent_ndims(space.get()), "H5Sget_simple_extent_ndims");
    if (rank > H5S_MAX_RANK) throw hdf5::Error("a rank of " + std::to_string(rank));
    hsize_t dims[H5S_MAX_RANK] = {};
    hdf5::check(H5Sget_simple_extent_dims(space.get(), dims, nullptr), "H5Sget_simple_extent_dims");
    return std::vector<uint64_t>(std::make_reverse_iterator(dims + rank), std::make_reverse_iterator(dims));
}

void readAll(hid_t data, const DataType& type, void* buffer) {
    hdf5::check(H5Dread(data, exactMemoryType(data, type), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer),
              "H5Dread of \" data\"");
}

void readBlock(hid_t data, const DataType& type, const std::vector<uint64_t>& start,
               const std::vector<uint64_t>& count, const std::vector<uint64_t>& step, void* buffer, hid_t transfer) {
    hdf5::Handle memory;
    const hdf5::Handle space = selectBlock(data, start, count, step, memory);
    hdf5::check(H5Dread(data, exactMemoryType(data, type), memory.get(), space.get(), transfer, buffer),
              "H5Dread of a block of \" data\"");
}

}  // namespace core::io::format
