#include <pybind11/numpy.h>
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

void constructorEmpty() { Array empty; }

void constructorPyArray() {
    const int32_t items[3] = {1, 2, 3};
    py::array_t<int32_t> copied(3, items);  // no base object: numpy copies the items
    Array array(copied);
}

void constructorString() { Array text(std::string("test string")); }

void constructorAnotherArray() {
    Array text(std::string("test string"));
    Array copy(text);
}

void getArrayProperties() {
    const std::vector<size_t> shape{3, 3};
    Array array = ::arrayfactory::zeros<int8_t>(shape, 'C');
    if (array.dimensions() != 2) throw Located<py::value_error>("array got wrong dimensions");
    if (array.size() != 9) throw Located<py::value_error>("array got wrong size");
    const std::vector<size_t> readShape = array.shape();
    const std::vector<py::ssize_t> readStrides = array.strides();
    (void)readShape;
    (void)readStrides;
}

// Copies of copies of an Array over a view all see a later write to the viewed buffer.
void sharingData() {
    int32_t buffer[2] = {0, 0};  // outlives every Array below
    Array a0 = [&] {
        // base None: numpy neither copies nor owns the buffer; only a0 keeps the view alive
        py::array view(py::dtype::of<int32_t>(), std::vector<py::ssize_t>{2}, buffer, py::none());
        return Array(view);
    }();
    Array a1(a0);
    Array a2(a1);
    buffer[0] = 1;
    std::vector<Array> copies{a0, a1, a2};
    for (size_t i = 0; i < copies.size(); ++i) {
        Array copy = copies[i];
        const size_t index = 0;
        const int value = copy.getItemAtIndex<int>(index);
        if (value != 1)
            throw Located<py::value_error>("array" + std::to_string(i) + " data was not shared, expected 1 but got " +
                                  std::to_string(value));
    }
}

}  // namespace tests::array
