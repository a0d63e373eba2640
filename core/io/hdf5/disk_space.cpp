#include "io/hdf5/disk_space.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "io/hdf5/handles.h"
#include "io/hdf5/version.h"

namespace core::io::hdf5 {

namespace {
// Free space beyond which, with four times the bytes asked for, no reservation is needed.
constexpr uint64_t kAmpleSpace = uint64_t(1) << 30;

// The system's descriptor of a file open through the sec2 driver, -1 for any other driver.
int descriptorOf(hid_t file) {
    const hid_t access = H5Fget_access_plist(file);
    if (access < 0) return -1;
    void* handle = nullptr;
    int descriptor = -1;
    if (H5Pget_driver(access) == H5FD_SEC2 && H5Fget_vfd_handle(file, access, &handle) >= 0 && handle)
        descriptor = *static_cast<int*>(handle);
    H5Pclose(access);
    return descriptor;
}
}  // namespace

void Reservation::reserveAhead(uint64_t bytes) {
    const hdf5::Silence silence;
    haddr_t allocated = 0;
    const int descriptor = descriptorOf(_file);
    if (descriptor < 0 || H5Fget_eoa(_file, &allocated) < 0) return;
    reserveUpTo(descriptor, allocated + bytes);
}

void Reservation::reserveUpTo(int descriptor, uint64_t end) {
    // A file size limit binds every write but no reservation, so the writes to come are checked
    // against it here: past it, HDF5 would fail as on a full disk.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur)
        throw hdf5::Error("the file may need up to " + std::to_string(end) +
                            " bytes, more than the file size limit of " + std::to_string(limit.rlim_cur) +
                            " bytes: " + std::strerror(EFBIG),
                        EFBIG);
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
        throw hdf5::Error("reserving " + std::to_string(end) + " bytes on disk for the file: " + std::strerror(error),
                        error);
    _reservationUnsupported = true;  // e.g. EOPNOTSUPP: written without the guard
}

void Reservation::release() const noexcept {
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

void discardFurtherWrites(hid_t file) noexcept {
    const hdf5::Silence silence;
    const int descriptor = descriptorOf(file);
    if (descriptor < 0) return;
    // An anonymous file in memory takes the remaining writes and the final truncation.
    int scratch = memfd_create("discarded-cgns-file", MFD_CLOEXEC);
    if (scratch < 0) scratch = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (scratch < 0) return;
    dup2(scratch, descriptor);
    ::close(scratch);
}

void holdInode(const std::string& path) noexcept {
    if constexpr (!kWorkAroundHdf5_1_10) return;
    // Left open for the process's life, on purpose: the half-closed file is HDF5's for as long.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) [[maybe_unused]] const int emptied = ftruncate(fd, 0);
}

}  // namespace core::io::hdf5
