#pragma once
// Symbols of libcore_shared that the extensions may use. Everything else stays inside the library.
#define CORE_API __attribute__((visibility("default")))

// How the core reports a fault, so that callers can catch by kind and Python sees the right type:
// - a value that the operation cannot take (a bad argument, an array that may not be written, a
//   pattern that does not compile): std::invalid_argument, which pybind11 turns into ValueError;
// - an item, element type or object of the wrong kind: pybind11::type_error (TypeError);
// - a fault of the file or system, or a limit that ran out while the arguments were sound (a full
//   disk, a damaged file, a search's step limit): std::runtime_error (RuntimeError), or an OSError
//   carrying the errno where the io layer has one.
// pybind11::value_error is left to Array::Assertions, the checker whose kind its callers catch.
// Every message names the value, path or file at fault and carries the underlying library's text.
