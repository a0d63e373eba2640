#include "io/replacement/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "io/paths.h"
#include "quoted.h"

namespace core::io::replacement {

namespace {

constexpr int kMaxSymlinkHops = 40;  // the kernel's own limit (ELOOP)
// A temporary is named "." + the target's name (its first kNameKept bytes) + kTemporaryMark +
// mkostemp's random part: a name no general tool gives, and the only one the sweep looks at.
constexpr const char* kTemporaryMark = ".core-io-tmp-";
constexpr size_t kNameKept = 64;
constexpr size_t kRandomLength = 6;  // mkostemp's XXXXXX
// What HDF5 writes first in every file it makes (no user block here, so at offset 0).
constexpr char kHdf5Signature[] = "\211HDF\r\n\032\n";
constexpr size_t kSignatureLength = sizeof kHdf5Signature - 1;

std::string systemMessage(int error) { return std::strerror(error); }

// What the path names, in the caller's words, when it is not what the caller gave.
std::string subject(const std::string& given, const std::string& resolved) {
    if (given == resolved) return "it";
    return "the symbolic link leads to " + quoted(resolved) + ", which";
}

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// Refuses anything but a regular file at `path` (already known to exist, symbolic links followed).
void refuseAllButRegular(const std::string& given, const std::string& path, mode_t mode) {
    if (S_ISREG(mode)) return;
    if (S_ISDIR(mode)) {
        if (given == path) throw Error(EISDIR, path, "it is a folder");
        throw Error(EISDIR, path, subject(given, path) + " is a folder");
    }
    throw Error(EEXIST, path,
                subject(given, path) + " is " + kindOf(mode) + ", not a regular file: only a regular file is replaced");
}

// The kernel's protection of sticky folders open to all, such as /tmp (fs.protected_symlinks):
// a link there is followed only when it belongs to the follower or to the folder's owner, or
// another user could point a write at any file the caller may write.
void refuseUnprotectedLink(const std::string& link, const struct stat& linkInfo) {
    struct stat folder {};
    if (stat(folderOf(link).c_str(), &folder) != 0) return;
    const bool stickyAndOpen = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!stickyAndOpen || linkInfo.st_uid == geteuid() || linkInfo.st_uid == folder.st_uid) return;
    throw Error(EACCES, link,
                "the symbolic link " + quoted(link) + " belongs to another user in a sticky folder open to all, and "
                "is not followed there (as open() does not): " + systemMessage(EACCES));
}

// The path with every symbolic link followed, as open() follows them; the last one may dangle.
std::string followLinks(const std::string& given) {
    std::string path = given;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        refuseUnprotectedLink(path, info);
        if (hops == kMaxSymlinkHops)
            throw Error(ELOOP, given, "it leads through more than " + std::to_string(kMaxSymlinkHops) +
                                          " symbolic links: " + systemMessage(ELOOP));
        std::vector<char> buffer(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            const int error = errno;
            throw Error(error, path, "cannot read the symbolic link " + quoted(path) + ": " + systemMessage(error));
        }
        if (static_cast<size_t>(length) >= buffer.size()) {  // it grew meanwhile: read it again
            --hops;
            continue;
        }
        const std::string destination(buffer.data(), static_cast<size_t>(length));
        if (destination.empty()) throw Error(ENOENT, path, "the symbolic link " + quoted(path) + " is empty");
        if (destination[0] == '/' || path.find('/') == std::string::npos)
            path = destination;
        else
            path = folderOf(path) + "/" + destination;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An open-file-description lock on the whole file: held by the writer, tested by the sweep.
int lockWhole(int fd, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return fcntl(fd, command, &lock);
}

bool isTemporaryName(const char* name) {
    const size_t length = std::strlen(name);
    const size_t mark = std::strlen(kTemporaryMark);
    if (name[0] != '.' || length < 1 + 1 + mark + kRandomLength || length > 1 + kNameKept + mark + kRandomLength)
        return false;
    if (std::strncmp(name + length - kRandomLength - mark, kTemporaryMark, mark) != 0) return false;
    for (size_t k = length - kRandomLength; k < length; ++k) {
        const char c = name[k];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Whether the open file holds what a writer of ours leaves: nothing (killed before HDF5 wrote; a
// reservation keeps the size at zero), or an HDF5 file. sec2 writes HDF5's signature at offset 0
// as it creates the file; MPI-IO writes it last, the bytes there reading as zeros until then.
bool holdsWhatWeWrite(int fd) {
    char head[kSignatureLength];
    ssize_t got;
    do got = pread(fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    if (got == 0) return true;
    if (got != static_cast<ssize_t>(sizeof head)) return false;
    return std::memcmp(head, kHdf5Signature, sizeof head) == 0 ||
           std::all_of(head, head + sizeof head, [](char c) { return c == 0; });
}

// Removes the temporaries in `folder` left by writers of ours, of the same owner, that are gone:
// a live writer holds the lock, so a temporary whose lock can be taken has no writer. Only a file
// with our name and our content goes; anything unclear (no lock support, another owner, a file
// changed meanwhile) is left alone.
void removeLeftovers(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(folder.c_str()), closedir);
    if (!directory) return;  // creating the temporary will say why
    const int folderFd = dirfd(directory.get());
    const uid_t me = geteuid();
    while (const dirent* entry = readdir(directory.get())) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (!isTemporaryName(entry->d_name)) continue;
        const int fd = openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == me &&
            lockWhole(fd, F_RDLCK, F_OFD_SETLK) == 0 && holdsWhatWeWrite(fd) &&
            fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named))
            unlinkat(folderFd, entry->d_name, 0);
        close(fd);
    }
}

// The process's umask, read without changing it where the system tells it (changing it, even
// briefly, would hand it to files other threads create meanwhile).
mode_t processUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Folders on some file systems refuse fsync; the file's own flush is what matters for its data.
    [[maybe_unused]] const int status = fsync(fd);
    close(fd);
}

}  // namespace

Replacement::Replacement(const std::string& given) {
    if (given.empty()) throw std::invalid_argument("the file name is empty");
    _target = followLinks(given);
    struct stat info {};
    if (lstat(_target.c_str(), &info) == 0) {
        refuseAllButRegular(given, _target, info.st_mode);
        // Opened for writing as the caller could: the rename alone needs only the folder's permission.
        const int fd = open(_target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            throw Error(error, _target,
                        (given == _target ? std::string("cannot open it for writing: ")
                                          : subject(given, _target) + " cannot be opened for writing: ") +
                            systemMessage(error));
        }
        const int status = fstat(fd, &info);
        const int error = errno;
        close(fd);
        if (status != 0) throw Error(error, _target, "cannot look at it: " + systemMessage(error));
        refuseAllButRegular(given, _target, info.st_mode);
        if (info.st_nlink > 1)
            throw Error(EMLINK, _target,
                        (given == _target ? std::string("it has ") : subject(given, _target) + " has ") +
                            std::to_string(info.st_nlink) +
                            " hard links: replacing it would give this name the new content and leave the old "
                            "content under the other names; write to a new name, or remove the other links first");
        _existed = true;
        _mode = info.st_mode & 07777;
        _owner = info.st_uid;
        _group = info.st_gid;
    } else if (errno != ENOENT) {
        const int error = errno;
        throw Error(error, _target, "cannot look at " + quoted(_target) + ": " + systemMessage(error));
    }

    _folder = folderOf(_target);
    removeLeftovers(_folder);
    const std::string pattern = _folder + "/." + baseOf(_target).substr(0, kNameKept) + kTemporaryMark + "XXXXXX";
    for (;;) {
        std::string name = pattern;
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            throw Error(error, _folder,
                        "cannot create a temporary file in the folder " + quoted(_folder) + ": " + systemMessage(error));
        }
        // Waits out a sweep that is looking at this name; then the name must still be this file.
        int locked;
        do locked = lockWhole(fd, F_WRLCK, F_OFD_SETLKW);
        while (locked != 0 && errno == EINTR);
        struct stat opened {}, named {};
        if (fstat(fd, &opened) == 0 && lstat(name.c_str(), &named) == 0 && sameFile(opened, named)) {
            _descriptor = fd;
            _temporary = std::move(name);
            break;
        }
        close(fd);  // removed by a sweep before the lock was taken: another name
    }
    if (!_existed) _mode = 0666 & ~processUmask();
}

Replacement::~Replacement() {
    if (_descriptor < 0) return;
    // The name is this replacement's own (a fresh random name, locked since it was made).
    unlink(_temporary.c_str());
    close(_descriptor);
}

void Replacement::commit(const std::function<void()>& beforeRename) {
    if (_existed) {
        // The owner first: changing it clears the set-user-ID and set-group-ID bits.
        struct stat own {};
        if (fstat(_descriptor, &own) == 0 && (own.st_uid != _owner || own.st_gid != _group)) {
            if (fchown(_descriptor, _owner, _group) != 0) {
                [[maybe_unused]] const int groupOnly = fchown(_descriptor, static_cast<uid_t>(-1), _group);
            }
        }
    }
    if (fchmod(_descriptor, _mode) != 0) {
        const int error = errno;
        throw Error(error, _temporary, "cannot set the mode of " + quoted(_temporary) + ": " + systemMessage(error));
    }
    if (fsync(_descriptor) != 0) {
        const int error = errno;
        throw Error(error, _temporary, "cannot flush " + quoted(_temporary) + " to disk: " + systemMessage(error));
    }
    if (beforeRename) beforeRename();
    // Something else may have taken the target's place since the checks.
    struct stat info {};
    if (lstat(_target.c_str(), &info) == 0) refuseAllButRegular(_target, _target, info.st_mode);
    if (rename(_temporary.c_str(), _target.c_str()) != 0) {
        const int error = errno;
        throw Error(error, _target, "cannot rename the temporary file " + quoted(_temporary) + " over it: " +
                                        systemMessage(error));
    }
    _temporary.clear();
    // The rename changed the file's change time: what it is from now on is read after it.
    if (fstat(_descriptor, &_committed) != 0) _committed = {};
    close(_descriptor);
    _descriptor = -1;
    syncFolder(_folder);
}

}  // namespace core::io::replacement
