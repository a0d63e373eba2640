// pybind11's detail::get_internals(), defined once for the whole build, in libcore_shared, which
// exports it to the extensions; every other unit sees its declaration only (tools/pybind11_headers.py).
#define TREE_DATA_DEFINE_PYBIND11_INTERNALS
#include <pybind11/pybind11.h>
