// core_api_probe: calls of the core's C++ API that the Python types of `core` never make, so that
// the pytest suite can check them (test_cxx_api.py, test_block_tiling.py) and `make bench` time the
// block check of parallel writes on block lists of many ranks. Only they import it.
#include <pybind11/pybind11.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "array.h"
#include "element_dispatch.h"
#include "io_parallel.h"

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
    m.def("blockTilingFault", &io::blockTilingFault, py::arg("global_shape"), py::arg("starts"), py::arg("counts"),
          "io::blockTilingFault: what is wrong with the ranks' blocks of one global array, or \"\".");
    m.def(
        "timeBlockTiling",
        [](const std::vector<uint64_t>& globalShape, const std::vector<uint64_t>& starts,
           const std::vector<uint64_t>& counts, int repeat) {
            // Processor time of this thread: the check is pure computation, which a loaded machine's
            // scheduling would only blur.
            const auto now = [] {
                timespec time{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
                return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
            };
            std::vector<double> seconds;
            std::string fault;
            for (int k = 0; k < std::max(repeat, 1); ++k) {
                const double begin = now();
                fault = io::blockTilingFault(globalShape, starts, counts);
                seconds.push_back(now() - begin);
            }
            return py::make_tuple(fault, seconds);
        },
        py::arg("global_shape"), py::arg("starts"), py::arg("counts"), py::arg("repeat"),
        "io::blockTilingFault called `repeat` times: (its answer, the processor seconds of each call), the arguments "
        "converted once beforehand.");
}
