// The package's binding module `core`: the Python types Node and Array, and core.io.
#include <pybind11/pybind11.h>

#include "core.h"

namespace py = pybind11;

void bindArray(py::module_& m);
// Comparison, element access and arithmetic of the Array type, added after bindArray made it.
void bindArrayBehaviour(py::module_& m);
void bindNode(py::module_& m);
void bindIo(py::module_& m);

PYBIND11_MODULE(core, m) {
    ensureFactoryInitialized();
    bindArray(m);
    bindArrayBehaviour(m);
    bindNode(m);
    bindIo(m);
}
