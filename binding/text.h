#pragma once
// Names, types, paths and texts cross into Python as str the way Python itself carries file names
// (PEP 383): the core holds bytes; valid UTF-8 decodes as usual, and each byte that is not part of
// valid UTF-8 (Latin-1 names written by other tools) becomes a lone surrogate U+DC80..U+DCFF, which
// encodes back to that very byte. So every node stays usable and its bytes survive a round trip.
// A str holding another lone surrogate has no such form: UnicodeEncodeError. bytes are taken as
// they are.
#include <pybind11/pybind11.h>

#include <string>

struct Text {
    std::string bytes;
};

// A rendering for people (print, repr): undecodable bytes appear as \xNN, so that printing never
// fails on a terminal that takes UTF-8 only.
inline pybind11::str readableText(const std::string& bytes) {
    PyObject* decoded = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "backslashreplace");
    if (!decoded) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

namespace pybind11::detail {
template <> struct type_caster<Text> {
    PYBIND11_TYPE_CASTER(Text, const_name("str"));

    bool load(handle source, bool) {
        if (PyBytes_Check(source.ptr())) {
            value.bytes.assign(PyBytes_AS_STRING(source.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(source.ptr())));
            return true;
        }
        if (!PyUnicode_Check(source.ptr())) return false;
        PyObject* encoded = PyUnicode_AsEncodedString(source.ptr(), "utf-8", "surrogateescape");
        if (!encoded) throw error_already_set();  // UnicodeEncodeError naming the character
        value.bytes.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
        Py_DECREF(encoded);
        return true;
    }

    static handle cast(const Text& text, return_value_policy, handle) {
        PyObject* decoded =
            PyUnicode_DecodeUTF8(text.bytes.data(), static_cast<Py_ssize_t>(text.bytes.size()), "surrogateescape");
        if (!decoded) throw error_already_set();
        return decoded;
    }
};
}  // namespace pybind11::detail
