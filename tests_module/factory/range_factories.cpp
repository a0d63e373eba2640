#include "factory/factory_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::factory {

template <typename T> void uniformFromCount_positive_step() { throw std::logic_error("uniformFromCount_positive_step: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(uniformFromCount_positive_step, ())
template <typename T> void uniformFromCount_negative_step() { throw std::logic_error("uniformFromCount_negative_step: not built yet"); }
INSTANTIATE_FOR_NUMERIC_TYPES(uniformFromCount_negative_step, ())
void uniformFromCount_zero_step() { throw std::logic_error("uniformFromCount_zero_step: not built yet"); }
void uniformFromCount_incoherent_step() { throw std::logic_error("uniformFromCount_incoherent_step: not built yet"); }
template <typename T> void uniformFromCount_endpoint_true() { throw std::logic_error("uniformFromCount_endpoint_true: not built yet"); }
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_endpoint_true, ())
template <typename T> void uniformFromCount_endpoint_false() { throw std::logic_error("uniformFromCount_endpoint_false: not built yet"); }
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_endpoint_false, ())
template <typename T> void uniformFromCount_num_zero() { throw std::logic_error("uniformFromCount_num_zero: not built yet"); }
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_num_zero, ())
template <typename T> void uniformFromCount_num_one() { throw std::logic_error("uniformFromCount_num_one: not built yet"); }
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_num_one, ())
template <typename T> void uniformFromCount_floating_point_values() { throw std::logic_error("uniformFromCount_floating_point_values: not built yet"); }
INSTANTIATE_FOR_FLOATING_TYPES(uniformFromCount_floating_point_values, ())

}  // namespace tests::factory
