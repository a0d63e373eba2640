// pybind11's detail::get_internals(), defined once for the whole build, in libcore_shared, which
// exports it to the extensions; every other unit sees its declaration only (tools/pybind11_headers.py).
#include <pybind11/pybind11.h>
#include <pybind11/detail/internals_definition.h>
