/*
 * Checks that a text turned into an array comes back unchanged, once as a plain string and once as
 * a Unicode one. Both routines test the kind of data, then the size, and only then extract the
 * text.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "arrayfactory.h"
#include "factory/factory_routines.h"
#include "instantiate.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::factory {

// Reports its failures as plain runtime errors.
void arrayFromString() {
    const std::string text = "test string";
    Array array = ::arrayfactory::arrayFromString(text);
    if (!array.hasString()) throw Located<std::runtime_error>("arrayFromString failed: wrong dtype");
    // The whole text is one item, not one item per character.
    if (array.size() != 1) throw Located<std::runtime_error>("arrayFromString failed: wrong size");
    const std::string extracted = array.extractString();
    if (extracted.size() != text.size() || extracted != text)
        throw Located<std::runtime_error>("arrayFromString failed: incorrect string");
}

void arrayFromUnicodeString() {
    const std::string text = "\xCF\x81\xCF\x89";  // rho omega
    Array array = ::arrayfactory::arrayFromUnicodeString(text);
    // The array handle is tested first, so dtype() is not asked of an empty one.
    if (!array.pyArray() || array.pyArray().dtype().kind() != 'U')
        throw Located<py::value_error>("arrayFromUnicodeString failed: wrong dtype");
    if (array.size() != 1) throw Located<py::value_error>("arrayFromUnicodeString failed: wrong size");
    const std::string extracted = array.extractString();
    // Sizes count UTF-8 bytes: the two letters must come back as 4.
    if (extracted.size() != text.size() || extracted != text)
        throw Located<py::value_error>("arrayFromUnicodeString failed: incorrect string");
}

}  // namespace tests::factory
