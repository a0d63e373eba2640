#include "cgns_file.h"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

namespace cgns_file {

namespace {

// HDF5 closes the files still open from a handler it installs with atexit on first use. A file
// abandoned after a failed write can stay half closed when its close fails too (a file size limit
// binds even the scratch file its last writes are sent to), and that handler then crashes the
// process at exit, long after the error was reported. Every file this library opens is closed
// before the call that opened it returns, so the handler has nothing to do: it is not installed.
// This runs when the library is loaded, before this process's HDF5 is first used.
[[maybe_unused]] const bool kNoHdf5ExitHandler = (H5dont_atexit(), true);

// Room beyond the library's documented maxima: a damaged file must not make the library write
// past our buffers, whatever length it believes a name or a rank to have.
constexpr size_t kTextRoom = 256;
constexpr int kDimensionRoom = 64;  // HDF5 allows 32 dimensions, cgio documents 12

std::string lastHdf5Message();

[[noreturn]] void fail(const char* call) {
    char message[CGIO_MAX_ERROR_LENGTH + kTextRoom] = {0};
    cgio_error_message(message);
    message[sizeof message - 1] = '\0';
    std::string text(message);
    if (text.empty()) text = "failed without a message from the CGNS library";
    // The CGNS library's messages stay general ("write to node data failed"); HDF5's error stack,
    // when the failing call left one, says why (a full disk, a damaged structure).
    const std::string reason = lastHdf5Message();
    if (!reason.empty()) text += " (HDF5: " + reason + ")";
    throw CgnsError(std::string(call) + ": " + text);
}

void check(int status, const char* call) {
    if (status != CGIO_ERR_NONE) fail(call);
}

// For calls that write: the library's message does not tell a full disk from other failures, the
// system's error does. Only errors that writing alone causes are named, so that an errno left over
// from some harmless probe inside the library cannot mislead.
template <typename Call>
void checkWrite(const char* call, Call&& run) {
    errno = 0;
    const int status = run();
    const int error = errno;
    if (status == CGIO_ERR_NONE) return;
    try {
        fail(call);
    } catch (const CgnsError& failure) {
        if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS)
            throw CgnsError(std::string(failure.what()) + " (" + std::strerror(error) + ")");
        throw;
    }
}

// The CGNS library stores a node's name and label as fixed-size HDF5 strings of 33 bytes, and so
// copies 33 bytes from the text it is given, whatever that text's length: past the end of a
// std::string's buffer, and whatever lies there into the file. Names and labels go to it through a
// zeroed buffer of that size (the planner has refused longer ones).
class FixedText {
public:
    explicit FixedText(const std::string& text) {
        std::memcpy(_text, text.data(), std::min(text.size(), sizeof _text - 1));
    }
    const char* get() const { return _text; }

private:
    char _text[std::max(CGIO_MAX_NAME_LENGTH, CGIO_MAX_LABEL_LENGTH) + 1 + kTextRoom] = {};
};

std::string terminated(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

// One HDF5 handle, closed by the matching function.
class Hid {
public:
    Hid(hid_t id, herr_t (*closer)(hid_t)) : _id(id), _closer(closer) {}
    Hid(const Hid&) = delete;
    Hid& operator=(const Hid&) = delete;
    ~Hid() {
        if (_id >= 0) _closer(_id);
    }
    hid_t get() const { return _id; }
    bool valid() const { return _id >= 0; }

private:
    hid_t _id;
    herr_t (*_closer)(hid_t);
};

}  // namespace

void silenceHdf5() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

namespace {
// The innermost description on HDF5's error stack (where the failure was found), empty when the
// last HDF5 call succeeded.
std::string lastHdf5Message() {
    std::string message;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned n, const H5E_error2_t* error, void* out) -> herr_t {
            if (n == 0 && error && error->desc) *static_cast<std::string*>(out) = error->desc;
            return 0;
        },
        &message);
    return message;
}

std::string hdf5Reason() {
    const std::string message = lastHdf5Message();
    return message.empty() ? "HDF5 gives no reason" : message;
}
}  // namespace

// ---------------------------------------------------------------------------------- File

File File::create(const std::string& path) {
    silenceHdf5();
    int handle = -1;
    const int status = cgio_open_file(path.c_str(), CGIO_MODE_WRITE, CGIO_FILE_HDF5, &handle);
    silenceHdf5();
    check(status, "cgio_open_file");
    return File(handle, path, true);
}

File File::openForReading(const std::string& path) {
    silenceHdf5();
    int handle = -1;
    const int status = cgio_open_file(path.c_str(), CGIO_MODE_READ, CGIO_FILE_NONE, &handle);
    silenceHdf5();
    check(status, "cgio_open_file");
    return File(handle, path, false);
}

File::~File() {
    if (_handle < 0) return;
    if (_writable) discardFurtherWrites();
    const int status = cgio_close_file(_handle);
    silenceHdf5();
    if (_writable && status != CGIO_ERR_NONE) holdInode();
}

void File::holdInode() const noexcept {
    static std::vector<int> held;  // never closed, on purpose
    const int fd = ::open(_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] const int emptied = ftruncate(fd, 0);
    try {
        held.push_back(fd);
    } catch (...) {
        // Without room to remember it, the descriptor still stays open: only the inode matters.
    }
}

void File::close() {
    // A failed flush leaves the file open, for the destructor to abandon.
    if (_writable) {
        // HDF5 1.10 cannot recover from a flush that fails for lack of space: its metadata cache
        // is left in a state where every later flush fails, the file cannot be closed, and a file
        // left half closed confuses the CGNS library's table of open files for the rest of the
        // process (the next write's close fails). A flush writes within the file's allocated
        // address space, which is reserved first.
        reserveAhead(0);
        checkWrite("cgio_flush_to_disk", [&] { return cgio_flush_to_disk(_handle); });
    }
    const int handle = std::exchange(_handle, -1);
    checkWrite("cgio_close_file", [&] { return cgio_close_file(handle); });
    if (_writable) releaseReservation();
}

namespace {
// Calls f(file, descriptor) for each HDF5 file id open on `path` through HDF5's default (sec2)
// driver, the one the CGNS library uses: the id and the system's descriptor of the file.
template <typename F> void forEachOpenHdf5File(const std::string& path, F&& f) {
    const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    if (count <= 0) return;
    std::vector<hid_t> files(static_cast<size_t>(count));
    const ssize_t found = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, files.size(), files.data());
    for (ssize_t k = 0; k < found; ++k) {
        const hid_t file = files[static_cast<size_t>(k)];
        std::vector<char> name(path.size() + 2, '\0');
        if (H5Fget_name(file, name.data(), name.size()) < 0 || path != name.data()) continue;
        Hid access(H5Fget_access_plist(file), H5Pclose);
        void* handle = nullptr;
        if (!access.valid() || H5Pget_driver(access.get()) != H5FD_SEC2 ||
            H5Fget_vfd_handle(file, access.get(), &handle) < 0 || !handle)
            continue;
        f(file, *static_cast<int*>(handle));
    }
}
}  // namespace

// Free space beyond which, with four times the bytes asked for, no reservation is needed.
constexpr uint64_t kAmpleSpace = uint64_t(1) << 30;

void File::reserveAhead(uint64_t bytes) {
    silenceHdf5();
    bool found = false;
    haddr_t allocated = 0;
    int descriptor = -1;
    forEachOpenHdf5File(_path, [&](hid_t file, int fd) {
        if (!found && H5Fget_eoa(file, &allocated) >= 0) {
            found = true;
            descriptor = fd;
        }
    });
    silenceHdf5();
    if (!found) return;
    const uint64_t end = allocated + bytes;
    // A file size limit binds every write but no reservation, so the writes to come are checked
    // against it here: past it, HDF5 would fail as on a full disk.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur)
        throw CgnsError("the file may need up to " + std::to_string(end) + " bytes, more than the file size limit of " +
                        std::to_string(limit.rlim_cur) + " bytes: " + std::strerror(EFBIG));
    if (_reservationUnsupported || end <= _reservedEnd || end > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return;
    // Reserved space costs the file system work when it is written (ext4 converts each reserved
    // extent, some 10% of a large write), so it is taken only where the disk is anywhere near full.
    struct statvfs disk {};
    if (fstatvfs(descriptor, &disk) == 0) {
        const uint64_t available = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
        if (available / 4 > end - _reservedEnd && available > kAmpleSpace) return;
    }
    // KEEP_SIZE: the file's size stays HDF5's business.
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(_reservedEnd),
                  static_cast<off_t>(end - _reservedEnd)) == 0) {
        _reservedEnd = end;
        return;
    }
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        throw CgnsError("reserving " + std::to_string(end) + " bytes on disk for the file: " + std::strerror(error));
    _reservationUnsupported = true;  // e.g. EOPNOTSUPP: written as before, without the guard
}

void File::releaseReservation() const noexcept {
    if (_reservedEnd == 0) return;
    const int fd = ::open(_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_size) < _reservedEnd) {
        // Should this fail, the space stays taken until the file is removed; nothing else depends on it.
        [[maybe_unused]] const int released =
            fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, status.st_size,
                      static_cast<off_t>(_reservedEnd - static_cast<uint64_t>(status.st_size)));
    }
    ::close(fd);
}

void File::discardFurtherWrites() const noexcept {
    silenceHdf5();
    forEachOpenHdf5File(_path, [](hid_t, int descriptor) {
        // An anonymous file in memory takes the remaining writes and the final truncation.
        int scratch = memfd_create("discarded-cgns-file", MFD_CLOEXEC);
        if (scratch < 0) scratch = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (scratch < 0) return;
        dup2(scratch, descriptor);
        ::close(scratch);
    });
}

double File::rootId() const {
    double id = 0;
    check(cgio_get_root_id(_handle, &id), "cgio_get_root_id");
    return id;
}

void File::releaseId(double id) const noexcept { cgio_release_id(_handle, id); }

double File::newNode(double parent, const std::string& name, const std::string& label, const char* dataType,
                     const std::vector<cgsize_t>& dims, const void* data) const {
    double id = 0;
    checkWrite("cgio_new_node", [&] {
        return cgio_new_node(_handle, parent, FixedText(name).get(), FixedText(label).get(), dataType,
                             static_cast<int>(dims.size()), dims.empty() ? nullptr : dims.data(), data, &id);
    });
    return id;
}

double File::createNode(double parent, const std::string& name) const {
    double id = 0;
    checkWrite("cgio_create_node", [&] { return cgio_create_node(_handle, parent, FixedText(name).get(), &id); });
    return id;
}

void File::setLabel(double id, const std::string& label) const {
    checkWrite("cgio_set_label", [&] { return cgio_set_label(_handle, id, FixedText(label).get()); });
}

void File::setDimensions(double id, const char* dataType, const std::vector<cgsize_t>& dims) const {
    checkWrite("cgio_set_dimensions", [&] {
        return cgio_set_dimensions(_handle, id, dataType, static_cast<int>(dims.size()), dims.data());
    });
}

void File::writeBlock(double id, const std::vector<cgsize_t>& start, const std::vector<cgsize_t>& end, cgsize_t count,
                      const void* data) const {
    const std::vector<cgsize_t> stride(start.size(), 1);
    const cgsize_t memoryStart = 1, memoryStride = 1;
    checkWrite("cgio_write_data", [&] {
        return cgio_write_data(_handle, id, start.data(), end.data(), stride.data(), 1, &count, &memoryStart, &count,
                               &memoryStride, data);
    });
}

double File::createLink(double parent, const std::string& name, const std::string& file,
                        const std::string& nameInFile) const {
    double id = 0;
    checkWrite("cgio_create_link", [&] {
        return cgio_create_link(_handle, parent, FixedText(name).get(), file.c_str(), nameInFile.c_str(), &id);
    });
    return id;
}

std::string File::name(double id) const {
    char buffer[CGIO_MAX_NAME_LENGTH + kTextRoom] = {0};
    check(cgio_get_name(_handle, id, buffer), "cgio_get_name");
    return terminated(buffer, sizeof buffer);
}

std::string File::label(double id) const {
    char buffer[CGIO_MAX_LABEL_LENGTH + kTextRoom] = {0};
    check(cgio_get_label(_handle, id, buffer), "cgio_get_label");
    return terminated(buffer, sizeof buffer);
}

std::string File::dataType(double id) const {
    char buffer[CGIO_MAX_DATATYPE_LENGTH + kTextRoom] = {0};
    check(cgio_get_data_type(_handle, id, buffer), "cgio_get_data_type");
    return terminated(buffer, sizeof buffer);
}

int File::linkLength(double id) const {
    int length = 0;
    check(cgio_is_link(_handle, id, &length), "cgio_is_link");
    return length;
}

std::pair<std::string, std::string> File::link(double id) const {
    int fileLength = 0, nameLength = 0;
    check(cgio_link_size(_handle, id, &fileLength, &nameLength), "cgio_link_size");
    if (fileLength < 0 || nameLength < 0 || fileLength > CGIO_MAX_FILE_LENGTH || nameLength > CGIO_MAX_LINK_LENGTH)
        throw CgnsError("cgio_link_size: link target sizes " + std::to_string(fileLength) + " and " +
                        std::to_string(nameLength) + " are beyond the format's limits");
    std::vector<char> file(static_cast<size_t>(CGIO_MAX_FILE_LENGTH) + kTextRoom, '\0');
    std::vector<char> nameInFile(static_cast<size_t>(CGIO_MAX_LINK_LENGTH) + kTextRoom, '\0');
    check(cgio_get_link(_handle, id, file.data(), nameInFile.data()), "cgio_get_link");
    return {terminated(file.data(), file.size()), terminated(nameInFile.data(), nameInFile.size())};
}

int File::childCount(double id) const {
    int count = 0;
    check(cgio_number_children(_handle, id, &count), "cgio_number_children");
    return count;
}

std::vector<double> File::childIds(double id, int count) const {
    std::vector<double> ids(static_cast<size_t>(count));
    if (count == 0) return ids;
    int found = 0;
    check(cgio_children_ids(_handle, id, 1, count, &found, ids.data()), "cgio_children_ids");
    ids.resize(static_cast<size_t>(std::max(0, std::min(found, count))));
    return ids;
}

std::vector<cgsize_t> File::dimensions(double id) const {
    int rank = 0;
    std::vector<cgsize_t> dims(kDimensionRoom, 0);
    check(cgio_get_dimensions(_handle, id, &rank, dims.data()), "cgio_get_dimensions");
    if (rank < 0 || rank > CGIO_MAX_DIMENSIONS)
        throw CgnsError("cgio_get_dimensions: " + std::to_string(rank) + " dimensions, more than the format's " +
                        std::to_string(CGIO_MAX_DIMENSIONS));
    dims.resize(static_cast<size_t>(rank));
    return dims;
}

void File::readAll(double id, const char* dataType, void* data) const {
    check(cgio_read_all_data_type(_handle, id, dataType, data), "cgio_read_all_data_type");
}

// ---------------------------------------------------------------------------------- HDF5 attribute

void writeRootAttribute(const std::string& path, const std::string& attribute, const std::string& value) {
    silenceHdf5();
    auto hdf5 = [](bool ok, const char* call) {
        if (!ok) throw CgnsError(std::string(call) + ": the HDF5 library refused");
    };
    Hid file(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose);
    hdf5(file.valid(), "H5Fopen");
    Hid type(H5Tcopy(H5T_C_S1), H5Tclose);
    hdf5(type.valid(), "H5Tcopy");
    hdf5(H5Tset_size(type.get(), std::max<size_t>(value.size(), 1)) >= 0, "H5Tset_size");
    hdf5(H5Tset_strpad(type.get(), H5T_STR_NULLPAD) >= 0, "H5Tset_strpad");
    Hid space(H5Screate(H5S_SCALAR), H5Sclose);
    hdf5(space.valid(), "H5Screate");
    Hid attr(H5Acreate2(file.get(), attribute.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    hdf5(attr.valid(), "H5Acreate2");
    std::string padded = value;
    padded.resize(std::max<size_t>(value.size(), 1), '\0');
    hdf5(H5Awrite(attr.get(), type.get(), padded.data()) >= 0, "H5Awrite");
    hdf5(H5Fflush(file.get(), H5F_SCOPE_LOCAL) >= 0, "H5Fflush");
}

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

struct Links {
    size_t count = 0;
    std::vector<std::string> hardLinks;
};

#if H5_VERSION_GE(1, 12, 0)
herr_t collectLink(hid_t, const char* name, const H5L_info2_t* info, void* out) {
#else
herr_t collectLink(hid_t, const char* name, const H5L_info_t* info, void* out) {
#endif
    auto* links = static_cast<Links*>(out);
    ++links->count;
    if (info->type == H5L_TYPE_HARD) links->hardLinks.emplace_back(name);
    return 0;
}

// The object's address in the file, as text, to recognise a group reached twice.
bool objectKey(hid_t object, std::string& key, bool& isGroup, hid_t location, const char* name) {
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    const herr_t status = name ? H5Oget_info_by_name3(location, name, &info, H5O_INFO_BASIC, H5P_DEFAULT)
                               : H5Oget_info3(object, &info, H5O_INFO_BASIC);
    if (status < 0) return false;
    key.assign(reinterpret_cast<const char*>(&info.token), sizeof info.token);
#else
    H5O_info_t info;
    const herr_t status = name ? H5Oget_info_by_name2(location, name, &info, H5O_INFO_BASIC, H5P_DEFAULT)
                               : H5Oget_info2(object, &info, H5O_INFO_BASIC);
    if (status < 0) return false;
    key.assign(reinterpret_cast<const char*>(&info.addr), sizeof info.addr);
#endif
    isGroup = info.type == H5O_TYPE_GROUP;
    return true;
}

// Every group reachable by hard links from the root, each once: its link count must match the
// links found, and no group may be reached twice (which would be a loop to the reader). Each group
// is opened by its name in its open parent: opened by its path from the root, every group of a
// deep tree would cost a walk down all its ancestors.
std::string checkGroups(hid_t file) {
    struct Pending {
        std::shared_ptr<const Hid> parent;  // null for the root
        std::string name;
        std::string path;
    };
    std::vector<Pending> pending;
    pending.push_back({nullptr, "/", "/"});
    std::unordered_set<std::string> seen;
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        const std::string& path = next.path;
        auto group = std::make_shared<const Hid>(
            H5Gopen2(next.parent ? next.parent->get() : file, next.name.c_str(), H5P_DEFAULT), H5Gclose);
        if (!group->valid()) return "HDF5 cannot open the group " + quoted(path) + ": " + hdf5Reason();
        std::string key;
        bool isGroup = false;
        if (!objectKey(group->get(), key, isGroup, -1, nullptr))
            return "HDF5 cannot describe the group " + quoted(path) + ": " + hdf5Reason();
        if (!seen.insert(key).second) return "the group " + quoted(path) + " is reached twice: its groups form a loop";
        H5G_info_t info;
        if (H5Gget_info(group->get(), &info) < 0)
            return "HDF5 cannot describe the group " + quoted(path) + ": " + hdf5Reason();
        Links links;
        hsize_t position = 0;
#if H5_VERSION_GE(1, 12, 0)
        const herr_t status = H5Literate2(group->get(), H5_INDEX_NAME, H5_ITER_NATIVE, &position, collectLink, &links);
#else
        const herr_t status = H5Literate(group->get(), H5_INDEX_NAME, H5_ITER_NATIVE, &position, collectLink, &links);
#endif
        if (status < 0) return "HDF5 cannot list the group " + quoted(path) + ": " + hdf5Reason();
        if (links.count != info.nlinks)
            return "the group " + quoted(path) + " counts " + std::to_string(info.nlinks) + " links but holds " +
                   std::to_string(links.count);
        for (const std::string& name : links.hardLinks) {
            std::string childKey;
            bool childIsGroup = false;
            if (!objectKey(-1, childKey, childIsGroup, group->get(), name.c_str()))
                return "HDF5 cannot describe " + quoted(name) + " in the group " + quoted(path) + ": " + hdf5Reason();
            if (childIsGroup) pending.push_back({group, name, (path == "/" ? "" : path) + "/" + name});
        }
    }
    return {};
}

}  // namespace

Hdf5Look lookIntoHdf5(const std::string& path, const std::string& attribute) {
    silenceHdf5();
    Hdf5Look look;
#if H5_VERSION_GE(1, 12, 0)
    if (H5Fis_accessible(path.c_str(), H5P_DEFAULT) <= 0) return look;
#else
    if (H5Fis_hdf5(path.c_str()) <= 0) return look;
#endif
    Hid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) return look;  // the CGNS library will say why
    look.hdf5 = true;
    look.damage = checkGroups(file.get());
    if (!look.damage.empty()) return look;
    if (H5Aexists(file.get(), attribute.c_str()) <= 0) return look;
    Hid attr(H5Aopen(file.get(), attribute.c_str(), H5P_DEFAULT), H5Aclose);
    if (!attr.valid()) return look;
    Hid fileType(H5Aget_type(attr.get()), H5Tclose);
    if (!fileType.valid() || H5Tget_class(fileType.get()) != H5T_STRING || H5Tis_variable_str(fileType.get()) != 0)
        return look;
    const size_t size = H5Tget_size(fileType.get());
    if (size == 0 || size > 4096) return look;
    std::string buffer(size, '\0');
    if (H5Aread(attr.get(), fileType.get(), buffer.data()) < 0) return look;
    look.hasAttribute = true;
    look.attribute = terminated(buffer.data(), buffer.size());
    return look;
}

}  // namespace cgns_file
