#include "factory/factory_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::factory {

template <typename T> void from_carray_toArray1D(bool copy) { throw std::logic_error("from_carray_toArray1D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_carray_toArray1D, (bool copy))
template <typename T> void from_stdarray_toArray1D(bool copy) { throw std::logic_error("from_stdarray_toArray1D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_stdarray_toArray1D, (bool copy))
template <typename T> void from_vector_toArray1D(bool copy) { throw std::logic_error("from_vector_toArray1D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_vector_toArray1D, (bool copy))
template <typename T> void from_carray_toArray2D(bool copy) { throw std::logic_error("from_carray_toArray2D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_carray_toArray2D, (bool copy))
template <typename T> void from_stdarray_toArray2D(bool copy) { throw std::logic_error("from_stdarray_toArray2D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_stdarray_toArray2D, (bool copy))
template <typename T> void from_vector_toArray2D(bool copy) { throw std::logic_error("from_vector_toArray2D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_vector_toArray2D, (bool copy))
template <typename T> void from_carray_toArray3D(bool copy) { throw std::logic_error("from_carray_toArray3D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_carray_toArray3D, (bool copy))
template <typename T> void from_stdarray_toArray3D(bool copy) { throw std::logic_error("from_stdarray_toArray3D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_stdarray_toArray3D, (bool copy))
template <typename T> void from_vector_toArray3D(bool copy) { throw std::logic_error("from_vector_toArray3D: not built yet"); }
INSTANTIATE_FOR_ALL_TYPES(from_vector_toArray3D, (bool copy))

}  // namespace tests::factory
