#pragma once
// The HDF5 C API as the io code uses it: handles that close themselves, one checked call whose
// error carries HDF5's own error stack, and HDF5's printing silenced for the length of our call.
// Internal to the core.
#include <hdf5.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace core::io::hdf5 {

// A failed HDF5 call: "<what>: <HDF5's error stack>". `systemError` is the system's error number
// behind it when it is one that only the system causes (a full disk, a file size limit, too many
// open files, ...), else 0.
class Error : public std::runtime_error {
public:
    Error(const std::string& message, int systemError = 0) : std::runtime_error(message), _systemError(systemError) {}
    int systemError() const { return _systemError; }

private:
    int _systemError;
};

// Sets HDF5 up for the io, once per process, before HDF5's first use (core::ensureFactoryInitialized
// calls it when the extensions are imported).
void initialize();

// One HDF5 identifier and the function that closes it. Movable, not copyable; an invalid handle
// (negative id) closes nothing.
class Handle {
public:
    using Closer = herr_t (*)(hid_t);
    Handle() = default;
    Handle(hid_t id, Closer closer) : _id(id), _closer(closer) {}
    Handle(Handle&& other) noexcept : _id(std::exchange(other._id, H5I_INVALID_HID)), _closer(other._closer) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            _id = std::exchange(other._id, H5I_INVALID_HID);
            _closer = other._closer;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    hid_t get() const { return _id; }
    bool valid() const { return _id >= 0; }
    // Closes now and reports whether HDF5 closed it (a file's close flushes, which can fail).
    bool close() {
        if (_id < 0) return true;
        const herr_t status = _closer(std::exchange(_id, H5I_INVALID_HID));
        return status >= 0;
    }
    // Lets go of the identifier without closing it (a file that cannot be closed safely stays open).
    hid_t release() noexcept { return std::exchange(_id, H5I_INVALID_HID); }
    void reset() noexcept {
        if (_id >= 0) _closer(std::exchange(_id, H5I_INVALID_HID));
    }

private:
    hid_t _id = H5I_INVALID_HID;
    Closer _closer = nullptr;
};

// HDF5 prints its error stack on stderr by default; our errors carry it instead. For the lifetime
// of this object the automatic printing is off; the caller's handler comes back afterwards.
class Silence {
public:
    Silence();
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;
    ~Silence();

private:
    H5E_auto2_t _function = nullptr;
    void* _data = nullptr;
    bool _saved = false;
};

// HDF5's error stack of the last failed call, outermost first ("unable to open file: file
// signature not found"), or "HDF5 gives no reason".
std::string errorStack();

// The error number HDF5 reports in its error stack for a failure of the system ("..., errno = 28,
// error message = 'No space left on device'"), when it is one that only the system causes (a full
// disk, a file size limit, too many open files, ...); else 0.
int systemErrorOfStack();

// Throws Error("<what>: <stack>") for the call that just failed, with the system's error number
// and words when HDF5 reports one (systemErrorOfStack): HDF5's own words do not tell a full disk
// from other failures.
[[noreturn]] void fail(const std::string& what);

// What a failed call was doing, for the message: a text, or a function that makes it, called only
// on failure (most calls succeed, and some run once per node).
inline const char* described(const char* what) { return what; }
inline const std::string& described(const std::string& what) { return what; }
template <typename Describe, typename = std::enable_if_t<std::is_invocable_r_v<std::string, const Describe&>>>
std::string described(const Describe& what) {
    return what();
}

// Throws (fail) when `status` (an id, a count or an herr_t) is negative; returns it otherwise.
template <typename T, typename What>
T check(T status, const What& what) {
    if (status < 0) fail(described(what));
    return status;
}

// A checked call that yields a new id: the handle closes it with `closer`.
template <typename What>
Handle make(hid_t id, Handle::Closer closer, const What& what) {
    return Handle(check(id, what), closer);
}

}  // namespace core::io::hdf5
