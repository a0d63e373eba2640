#include "core.h"

#include <pybind11/numpy.h>

#include "io/hdf5/handles.h"

namespace core {

namespace py = pybind11;

void ensureFactoryInitialized() {
    static bool initialized = false;
    if (initialized) return;
    // Loads numpy's C API into pybind11's cache; importing numpy once here means no Array
    // operation pays for it later.
    py::module_::import("numpy");
    (void)py::detail::npy_api::get();
    io::hdf5::initialize();
    initialized = true;
}

}  // namespace core
