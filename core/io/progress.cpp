#include "io/progress.h"

#include "io/hdf5/lock.h"

namespace core::io {

namespace py = pybind11;

namespace {
constexpr std::chrono::milliseconds kInterval{100};
}  // namespace

Interrupted::Interrupted(const std::string& source) : py::error_already_set() {
    std::string text = py::str(type().attr("__name__"));
    const std::string message = py::str(value());
    if (!message.empty()) text += ": " + message;
    _what = "stopped by " + text + " (" + source + ")";
}

void checkSignals() {
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() < 0) throw Interrupted("raised by a signal's handler");
}

Progress::Progress(const ProgressCallback* callback)
    : _callback(callback && *callback ? callback : nullptr),
      _next(std::chrono::steady_clock::now() + kInterval) {}

void Progress::check() {
    {
        // Python is called with the HDF5 lock let go: a thread waiting for it goes first, and a
        // callback may itself wait for another thread's io.
        const hdf5::Lock::Pause pause;
        const py::gil_scoped_acquire gil;
        checkSignals();
        if (_callback) {
            try {
                (*_callback)(_now);
            } catch (py::error_already_set& error) {
                error.restore();
                throw Interrupted("raised by the progress callback");
            }
        }
    }
    _next = std::chrono::steady_clock::now() + kInterval;
}

void Progress::finish() { check(); }

}  // namespace core::io
