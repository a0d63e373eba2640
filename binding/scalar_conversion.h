#pragma once
// One rule for a Python scalar going into an Array of element type T, shared by set(), the in-place
// operators and arrayfactory.full. By kind, bool < integer < floating, as numpy's "same_kind"
// casting orders them (signed and unsigned integers are one kind here): a float goes into no integer
// or bool array, an int into no bool array (TypeError). By value, the scalar must be the array's
// item unchanged or rounded: an int out of the type's range, or a float beyond float32's, raises
// OverflowError naming the value and the dtype. Array operands of the in-place operators follow the
// same kind rule in the core; their items are then converted as numpy's astype converts them.
#include <pybind11/pybind11.h>

template <typename T> T scalarAs(const pybind11::handle& value);
