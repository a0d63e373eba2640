#pragma once
// A read or write runs without the GIL (the trees and arrays it needs are taken before, the numpy
// arrays it makes after), holding the HDF5 lock (hdf5/lock.h). Between its steps, every 0.1 s, it
// lets the threads waiting for HDF5 have it, takes the GIL briefly to hear Ctrl-C, and tells its
// caller how far it has come. Steps are nodes and blocks of data (format::kBlockBytes), so an
// interruption is heard within a block's time, and the GIL is not taken per node. Internal to the
// core.
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "io.h"
#include "io/without_gil.h"

namespace core::io {

// A Python object held by code that runs without the GIL (a numpy array made by the ranks of an MPI
// job), let go of with the GIL taken.
class HeldObject {
public:
    HeldObject() = default;
    explicit HeldObject(pybind11::object object) : _object(std::move(object)) {}
    HeldObject(HeldObject&& other) noexcept = default;
    HeldObject& operator=(HeldObject&& other) {
        reset();
        _object = std::move(other._object);
        return *this;
    }
    ~HeldObject() { reset(); }
    const pybind11::object& get() const { return _object; }  // the GIL held
    void reset() {
        if (!_object) return;
        const pybind11::gil_scoped_acquire gil;
        _object = pybind11::object();
    }

private:
    pybind11::object _object;
};

// The Python exception that stopped a read or write: KeyboardInterrupt (Ctrl-C, or any exception
// a signal's handler raised), or what the progress callback raised. Python sees that exception;
// its text is made while the GIL is held, so what() needs none (the ranks of an MPI job send it to
// each other as their failure).
class Interrupted : public pybind11::error_already_set {
public:
    // Takes the Python error now set, the GIL held; `source` says where it came from.
    explicit Interrupted(const std::string& source);
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _what;
};

// Takes the GIL and throws Interrupted when a signal's handler raises (only the main thread runs
// them, as Python does).
void checkSignals();

// The steps of one read or write: counts of bytes and nodes, and the checks made every 0.1 s.
class Progress {
public:
    // `callback` (or none) is called with the GIL held, at most every 0.1 s and once at the end;
    // signals are checked as often.
    explicit Progress(const ProgressCallback* callback = nullptr);

    // Adds to the totals: the whole of a write is known before it starts, a read finds its nodes
    // as it goes.
    void expect(uint64_t bytes, uint64_t nodes) {
        _now.bytesTotal += bytes;
        _now.nodesTotal += nodes;
    }
    // Adds to what is done, then checks when 0.1 s has passed since the last check: throws
    // Interrupted when a signal or the callback raised.
    void advance(uint64_t bytes, uint64_t nodes) {
        _now.bytesDone += bytes;
        _now.nodesDone += nodes;
        if (std::chrono::steady_clock::now() >= _next) check();
    }
    // The last report, everything done: the callback's last call gives the totals.
    void finish();
    const IoProgress& now() const { return _now; }

private:
    void check();

    const ProgressCallback* _callback;
    IoProgress _now{};
    std::chrono::steady_clock::time_point _next;
};

}  // namespace core::io
