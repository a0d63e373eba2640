#include "array/array_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::array {

template <typename T> void scalarSlicingProducesScalar() { throw std::logic_error("scalarSlicingProducesScalar: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(scalarSlicingProducesScalar, ())
template <typename T> void scalarSlicingDoesNotMakeCopy() { throw std::logic_error("scalarSlicingDoesNotMakeCopy: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(scalarSlicingDoesNotMakeCopy, ())
void getFlatIndexOfArrayInStyleC() { throw std::logic_error("getFlatIndexOfArrayInStyleC: not built yet"); }
void getFlatIndexOfArrayInStyleFortran() { throw std::logic_error("getFlatIndexOfArrayInStyleFortran: not built yet"); }
void extractStringAscii() { throw std::logic_error("extractStringAscii: not built yet"); }
void extractStringUnicode() { throw std::logic_error("extractStringUnicode: not built yet"); }

}  // namespace tests::array
