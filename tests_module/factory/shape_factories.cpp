#include "factory/factory_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::factory {

template <typename T> void zeros_c_order() { throw std::logic_error("zeros_c_order: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(zeros_c_order, ())
template <typename T> void zeros_f_order() { throw std::logic_error("zeros_f_order: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(zeros_f_order, ())
template <typename T> void ones_c_order() { throw std::logic_error("ones_c_order: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(ones_c_order, ())
template <typename T> void ones_f_order() { throw std::logic_error("ones_f_order: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(ones_f_order, ())
template <typename T> void full_c_order() { throw std::logic_error("full_c_order: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(full_c_order, ())
template <typename T> void full_f_order() { throw std::logic_error("full_f_order: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(full_f_order, ())
template <typename T> void empty_c_order() { throw std::logic_error("empty_c_order: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(empty_c_order, ())
template <typename T> void empty_f_order() { throw std::logic_error("empty_f_order: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(empty_f_order, ())

}  // namespace tests::factory
