/*
 * Tests element access on Array: slicing out a scalar, converting a multi-dimensional index to a
 * flat one, and extracting the text of a string array. Slices must be scalars that share the
 * parent's memory, and flat indices must follow the array's storage order. The index tests share
 * one table of cases and one checking loop, and differ only in the order they pass.
 */
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "array.h"
#include "arrayfactory.h"
#include "array/array_routines.h"
#include "instantiate.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::array {

namespace {

// For each index: its expected position in the {2, 3, 4} array of the given order.
struct FlatIndexCase {
    std::vector<size_t> index;
    size_t expectedInStyleC;
    size_t expectedInStyleFortran;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<FlatIndexCase>& flatIndexCases() {
    // For {0, 1, 2}, C order gives 0*12 + 1*4 + 2 = 6 and Fortran order gives 0 + 1*2 + 2*6 = 14.
    // The first and last items land on 0 and 23 in both orders, so this third case is the one that
    // tells them apart.
    static const std::vector<FlatIndexCase> cases{
        {{0, 0, 0}, 0, 0},
        {{1, 2, 3}, 23, 23},
        {{0, 1, 2}, 6, 14},
    };
    return cases;
}

void checkFlatIndices(char order) {
    // The items are left unset because only shape and order enter the calculation; nothing reads
    // them.
    const Array array = ::arrayfactory::empty<int8_t>({2, 3, 4}, order);
    const std::string message = std::string("Test failed for order ") + order + ", expected ";
    for (const FlatIndexCase& c : flatIndexCases()) {
        // Any order other than 'C' is judged by the Fortran column.
        const size_t expected = order == 'C' ? c.expectedInStyleC : c.expectedInStyleFortran;
        const size_t result = array.getFlatIndex(c.index);
        if (result != expected)
            throw Located<py::value_error>(message + std::to_string(expected) + "  but got " + std::to_string(result));
    }
}

}  // namespace

template <typename T> void scalarSlicingProducesScalar() {
    Array array = ::arrayfactory::zeros<T>({2}, 'C');
    const Array element = array[0];
    if (!element.isScalar()) throw Located<py::value_error>("slicing result expected scalar");
}
INSTANTIATE_FOR_ALL_TYPES(scalarSlicingProducesScalar, ())

template <typename T> void scalarSlicingDoesNotMakeCopy() {
    Array array = ::arrayfactory::zeros<T>({2}, 'C');
    const T one = static_cast<T>(1);
    // Taken before the write, so it can show the new value only by sharing memory with the parent.
    const Array kept = array[0];
    array[0] = one;  // through a temporary element: only the parent's memory can hold the value
    if (kept != one) throw Located<py::value_error>("slicing result should not have made copy");
}
INSTANTIATE_FOR_ALL_TYPES(scalarSlicingDoesNotMakeCopy, ())

void getFlatIndexOfArrayInStyleC() { checkFlatIndices('C'); }

void getFlatIndexOfArrayInStyleFortran() { checkFlatIndices('F'); }

void extractStringAscii() {
    const Array text = ::arrayfactory::arrayFromString("rho omega");
    if (text.extractString() != "rho omega") throw Located<py::value_error>("extracted string is not correct");
}

void extractStringUnicode() {
    // Two characters but four UTF-8 bytes; the extracted std::string must match byte for byte.
    const Array text = ::arrayfactory::arrayFromUnicodeString("\xCF\x81\xCF\x89");  // rho omega
    if (text.extractString() != "\xCF\x81\xCF\x89") throw Located<py::value_error>("extracted unicode string is not correct");
}

}  // namespace tests::array
