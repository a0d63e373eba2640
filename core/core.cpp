#include "core.h"

#include <pybind11/numpy.h>

namespace core {

namespace py = pybind11;

void ensureFactoryInitialized() {
    // Loads numpy's C API into pybind11's cache; importing numpy once here means no Array
    // operation pays for it later.
    static bool initialized = false;
    if (initialized) return;
    py::module_::import("numpy");
    (void)py::detail::npy_api::get();
    initialized = true;
}

}  // namespace core
