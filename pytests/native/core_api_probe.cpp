// core_api_probe: calls of the core's C++ API that the Python types of `core` never make, so that
// the pytest suite can check them (test_cxx_api.py). Only the suite imports it.
#include <pybind11/pybind11.h>

#include <cstdint>

#include "array.h"
#include "element_dispatch.h"

namespace py = pybind11;
using namespace core;

namespace {
// Calls f(TypeTag<T>{}) for the element type that the dtype argument (anything numpy.dtype takes)
// names.
template <typename F>
decltype(auto) withRequestedType(const py::object& dtypeArgument, F&& f) {
    return element_dispatch::dispatchElementType(py::dtype::from_args(dtypeArgument), std::forward<F>(f));
}
}  // namespace

PYBIND11_MODULE(core_api_probe, m) {
    m.doc() = "Calls of the core's C++ API that core's Python types never make, for the pytest suite.";
    m.def(
        "hasDataOfType",
        [](const Array& array, const py::object& dtype) {
            return withRequestedType(dtype, [&](auto tag) { return array.hasDataOfType<typename decltype(tag)::type>(); });
        },
        py::arg("array"), py::arg("dtype"), "Array::hasDataOfType<T>() for the T of dtype.");
    m.def(
        "getPointerOfDataSafely",
        [](Array& array, const py::object& dtype) {
            return withRequestedType(dtype, [&](auto tag) {
                return reinterpret_cast<std::uintptr_t>(array.getPointerOfDataSafely<typename decltype(tag)::type>());
            });
        },
        py::arg("array"), py::arg("dtype"),
        "Array::getPointerOfDataSafely<T>() for the T of dtype, as the address it returns.");
}
