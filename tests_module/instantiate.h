#pragma once
// Explicit instantiation of a routine template for a type list, in the source that defines it; the
// registration tables see only declarations. `params` is the parenthesised parameter list.
#include <cstdint>
#include "core_names.h"

#define TESTS_INSTANTIATE_ONE(routine, T, params) template void routine<T> params;

#define INSTANTIATE_FOR_FLOATING_TYPES(routine, params) \
    TESTS_INSTANTIATE_ONE(routine, float, params) TESTS_INSTANTIATE_ONE(routine, double, params)

#define INSTANTIATE_FOR_NUMERIC_TYPES(routine, params)                                                \
    INSTANTIATE_FOR_FLOATING_TYPES(routine, params)                                                   \
    TESTS_INSTANTIATE_ONE(routine, int8_t, params) TESTS_INSTANTIATE_ONE(routine, int16_t, params)    \
    TESTS_INSTANTIATE_ONE(routine, int32_t, params) TESTS_INSTANTIATE_ONE(routine, int64_t, params)   \
    TESTS_INSTANTIATE_ONE(routine, uint8_t, params) TESTS_INSTANTIATE_ONE(routine, uint16_t, params)  \
    TESTS_INSTANTIATE_ONE(routine, uint32_t, params) TESTS_INSTANTIATE_ONE(routine, uint64_t, params)

#define INSTANTIATE_FOR_ALL_TYPES(routine, params) \
    TESTS_INSTANTIATE_ONE(routine, bool, params) INSTANTIATE_FOR_NUMERIC_TYPES(routine, params)
