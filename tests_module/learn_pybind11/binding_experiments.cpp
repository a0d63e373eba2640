#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "learn_pybind11/learn_routines.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::learn_pybind11 {

// Indexing a numpy array from C++ gives copies: through a conversion to py::array, and through an
// item accessor assigned a new value.
void slicingReferences() {
    const int values[3] = {1, 2, 3};
    py::array_t<int> items(3, values);  // no base object: numpy copies the values
    auto view = items.mutable_unchecked<1>();
    const int* first = &view(0);

    py::array item = items[py::make_tuple(0)];  // numpy answers with a scalar: a new 0-d array
    auto itemView = item.mutable_unchecked<int, 0>();
    itemView() = 5;
    if (*first == 5) throw Located<py::value_error>("unexpectedly did not make copy using py::array");

    auto accessor = items[py::make_tuple(0)];
    accessor = py::int_(7);  // replaces the accessor's cached object; the array is not written
    if (*first == 7) throw Located<py::value_error>("unexpectedly did not make copy using accessor");
}

// A data pointer from the buffer protocol writes straight into the array, also after the buffer
// description is gone (the array owns the memory).
void pointerAccess() {
    const int values[3] = {0, 1, 2};
    py::array_t<int> items(3, values);
    int* data = static_cast<int*>(items.request().ptr);
    data[1] = 7;
    data[2] = 5;
}

}  // namespace tests::learn_pybind11
