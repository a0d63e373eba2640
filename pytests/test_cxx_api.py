"""The element-type checks of the core's C++ API, which routines and binding code rely on before they
touch an Array's items as T: hasDataOfType<T> holds for the array's own element type only (never
for an integer of the same size but the other signedness), and getPointerOfDataSafely<T> hands out
the numpy array's own memory only for that type and only when it is writeable.

core's Python types never ask for another type than the array's own, so these calls go through
core_api_probe, a small extension of the build made for the suite."""
import numpy as np
import pytest

import core
import core_api_probe as probe

# numpy's name of each element type, and the word the core's messages use for it
TYPES = {"bool": "bool", "float32": "float", "float64": "double", "int8": "int8", "int16": "int16", "int32": "int32",
         "int64": "int64", "uint8": "uint8", "uint16": "uint16", "uint32": "uint32", "uint64": "uint64"}


@pytest.mark.parametrize("layout", ["C", "F", "strided"])
@pytest.mark.parametrize("dtype", TYPES)
def test_an_array_has_data_of_its_own_element_type_only(dtype, layout):
    items = np.zeros((4, 6), dtype, order="F" if layout == "F" else "C")
    array = core.Array(items[:, ::2] if layout == "strided" else items)
    answers = {requested: probe.hasDataOfType(array, requested) for requested in TYPES}
    assert answers == {requested: requested == dtype for requested in TYPES}


def test_the_none_array_has_data_of_no_type():
    assert not any(probe.hasDataOfType(core.Array(), requested) for requested in TYPES)


@pytest.mark.parametrize("dtype", TYPES)
def test_the_safe_pointer_is_the_numpy_arrays_own_memory(dtype):
    items = np.zeros((3, 5), dtype)[:, 1:]
    address = probe.getPointerOfDataSafely(core.Array(items), dtype)
    assert address == items.__array_interface__["data"][0]


@pytest.mark.parametrize("dtype, requested", [("int32", "float32"), ("int8", "uint8"), ("uint8", "int8"),
                                              ("int64", "uint64"), ("uint16", "int16"), ("float64", "int64"),
                                              ("bool", "uint8"), ("uint8", "bool"), ("float32", "int32")])
def test_the_safe_pointer_refuses_another_element_type_naming_it(dtype, requested):
    with pytest.raises(TypeError, match=f"^Wrong requested type {TYPES[requested]}$"):
        probe.getPointerOfDataSafely(core.Array(np.zeros(4, dtype)), requested)


def test_the_safe_pointer_of_the_none_array_is_refused():
    with pytest.raises(TypeError, match="^Wrong requested type double$"):
        probe.getPointerOfDataSafely(core.Array(), "float64")


def test_the_safe_pointer_of_a_read_only_array_is_refused():
    items = np.zeros(4, "int16")
    items.flags.writeable = False
    with pytest.raises(ValueError, match="^getPointerOfDataSafely: the numpy array is read-only"):
        probe.getPointerOfDataSafely(core.Array(items), "int16")
