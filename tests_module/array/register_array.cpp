/*
 * Binds the array test routines to Python names in a submodule called "array", and has the factory
 * submodule created inside it. Plain functions are bound singly with def, while templates go
 * through registerFamily, which takes a name, the family and a tag for the list of item types.
 * Nothing is tested here: the routines run when Python calls them. The order of the calls is the
 * order of registration, with the factory part in the middle.
 */
#include "array/array_routines.h"
#include "registration.h"

using namespace registration;
using namespace tests::array;

// Declared by hand at global scope, so its signature has to match the definition exactly; a
// mismatch would show up at link time rather than when this file compiles.
void registerFactorySubmodule(Submodule& arrayModule);

// tests.array, with tests.array.factory created and filled between its two blocks.
void registerArraySubmodules(pybind11::module_& top) {
    // Has to come first: every registration below goes through this object, and the factory
    // submodule is attached to it.
    Submodule array(top.def_submodule("array"));
    // The string is the name Python sees and the pointer is the C++ routine. The compiler does not
    // tie the two together, so renaming a routine means changing both, as well as the Python code
    // that calls it.
    array.def("constructorEmpty", &constructorEmpty);
    array.def("constructorPyArray", &constructorPyArray);
    array.def("constructorString", &constructorString);
    array.def("constructorAnotherArray", &constructorAnotherArray);
    array.def("getArrayProperties", &getArrayProperties);
    array.def("sharingData", &sharingData);
    array.def("arrayWithStringHasStringTrue", &arrayWithStringHasStringTrue);
    array.def("arrayWithUnicodeStringHasStringTrue", &arrayWithUnicodeStringHasStringTrue);
    array.def("arrayWithNumbersHasStringFalse", &arrayWithNumbersHasStringFalse);
    array.def("isNone", &isNone);
    array.def("arrayWithNumbersIsNotNone", &arrayWithNumbersIsNotNone);
    array.def("arrayWithStringIsNotNone", &arrayWithStringIsNotNone);
    array.def("arrayWithNumberOfSizeZeroIsNone", &arrayWithNumberOfSizeZeroIsNone);
    // A template has no single address to bind, so the family is expanded over a type list. The
    // empty AllTypes{} object carries no data; its type selects the list.
    registerFamily(array, "isScalar", ROUTINE_FAMILY(isScalar), AllTypes{});
    registerFamily(array, "contiguity", ROUTINE_FAMILY(contiguity), AllTypes{});
    registerFamily(array, "hasDataOfType", ROUTINE_FAMILY(hasDataOfType), AllTypes{});
    // Bound with def although its neighbour is a family, because this routine is an ordinary
    // function without a type parameter.
    array.def("doNotHaveDataOfType", &doNotHaveDataOfType);

    // Passes the array submodule itself, not top, so the factory names end up one level deeper,
    // under array.
    registerFactorySubmodule(array);

    // This file opens the registration and tests::array namespaces but not pybind11, so print here
    // means the test routine and does not collide with pybind11::print.
    array.def("print", &print);
    array.def("ArrayPrintWithNone", &ArrayPrintWithNone);
    array.def("ArrayPrintWithString", &ArrayPrintWithString);
    array.def("ArrayPrintWithUnicodeString", &ArrayPrintWithUnicodeString);
    array.def("ArrayPrintWithContiguousArray", &ArrayPrintWithContiguousArray);
    array.def("ArrayPrintWithNonContiguousArray", &ArrayPrintWithNonContiguousArray);
    array.def("ArrayPrintWithLongArrayEven", &ArrayPrintWithLongArrayEven);
    array.def("ArrayPrintWithLongArrayOdd", &ArrayPrintWithLongArrayOdd);
    // From here the families cover slicing and data access, which are repeated per item type
    // because the typed pointers and references depend on it.
    registerFamily(array, "scalarSlicingProducesScalar", ROUTINE_FAMILY(scalarSlicingProducesScalar), AllTypes{});
    registerFamily(array, "scalarSlicingDoesNotMakeCopy", ROUTINE_FAMILY(scalarSlicingDoesNotMakeCopy), AllTypes{});
    registerFamily(array, "getItemAtIndex", ROUTINE_FAMILY(getItemAtIndex), AllTypes{});
    registerFamily(array, "getPointerOfDataSafely", ROUTINE_FAMILY(getPointerOfDataSafely), AllTypes{});
    registerFamily(array, "getPointerOfModifiableDataFast", ROUTINE_FAMILY(getPointerOfModifiableDataFast), AllTypes{});
    registerFamily(array, "getPointerOfReadOnlyDataFast", ROUTINE_FAMILY(getPointerOfReadOnlyDataFast), AllTypes{});
    // The two accessor families use NumericTypes to match INSTANTIATE_FOR_NUMERIC_TYPES beside
    // their definitions. Passing a wider list would refer to instantiations that pointers.cpp does
    // not emit, and the link would fail.
    registerFamily(array, "getAccessorOfReadOnlyData", ROUTINE_FAMILY(getAccessorOfReadOnlyData), NumericTypes{});
    registerFamily(array, "getAccessorOfModifiableData", ROUTINE_FAMILY(getAccessorOfModifiableData), NumericTypes{});
    // Plain functions: flat positions depend on shape and order, so one item type is enough.
    array.def("getFlatIndexOfArrayInStyleC", &getFlatIndexOfArrayInStyleC);
    array.def("getFlatIndexOfArrayInStyleFortran", &getFlatIndexOfArrayInStyleFortran);
    array.def("extractStringAscii", &extractStringAscii);
    array.def("extractStringUnicode", &extractStringUnicode);
    registerFamily(array, "twoIdenticalArraysAreEqual", ROUTINE_FAMILY(twoIdenticalArraysAreEqual), AllTypes{});
    registerFamily(array, "twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual", ROUTINE_FAMILY(twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual), AllTypes{});
    registerFamily(array, "twoArraysWithDifferentItemsAreNotEqual", ROUTINE_FAMILY(twoArraysWithDifferentItemsAreNotEqual), AllTypes{});
    // Needs two item types at once, int32 and float, so it does not fit a family with a single T.
    array.def("twoIdenticalArraysButWithDifferentDataTypesAreEqual", &twoIdenticalArraysButWithDifferentDataTypesAreEqual);
    registerFamily(array, "twoArraysWithDifferentSizesAreNotEqual", ROUTINE_FAMILY(twoArraysWithDifferentSizesAreNotEqual), AllTypes{});
    registerFamily(array, "twoArraysWithDifferentShapesButSameSizeAreEqual", ROUTINE_FAMILY(twoArraysWithDifferentShapesButSameSizeAreEqual), AllTypes{});
    registerFamily(array, "arrayOfZerosIsEqualToScalarZero", ROUTINE_FAMILY(arrayOfZerosIsEqualToScalarZero), AllTypes{});
    registerFamily(array, "arrayOfZerosIsDifferentToScalarOne", ROUTINE_FAMILY(arrayOfZerosIsDifferentToScalarOne), AllTypes{});
    // Fixed to int16 items, hence bound once, between families that vary the type.
    array.def("rangeIsNeverEqualToScalar", &rangeIsNeverEqualToScalar);
    // The string comparisons have no numeric item type to vary, so these six are bound singly.
    array.def("twoIdenticalArraysContainingStringsAreEqual", &twoIdenticalArraysContainingStringsAreEqual);
    array.def("twoIdenticalArraysContainingUnicodeStringsAreEqual", &twoIdenticalArraysContainingUnicodeStringsAreEqual);
    array.def("arrayEqualToString", &arrayEqualToString);
    array.def("arrayEqualToUnicodeString", &arrayEqualToUnicodeString);
    array.def("arrayDifferentToString", &arrayDifferentToString);
    array.def("numericalArrayDifferentToString", &numericalArrayDifferentToString);
    // The assignment families span AllTypes, whereas the arithmetic families further down are
    // limited to NumericTypes.
    registerFamily(array, "setArrayToScalar", ROUTINE_FAMILY(setArrayToScalar), AllTypes{});
    registerFamily(array, "setFromArrayConsideringAllTypes", ROUTINE_FAMILY(setFromArrayConsideringAllTypes), AllTypes{});
    array.def("setFromArrayToRange", &setFromArrayToRange);
    array.def("catchErrorWhenAssigningWrongScalarType", &catchErrorWhenAssigningWrongScalarType);
    array.def("catchErrorWhenAssigningScalarToStringArray", &catchErrorWhenAssigningScalarToStringArray);
    registerFamily(array, "addScalarConsideringAllTypes", ROUTINE_FAMILY(addScalarConsideringAllTypes), NumericTypes{});
    array.def("addScalarToRange", &addScalarToRange);
    // The spelling "substract" is part of the Python-visible name, here and in the two array
    // variants below; correcting it on one side alone would break the binding or its callers.
    array.def("substractScalarToRange", &substractScalarToRange);
    registerFamily(array, "multiplyScalarConsideringAllTypes", ROUTINE_FAMILY(multiplyScalarConsideringAllTypes), NumericTypes{});
    array.def("multiplyScalarToRange", &multiplyScalarToRange);
    // Division of a range is bound as two routines, for integers and for floats, instead of one as
    // for the other scalar operations.
    array.def("divideScalarToRangeOfIntegers", &divideScalarToRangeOfIntegers);
    array.def("divideScalarToRangeOfFloats", &divideScalarToRangeOfFloats);
    // For each array operation a family over the numeric types is paired with a plain routine
    // whose name ends in ToRange.
    registerFamily(array, "addFromArrayConsideringAllTypes", ROUTINE_FAMILY(addFromArrayConsideringAllTypes), NumericTypes{});
    array.def("addFromArrayToRange", &addFromArrayToRange);
    registerFamily(array, "substractFromArrayConsideringAllTypes", ROUTINE_FAMILY(substractFromArrayConsideringAllTypes), NumericTypes{});
    array.def("substractFromArrayToRange", &substractFromArrayToRange);
    registerFamily(array, "multiplyFromArrayConsideringAllTypes", ROUTINE_FAMILY(multiplyFromArrayConsideringAllTypes), NumericTypes{});
    array.def("multiplyFromArrayToRange", &multiplyFromArrayToRange);
    registerFamily(array, "divideFromArrayConsideringAllTypes", ROUTINE_FAMILY(divideFromArrayConsideringAllTypes), NumericTypes{});
    array.def("divideFromArrayToRange", &divideFromArrayToRange);
    array.def("assertSameSizeAsVector", &assertSameSizeAsVector);
    array.def("assertSameSizeAsArray", &assertSameSizeAsArray);
    array.def("assertSameSizeAsPyArray", &assertSameSizeAsPyArray);
    // The mustHave checks come as families where the item type is a parameter, each accompanied by
    // plain routines for the expected errors or for dimensions alone.
    registerFamily(array, "mustHaveDataOfTypeAndDimensions", ROUTINE_FAMILY(mustHaveDataOfTypeAndDimensions), AllTypes{});
    registerFamily(array, "mustHaveDataOfType", ROUTINE_FAMILY(mustHaveDataOfType), AllTypes{});
    array.def("mustHaveDataOfTypeCatchExpectedError", &mustHaveDataOfTypeCatchExpectedError);
    array.def("mustHaveDataOfDimensions", &mustHaveDataOfDimensions);
    array.def("mustHaveDataOfDimensionsCatchExpectedError", &mustHaveDataOfDimensionsCatchExpectedError);
    registerFamily(array, "mustHaveValidDataTypeForSettingScalar", ROUTINE_FAMILY(mustHaveValidDataTypeForSettingScalar), AllTypes{});
    array.def("mustHaveValidDataTypeForSettingScalarCatchExpectedError", &mustHaveValidDataTypeForSettingScalarCatchExpectedError);
}
