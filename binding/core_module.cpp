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
    m.doc() =
        "The tree-data core: Array, a typed n-dimensional array wrapping a numpy array without copying it "
        "(factories in core.arrayfactory); Node, a named and typed tree node with searches below it; and "
        "core.io, which writes a node tree to a CGNS/HDF5 file and reads one back.";
    ensureFactoryInitialized();
    bindArray(m);
    bindArrayBehaviour(m);
    bindNode(m);
    bindIo(m);
}
