/*
 * Pins down the text that Array::getPrintString returns for an empty array, strings, small numeric
 * arrays and long ones cut to a limit. Most tests build an array, ask for the string and pass it
 * to expectPrintString, which demands an exact match. Numeric arrays print as one flat bracketed
 * row ending in a newline, whatever their shape, while "None" and strings come back without one.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "array.h"
#include "arrayfactory.h"
#include "conversions.h"
#include "array/array_routines.h"
#include "instantiate.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::array {

namespace {

// The routine's message followed by the print string exactly as it came back (a newline included).
void expectPrintString(const std::string& result, const std::string& expected, const std::string& message,
                       SourceLine where = {}) {
    if (result != expected) throw Located<py::value_error>(message + result, where);
}

// The stop value is excluded: 100.0 gives the items 0 to 99, and 101.0 gives 0 to 100.
std::string printStringOfRange(double stop, size_t limit) {
    const double start = 0.0, step = 1.0;
    const Array range = ::arrayfactory::uniformFromStep<int32_t>(start, stop, step);
    return range.getPrintString(limit);
}

}  // namespace

// Passes if the call returns without throwing; the printed text itself is not compared.
void print() {
    const Array text = ::arrayfactory::arrayFromString("test string");
    const size_t limit = 80;
    text.print(limit);
}

void ArrayPrintWithNone() {
    const Array none;
    const size_t limit = 80;
    expectPrintString(none.getPrintString(limit), "None", "Expected 'None' but got ");
}

void ArrayPrintWithString() {
    const Array text = ::arrayfactory::arrayFromString("test string");
    const size_t limit = 80;
    expectPrintString(text.getPrintString(limit), "test string", "Expected 'test string' but got ");
}

void ArrayPrintWithUnicodeString() {
    const Array text = ::arrayfactory::arrayFromUnicodeString("\xCF\x81\xCF\x89");  // rho omega
    const size_t limit = 80;
    expectPrintString(text.getPrintString(limit), "\xCF\x81\xCF\x89", "Expected '\xCF\x81\xCF\x89' but got ");
}

void ArrayPrintWithContiguousArray() {
    int32_t items[2][2] = {{1, 2}, {3, 4}};  // outlives the view below
    // The last argument, false, asks for a view rather than a copy, so items must stay alive while
    // view is in use.
    const Array view = arrayFromCArray(&items[0][0], 2, 2, false);
    const size_t limit = 80;
    expectPrintString(view.getPrintString(limit), "[ 1 2 3 4 ]\n", "Expected '[ 1 2 3 4 ]' but got ");
}

void ArrayPrintWithNonContiguousArray() {
    int32_t items[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};  // outlives both views below
    const Array view = arrayFromCArray(&items[0][0], 3, 3, false);
    // Rows 1 and 2 crossed with columns 1 and 2 select 5, 6, 8 and 9. Item 7 lies between 6 and 8
    // in memory, which is what makes the block non-contiguous.
    const py::tuple corner = py::make_tuple(py::slice(1, 3, 1), py::slice(1, 3, 1));
    const py::array blockView = view.pyArray()[corner].cast<py::array>();  // a[1:3, 1:3]: a view
    const Array block(blockView);
    // Guards the premise: on a contiguous block the test would pass without exercising the
    // strides.
    if (block.isContiguous()) throw Located<py::value_error>("Expected non-contiguous array");
    const size_t limit = 80;
    // Taken before the two prints and judged after them, so both arrays are shown even when the
    // check fails.
    const std::string result = block.getPrintString(limit);
    py::print(view);
    py::print(block);
    expectPrintString(result, "[ 5 6 8 9 ]\n", "Expected '[ 5 6 8 9 ]' but got ");
}

void ArrayPrintWithLongArrayEven() {
    // The cut is by characters, not items: 24 characters of head, 3 dots and 22 of tail make 49,
    // and the newline brings it to the limit of 50.
    const std::string expected = "[ 0 1 2 3 4 5 6 7 8 9 10...93 94 95 96 97 98 99 ]";
    expectPrintString(printStringOfRange(100.0, 50), expected + "\n", "Expected '" + expected + "' but got ");
}

void ArrayPrintWithLongArrayOdd() {
    // The same 22-character tail now has to hold the three-digit 100, so it starts in the middle
    // of 94 and shows just its "4".
    const std::string expected = "[ 0 1 2 3 4 5 6 7 8 9 10...4 95 96 97 98 99 100 ]";
    expectPrintString(printStringOfRange(101.0, 50), expected + "\n", "Expected '" + expected + "' but got ");
}

}  // namespace tests::array
