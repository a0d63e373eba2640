#include "io/hdf5/handles.h"
#include "io/hdf5/version.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace core::io::hdf5 {

namespace {
bool isFileSystemError(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS || error == EMFILE ||
           error == ENFILE;
}
}  // namespace

void initialize() {
    // A fault of HDF5 1.10 (version.h): it closes the files still open from a handler it installs
    // with atexit on first use. A file abandoned after a failed write can stay half closed when its
    // close fails too (a file size limit binds even the scratch file its last writes are sent to),
    // and that handler then crashes the process at exit, long after the error was reported. Every
    // file the core opens is closed before the call that opened it returns, so the handler has
    // nothing to do: it is not installed. This must come before HDF5's first use.
    if constexpr (kWorkAroundHdf5_1_10) H5dont_atexit();
}

Silence::Silence() {
    _saved = H5Eget_auto2(H5E_DEFAULT, &_function, &_data) >= 0;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

Silence::~Silence() {
    if (_saved) H5Eset_auto2(H5E_DEFAULT, _function, _data);
}

std::string errorStack() {
    std::string stack;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t* error, void* out) -> herr_t {
            auto& text = *static_cast<std::string*>(out);
            if (!error || !error->desc || !*error->desc) return 0;
            if (!text.empty()) text += ": ";
            text += error->desc;
            return 0;
        },
        &stack);
    return stack.empty() ? "HDF5 gives no reason" : stack;
}

int systemErrorOfStack() {
    int found = 0;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t* error, void* out) -> herr_t {
            if (!error || !error->desc) return 0;
            // HDF5 words every failed system call so: "<what>, errno = <n>, error message = '<text>'".
            const char* at = std::strstr(error->desc, "errno = ");
            int number = 0;
            if (at && std::sscanf(at, "errno = %d", &number) == 1 && isFileSystemError(number)) {
                *static_cast<int*>(out) = number;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

void fail(const std::string& what) {
    const int error = systemErrorOfStack();
    std::string message = what + ": " + errorStack();
    if (error == 0) throw Error(message);
    message += " (";
    message += std::strerror(error);
    message += ")";
    throw Error(message, error);
}

}  // namespace core::io::hdf5
