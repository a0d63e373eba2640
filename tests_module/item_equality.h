#pragma once
// How routines judge one item against its expected value: floating items are equal within the
// type's machine epsilon (2^-23 for float, 2^-52 for double), integers and bool exactly.
#include <cmath>
#include <limits>
#include <type_traits>
#include "core_names.h"

template <typename T>
bool sameItem(T value, T expected) {
    if constexpr (std::is_floating_point_v<T>) return std::fabs(value - expected) < std::numeric_limits<T>::epsilon();
    else return value == expected;
}
