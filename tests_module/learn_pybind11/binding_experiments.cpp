#include "learn_pybind11/learn_routines.h"

#include <stdexcept>

namespace tests::learn_pybind11 {

void slicingReferences() { throw std::logic_error("slicingReferences: not built yet"); }
void pointerAccess() { throw std::logic_error("pointerAccess: not built yet"); }

}  // namespace tests::learn_pybind11
