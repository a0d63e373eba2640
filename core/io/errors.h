#pragma once
// Every failure of the io as one value, and the one translation between the io's exceptions and
// the exceptions its callers see:
//   kind     thrown as                in Python             what failed
//   Value    std::invalid_argument    ValueError            a value the call cannot take
//   Type     pybind11::type_error     TypeError             an item or object of the wrong kind
//   System   io::FileSystemError      core.io.FileError     the system, with its errno and the file
//   Format   io::FileFormatError      core.io.FormatError   a file that is not CGNS, or is damaged
//   Runtime  std::runtime_error       RuntimeError          anything else
// Serial io translates its failures once, where a call returns to its caller; the ranks of an MPI
// job send theirs to each other as values and raise the one they agree on. Internal to the core.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace core::io {

enum class ErrorKind : uint8_t { None = 0, Value, Type, Runtime, System, Format };

struct Failure {
    ErrorKind kind = ErrorKind::None;
    int error = 0;         // the system's error number, for System
    std::string message;
    std::string filename;  // the file concerned, for System
    explicit operator bool() const { return kind != ErrorKind::None; }
};

// The failure an exception of the io stands for: the public io errors, the format errors of the
// reader, the refusals of file replacement, and HDF5's errors (hdf5::Error), which are the system's
// when HDF5 reports an errno and else `hdf5` (Format when reading a file, Runtime when writing
// one). Nothing for any other exception (a Python error, a lack of memory), which passes as it is.
std::optional<Failure> ioFailure(const std::exception_ptr& thrown, ErrorKind hdf5 = ErrorKind::Runtime);

// Any exception as a failure, for the ranks to agree on: ioFailure, else by its C++ type (a read or
// write stopped by Ctrl-C, io::Interrupted, is a RuntimeError saying so).
Failure anyFailure(const std::exception_ptr& thrown, ErrorKind hdf5 = ErrorKind::Runtime);

// What the messages of a call on a file begin with: "cannot write CGNS file "x": ", `how` (" from 4
// MPI ranks") said before the colon.
std::string cannot(const char* verb, const std::string& filename, const std::string& how = "");

// Refuses, as ValueError, a file name the system cannot take as given: an empty one, or one holding a
// NUL (the system would take the name before it, another file).
void checkFileName(const char* verb, const std::string& filename);

// Throws the exception of the failure's kind.
[[noreturn]] void raise(const Failure& failure);

// Rethrows the exception being handled with `context` ("node "/a/b": ") before its message, as the
// same kind of failure: an io failure as ioFailure takes it (a failure of the system keeps its
// errno and file; HDF5's others become `hdf5`), any other std::runtime_error as a RuntimeError.
// Anything else (a Python error, an interruption, a lack of memory) passes as it is.
[[noreturn]] void rethrowWithin(const std::string& context, ErrorKind hdf5);

// Runs work(); an io failure it throws comes out as its caller sees it: `prefix` before the
// message ("cannot read CGNS file "x": "), and as the file of a failure of the system, the file or
// folder it concerns (a linked file, the source of data on disk, the folder of a write's temporary,
// the file a symbolic link leads to), else `filename`, the name the caller gave.
template <typename Work>
auto translated(const std::string& prefix, const std::string& filename, ErrorKind hdf5, Work&& work)
    -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        std::optional<Failure> failure = ioFailure(std::current_exception(), hdf5);
        if (!failure) throw;
        failure->message = prefix + failure->message;
        if (failure->kind == ErrorKind::System && failure->filename.empty()) failure->filename = filename;
        raise(*failure);
    }
}

}  // namespace core::io
