/*
 * Checks what a node's data reports before an array is set and after a text array is. A routine
 * builds its own node, returns quietly when the answer is right and throws otherwise.
 */
#include <pybind11/pybind11.h>

#include <string>

#include "array.h"
#include "node.h"
#include "tree/tree_routines.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::data {

void hasString() {
    Node node("", "DataArray_t");
    if (node.data().hasString()) throw Located<py::value_error>("expected no string");
}

void isNone() {
    Node node("", "DataArray_t");
    if (!node.data().isNone()) throw Located<py::value_error>("expected data none");
}

void isScalar() {
    Node node("", "DataArray_t");
    if (node.data().isScalar()) throw Located<py::value_error>("expected no scalar");
}

// The counterpart of hasString: the same kind of node must change its answer once setData has run.
void expectedString() {
    Node node("", "DataArray_t");
    Array array(std::string("test string"));
    node.setData(array);
    if (!node.data().hasString()) throw Located<py::value_error>("expected string");
}

}  // namespace tests::data
