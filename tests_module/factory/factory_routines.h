/*
 * Lets the registration table refer to each test routine without seeing its body. A template
 * declared here is defined in another source, so that source must instantiate it explicitly for
 * each type the table asks for; a type left out still compiles and then fails at link time. The
 * range, shape and string routines return normally on success and report a failed check by
 * throwing.
 */
#pragma once
// The routines of tests.array.factory, grouped by the source that defines them.
#include <cstdint>
#include "core_names.h"

namespace tests::factory {

// conversions.cpp
template <typename T> void from_carray_toArray1D(bool copy);
template <typename T> void from_stdarray_toArray1D(bool copy);
template <typename T> void from_vector_toArray1D(bool copy);
template <typename T> void from_carray_toArray2D(bool copy);
template <typename T> void from_stdarray_toArray2D(bool copy);
template <typename T> void from_vector_toArray2D(bool copy);
template <typename T> void from_carray_toArray3D(bool copy);
template <typename T> void from_stdarray_toArray3D(bool copy);
template <typename T> void from_vector_toArray3D(bool copy);

// string_factories.cpp
void arrayFromString();
void arrayFromUnicodeString();

// range_factories.cpp
template <typename T> void uniformFromCount_positive_step();
template <typename T> void uniformFromCount_negative_step();
// Not a template: the refusal is tried with int32_t items alone, so one function is enough.
void uniformFromCount_zero_step();
void uniformFromCount_incoherent_step();
template <typename T> void uniformFromCount_endpoint_true();
template <typename T> void uniformFromCount_endpoint_false();
template <typename T> void uniformFromCount_num_zero();
template <typename T> void uniformFromCount_num_one();
template <typename T> void uniformFromCount_floating_point_values();

// shape_factories.cpp
template <typename T> void zeros_c_order();
template <typename T> void zeros_f_order();
template <typename T> void ones_c_order();
template <typename T> void ones_f_order();
template <typename T> void full_c_order();
template <typename T> void full_f_order();
template <typename T> void empty_c_order();
template <typename T> void empty_f_order();
}  // namespace tests::factory
