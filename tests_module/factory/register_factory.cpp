/*
 * Creates the factory submodule under the array module and fills it with the test routines.
 * Templates go through registerFamily with a type list, plain functions through def. The lists
 * here and the INSTANTIATE_ macros in the defining sources must agree: a type registered but not
 * instantiated leaves an unresolved symbol at link time.
 */
#include "factory/factory_routines.h"
#include "registration.h"

using namespace registration;
using namespace tests::factory;

// tests.array.factory: the whole table, in registration order.
void registerFactorySubmodule(Submodule& arrayModule) {
    Submodule factory(arrayModule.def_submodule("factory", "Array factory tests submodule"));
    // The name string and the ROUTINE_FAMILY argument are written separately, so renaming a
    // routine means changing both. These nine conversions take a bool; the rest of the table takes
    // no argument.
    registerFamily(factory, "from_carray_toArray1D", ROUTINE_FAMILY(from_carray_toArray1D), AllTypes{});
    registerFamily(factory, "from_stdarray_toArray1D", ROUTINE_FAMILY(from_stdarray_toArray1D), AllTypes{});
    registerFamily(factory, "from_vector_toArray1D", ROUTINE_FAMILY(from_vector_toArray1D), AllTypes{});
    registerFamily(factory, "from_carray_toArray2D", ROUTINE_FAMILY(from_carray_toArray2D), AllTypes{});
    registerFamily(factory, "from_stdarray_toArray2D", ROUTINE_FAMILY(from_stdarray_toArray2D), AllTypes{});
    registerFamily(factory, "from_vector_toArray2D", ROUTINE_FAMILY(from_vector_toArray2D), AllTypes{});
    registerFamily(factory, "from_carray_toArray3D", ROUTINE_FAMILY(from_carray_toArray3D), AllTypes{});
    registerFamily(factory, "from_stdarray_toArray3D", ROUTINE_FAMILY(from_stdarray_toArray3D), AllTypes{});
    registerFamily(factory, "from_vector_toArray3D", ROUTINE_FAMILY(from_vector_toArray3D), AllTypes{});
    // def adds the function to the module with overwriting allowed, so a second def under the same
    // name would silently replace the first.
    factory.def("arrayFromString", &arrayFromString);
    factory.def("arrayFromUnicodeString", &arrayFromUnicodeString);
    registerFamily(factory, "uniformFromCount_positive_step", ROUTINE_FAMILY(uniformFromCount_positive_step), NumericTypes{});
    registerFamily(factory, "uniformFromCount_negative_step", ROUTINE_FAMILY(uniformFromCount_negative_step), NumericTypes{});
    // The two refusal routines fix int32_t inside their shared helper, so they have no type list.
    factory.def("uniformFromCount_zero_step", &uniformFromCount_zero_step);
    factory.def("uniformFromCount_incoherent_step", &uniformFromCount_incoherent_step);
    // The count routines are instantiated for float and double alone; a wider list here would not
    // link.
    registerFamily(factory, "uniformFromCount_endpoint_true", ROUTINE_FAMILY(uniformFromCount_endpoint_true), FloatingTypes{});
    registerFamily(factory, "uniformFromCount_endpoint_false", ROUTINE_FAMILY(uniformFromCount_endpoint_false), FloatingTypes{});
    registerFamily(factory, "uniformFromCount_num_zero", ROUTINE_FAMILY(uniformFromCount_num_zero), FloatingTypes{});
    registerFamily(factory, "uniformFromCount_num_one", ROUTINE_FAMILY(uniformFromCount_num_one), FloatingTypes{});
    registerFamily(factory, "uniformFromCount_floating_point_values", ROUTINE_FAMILY(uniformFromCount_floating_point_values), FloatingTypes{});
    // The shape routines have no bool instantiation, so their list must not contain bool.
    registerFamily(factory, "zeros_c_order", ROUTINE_FAMILY(zeros_c_order), NumericTypes{});
    registerFamily(factory, "zeros_f_order", ROUTINE_FAMILY(zeros_f_order), NumericTypes{});
    registerFamily(factory, "ones_c_order", ROUTINE_FAMILY(ones_c_order), NumericTypes{});
    registerFamily(factory, "ones_f_order", ROUTINE_FAMILY(ones_f_order), NumericTypes{});
    registerFamily(factory, "full_c_order", ROUTINE_FAMILY(full_c_order), NumericTypes{});
    registerFamily(factory, "full_f_order", ROUTINE_FAMILY(full_f_order), NumericTypes{});
    registerFamily(factory, "empty_c_order", ROUTINE_FAMILY(empty_c_order), NumericTypes{});
    registerFamily(factory, "empty_f_order", ROUTINE_FAMILY(empty_f_order), NumericTypes{});
}
