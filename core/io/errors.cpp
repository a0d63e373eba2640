/*
 * Turns exceptions into Failure values and back, so that a message can gain context or a failure
 * can travel as plain data without losing its kind, errno or file. ioFailure recognises the io's
 * own exceptions, anyFailure adds a fallback for the rest, and raise throws the exception that
 * fits a kind. rethrowWithin chains these steps for an exception being handled.
 */
#include "io/errors.h"

#include <pybind11/pybind11.h>

#include <stdexcept>

#include "io.h"
#include "io/hdf5/handles.h"
#include "io/progress.h"
#include "io/read.h"
#include "io/replacement/file_replacement.h"
#include "quoted.h"

namespace core::io {

// Rethrowing lets the catch clauses sort by type. An empty result tells the caller to let the
// original exception go on.
std::optional<Failure> ioFailure(const std::exception_ptr& thrown, ErrorKind hdf5) {
    try {
        std::rethrow_exception(thrown);
    } catch (const FileSystemError& error) {
        return Failure{ErrorKind::System, error.error(), error.what(), error.filename()};
    } catch (const FileFormatError& error) {
        return Failure{ErrorKind::Format, 0, error.what(), ""};
    } catch (const reading::FileError& error) {
        return Failure{ErrorKind::Format, 0, error.what(), ""};
    } catch (const replacement::Error& error) {
        return Failure{ErrorKind::System, error.code(), error.what(), error.path()};
    } catch (const hdf5::Error& error) {
        // An errno makes it a system failure whatever `hdf5` says. The file name stays empty, for
        // translated() to fill in.
        if (error.systemError() != 0) return Failure{ErrorKind::System, error.systemError(), error.what(), ""};
        return Failure{hdf5, 0, error.what(), ""};
    } catch (...) {
        return std::nullopt;
    }
}

Failure anyFailure(const std::exception_ptr& thrown, ErrorKind hdf5) {
    // Tried first, because the general handlers below would drop the errno and file name.
    if (std::optional<Failure> failure = ioFailure(thrown, hdf5)) return *failure;
    try {
        std::rethrow_exception(thrown);
    } catch (const Interrupted& error) {  // its text is made already: no GIL needed
        return {ErrorKind::Runtime, 0, error.what(), ""};
    } catch (const pybind11::type_error& error) {
        return {ErrorKind::Type, 0, error.what(), ""};
    } catch (const std::invalid_argument& error) {
        return {ErrorKind::Value, 0, error.what(), ""};
    } catch (const pybind11::error_already_set& error) {
        // Python errors other than TypeError all become Value. Matching looks at Python objects,
        // so it needs the GIL.
        return {error.matches(PyExc_TypeError) ? ErrorKind::Type : ErrorKind::Value, 0, error.what(), ""};
    } catch (const std::exception& error) {
        // Must follow the handlers of derived types such as std::invalid_argument. A
        // std::bad_alloc also ends here as Runtime, while rethrowWithin lets it pass unchanged.
        return {ErrorKind::Runtime, 0, error.what(), ""};
    } catch (...) {
        return {ErrorKind::Runtime, 0, "an unknown failure", ""};
    }
}

void raise(const Failure& failure) {
    switch (failure.kind) {
        case ErrorKind::System:
            throw FileSystemError(failure.message, failure.error, failure.filename);
        case ErrorKind::Format:
            throw FileFormatError(failure.message);
        case ErrorKind::Type:
            throw pybind11::type_error(failure.message);
        case ErrorKind::Value:
            throw std::invalid_argument(failure.message);
        // None shares the throw after the switch, so even an empty failure does not return, as
        // [[noreturn]] requires.
        case ErrorKind::None:
        case ErrorKind::Runtime:
            break;
    }
    throw std::runtime_error(failure.message);
}

std::string cannot(const char* verb, const std::string& filename, const std::string& how) {
    return std::string("cannot ") + verb + " CGNS file " + quoted(filename) + how + ": ";
}

void checkFileName(const char* verb, const std::string& filename) {
    if (filename.empty()) throw std::invalid_argument(std::string("cannot ") + verb + " CGNS file: the file name is empty");
    if (filename.find('\0') != std::string::npos)
        throw std::invalid_argument(cannot(verb, filename) + "the file name contains a NUL character");
}

// To be called only inside a catch block: with no exception being handled, the bare throw below
// would end the program.
void rethrowWithin(const std::string& context, ErrorKind hdf5) {
    std::optional<Failure> failure = ioFailure(std::current_exception(), hdf5);
    if (!failure) {
        try {
            // Anything but a std::runtime_error, such as std::bad_alloc or std::out_of_range,
            // leaves the function right here with its type and text intact, without the context.
            throw;
        } catch (const std::runtime_error& error) {
            failure = Failure{ErrorKind::Runtime, 0, error.what(), ""};
        }
    }
    // Nested calls put the outermost context first: "a: " around "b: " gives "a: b: message".
    failure->message = context + failure->message;
    raise(*failure);
}

}  // namespace core::io
