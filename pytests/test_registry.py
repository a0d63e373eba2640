"""The registry of the `tests` extension: submodules, names and order, docstrings, signatures.

The expected content is the table below, written out independently of the module: a family row
expands to prefix + "_" + type word for each type of its list, in list order.
"""
import os
import subprocess
import sys
from pathlib import Path

import numpy
import pytest

import tests
from routine_catalog import SUBMODULES, registered_routines, signature_kind, submodule

ALL = ("bool", "float", "double", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")
NUMERIC = ALL[1:]
FLOATING = ("float", "double")
SINGLE = None

# (name or family prefix, type list); SINGLE rows are one routine under that name.
TABLE = {
    "io": [("test_write_nodes", SINGLE), ("test_read", SINGLE)],
    "array": [
        ('constructorEmpty', SINGLE),
        ('constructorPyArray', SINGLE),
        ('constructorString', SINGLE),
        ('constructorAnotherArray', SINGLE),
        ('getArrayProperties', SINGLE),
        ('sharingData', SINGLE),
        ('arrayWithStringHasStringTrue', SINGLE),
        ('arrayWithUnicodeStringHasStringTrue', SINGLE),
        ('arrayWithNumbersHasStringFalse', SINGLE),
        ('isNone', SINGLE),
        ('arrayWithNumbersIsNotNone', SINGLE),
        ('arrayWithStringIsNotNone', SINGLE),
        ('arrayWithNumberOfSizeZeroIsNone', SINGLE),
        ('isScalar', ALL),
        ('contiguity', ALL),
        ('hasDataOfType', ALL),
        ('doNotHaveDataOfType', SINGLE),
        ('print', SINGLE),
        ('ArrayPrintWithNone', SINGLE),
        ('ArrayPrintWithString', SINGLE),
        ('ArrayPrintWithUnicodeString', SINGLE),
        ('ArrayPrintWithContiguousArray', SINGLE),
        ('ArrayPrintWithNonContiguousArray', SINGLE),
        ('ArrayPrintWithLongArrayEven', SINGLE),
        ('ArrayPrintWithLongArrayOdd', SINGLE),
        ('scalarSlicingProducesScalar', ALL),
        ('scalarSlicingDoesNotMakeCopy', ALL),
        ('getItemAtIndex', ALL),
        ('getPointerOfDataSafely', ALL),
        ('getPointerOfModifiableDataFast', ALL),
        ('getPointerOfReadOnlyDataFast', ALL),
        ('getAccessorOfReadOnlyData', NUMERIC),
        ('getAccessorOfModifiableData', NUMERIC),
        ('getFlatIndexOfArrayInStyleC', SINGLE),
        ('getFlatIndexOfArrayInStyleFortran', SINGLE),
        ('extractStringAscii', SINGLE),
        ('extractStringUnicode', SINGLE),
        ('twoIdenticalArraysAreEqual', ALL),
        ('twoIdenticalArraysButWithDifferentMemoryLayoutAreEqual', ALL),
        ('twoArraysWithDifferentItemsAreNotEqual', ALL),
        ('twoIdenticalArraysButWithDifferentDataTypesAreEqual', SINGLE),
        ('twoArraysWithDifferentSizesAreNotEqual', ALL),
        ('twoArraysWithDifferentShapesButSameSizeAreEqual', ALL),
        ('arrayOfZerosIsEqualToScalarZero', ALL),
        ('arrayOfZerosIsDifferentToScalarOne', ALL),
        ('rangeIsNeverEqualToScalar', SINGLE),
        ('twoIdenticalArraysContainingStringsAreEqual', SINGLE),
        ('twoIdenticalArraysContainingUnicodeStringsAreEqual', SINGLE),
        ('arrayEqualToString', SINGLE),
        ('arrayEqualToUnicodeString', SINGLE),
        ('arrayDifferentToString', SINGLE),
        ('numericalArrayDifferentToString', SINGLE),
        ('setArrayToScalar', ALL),
        ('setFromArrayConsideringAllTypes', ALL),
        ('setFromArrayToRange', SINGLE),
        ('catchErrorWhenAssigningWrongScalarType', SINGLE),
        ('catchErrorWhenAssigningScalarToStringArray', SINGLE),
        ('addScalarConsideringAllTypes', NUMERIC),
        ('addScalarToRange', SINGLE),
        ('substractScalarToRange', SINGLE),
        ('multiplyScalarConsideringAllTypes', NUMERIC),
        ('multiplyScalarToRange', SINGLE),
        ('divideScalarToRangeOfIntegers', SINGLE),
        ('divideScalarToRangeOfFloats', SINGLE),
        ('addFromArrayConsideringAllTypes', NUMERIC),
        ('addFromArrayToRange', SINGLE),
        ('substractFromArrayConsideringAllTypes', NUMERIC),
        ('substractFromArrayToRange', SINGLE),
        ('multiplyFromArrayConsideringAllTypes', NUMERIC),
        ('multiplyFromArrayToRange', SINGLE),
        ('divideFromArrayConsideringAllTypes', NUMERIC),
        ('divideFromArrayToRange', SINGLE),
        ('assertSameSizeAsVector', SINGLE),
        ('assertSameSizeAsArray', SINGLE),
        ('assertSameSizeAsPyArray', SINGLE),
        ('mustHaveDataOfTypeAndDimensions', ALL),
        ('mustHaveDataOfType', ALL),
        ('mustHaveDataOfTypeCatchExpectedError', SINGLE),
        ('mustHaveDataOfDimensions', SINGLE),
        ('mustHaveDataOfDimensionsCatchExpectedError', SINGLE),
        ('mustHaveValidDataTypeForSettingScalar', ALL),
        ('mustHaveValidDataTypeForSettingScalarCatchExpectedError', SINGLE),
    ],
    "array.factory": [
        ('from_carray_toArray1D', ALL),
        ('from_stdarray_toArray1D', ALL),
        ('from_vector_toArray1D', ALL),
        ('from_carray_toArray2D', ALL),
        ('from_stdarray_toArray2D', ALL),
        ('from_vector_toArray2D', ALL),
        ('from_carray_toArray3D', ALL),
        ('from_stdarray_toArray3D', ALL),
        ('from_vector_toArray3D', ALL),
        ('arrayFromString', SINGLE),
        ('arrayFromUnicodeString', SINGLE),
        ('uniformFromCount_positive_step', NUMERIC),
        ('uniformFromCount_negative_step', NUMERIC),
        ('uniformFromCount_zero_step', SINGLE),
        ('uniformFromCount_incoherent_step', SINGLE),
        ('uniformFromCount_endpoint_true', FLOATING),
        ('uniformFromCount_endpoint_false', FLOATING),
        ('uniformFromCount_num_zero', FLOATING),
        ('uniformFromCount_num_one', FLOATING),
        ('uniformFromCount_floating_point_values', FLOATING),
        ('zeros_c_order', NUMERIC),
        ('zeros_f_order', NUMERIC),
        ('ones_c_order', NUMERIC),
        ('ones_f_order', NUMERIC),
        ('full_c_order', NUMERIC),
        ('full_f_order', NUMERIC),
        ('empty_c_order', NUMERIC),
        ('empty_f_order', NUMERIC),
    ],
    "node": [('test_init', SINGLE), ('test_name', SINGLE), ('test_setName', SINGLE), ('test_type', SINGLE), ('test_setType', SINGLE), ('test_binding_setNameAndTypeFromPython', SINGLE), ('test_noData', SINGLE), ('test_children_empty', SINGLE), ('test_parent_empty', SINGLE), ('test_root_itself', SINGLE), ('test_level_0', SINGLE), ('test_positionAmongSiblings_null', SINGLE), ('test_getPath_itself', SINGLE), ('test_attachTo', SINGLE), ('test_attachTo_multiple_levels', SINGLE), ('test_addChild', SINGLE), ('test_addChildAsPointer', SINGLE), ('test_detach_0', SINGLE), ('test_detach_1', SINGLE), ('test_detach_2', SINGLE), ('test_detach_3', SINGLE), ('test_delete_multiple_descendants', SINGLE), ('test_getPath', SINGLE), ('test_root', SINGLE), ('test_level', SINGLE), ('test_printTree', SINGLE), ('test_children', SINGLE), ('test_binding_addChildrenFromPython', SINGLE), ('test_positionAmongSiblings', SINGLE)],
    "data": [("hasString", SINGLE), ("isNone", SINGLE), ("isScalar", SINGLE), ("expectedString", SINGLE)],
    "navigation": [("childByName", SINGLE), ("byName", SINGLE), ("byNamePattern", SINGLE),
                   ("childByType", SINGLE), ("byType", SINGLE), ("byTypePattern", SINGLE)],
    "learn_pybind11": [("slicingReferences", SINGLE), ("pointerAccess", SINGLE)],
}

COUNTS = {"io": 2, "array": 364, "array.factory": 213, "node": 29, "data": 4, "navigation": 6, "learn_pybind11": 2}
LISTS = {"ALL": ALL, "NUMERIC": NUMERIC, "FLOATING": FLOATING}


def expected_names(dotted):
    names = []
    for prefix, types in TABLE[dotted]:
        names += [prefix] if types is SINGLE else [f"{prefix}_{suffix}" for suffix in types]
    return names


def registered_names(dotted):
    return [r.qualname.rsplit(".", 1)[1] for r in registered_routines(tests) if r.qualname.rsplit(".", 1)[0] == dotted]


def test_top_module_holds_only_the_submodules_in_creation_order():
    public = [name for name in vars(tests) if not name.startswith("__")]
    assert public == ["io", "array", "node", "data", "navigation", "learn_pybind11"]
    assert tests.__doc__ is None


@pytest.mark.parametrize("dotted", SUBMODULES)
def test_submodule_name_and_docstring(dotted):
    module = submodule(tests, dotted)
    assert module.__name__ == "tests." + dotted
    assert module.__doc__ == ("Array factory tests submodule" if dotted == "array.factory" else None)


@pytest.mark.parametrize("dotted", SUBMODULES)
def test_routines_registered_in_table_order(dotted):
    assert registered_names(dotted) == expected_names(dotted)


@pytest.mark.parametrize("dotted", SUBMODULES)
def test_routines_belong_to_their_submodule(dotted):
    # help(), pickling by reference and the stubs find a routine through its __module__
    module = submodule(tests, dotted)
    wrong = [(name, getattr(module, name).__module__) for name in registered_names(dotted)
             if getattr(module, name).__module__ != module.__name__]
    assert wrong == []


@pytest.mark.parametrize("dotted", SUBMODULES)
def test_table_counts(dotted):
    assert len(expected_names(dotted)) == COUNTS[dotted]


def test_family_members_follow_their_type_list():
    factory = expected_names("array.factory")
    assert not [n for n in factory if n.endswith("_bool") and not n.startswith("from_")]
    assert [n for n in factory if n.startswith("uniformFromCount_endpoint_true")] == [
        "uniformFromCount_endpoint_true_float", "uniformFromCount_endpoint_true_double"]
    array = registered_names("array")
    assert "getItemAtIndex_bool" in array and "setArrayToScalar_bool" in array
    assert "getAccessorOfReadOnlyData_bool" not in array and "addScalarConsideringAllTypes_bool" not in array


def expected_kind(qualname):
    dotted, name = qualname.rsplit(".", 1)
    if dotted == "array.factory" and name.startswith("from_"):
        return "bool"
    if dotted == "io":
        return "file"
    if name.startswith("test_binding_"):
        return "node"
    return "plain"


def test_signature_kinds():
    wrong = [(r.qualname, r.kind) for r in registered_routines(tests) if r.kind != expected_kind(r.qualname)]
    assert wrong == []


@pytest.mark.parametrize("function, signature, docstring", [
    (tests.io.test_write_nodes, "test_write_nodes(filename: str = 'test.cgns') -> None", "test write a cgns file"),
    (tests.io.test_read, "test_read(tmp_filename: str = 'test_read.cgns') -> core.Node", "test read a cgns file"),
])
def test_io_routines_signature_and_docstring(function, signature, docstring):
    lines = function.__doc__.splitlines()
    assert lines[0] == signature
    assert docstring in function.__doc__


def test_only_io_routines_carry_docstrings():
    documented = [r.qualname for r in registered_routines(tests) if r.function.__doc__.strip().count("\n") > 0]
    assert documented == ["io.test_write_nodes", "io.test_read"]


@pytest.mark.parametrize("call", [
    pytest.param(lambda: tests.node.test_init(None), id="plain-with-None"),
    pytest.param(lambda: tests.array.factory.from_carray_toArray1D_int8(arg0=True), id="bool-with-arg0-keyword"),
    pytest.param(lambda: tests.io.test_write_nodes(tmp_filename="x.cgns"), id="write-with-read-keyword"),
    pytest.param(lambda: tests.io.test_read(filename="x.cgns"), id="read-with-write-keyword"),
    pytest.param(lambda: tests.node.test_binding_setNameAndTypeFromPython(None), id="node-None"),
    pytest.param(lambda: tests.node.test_binding_addChildrenFromPython(None), id="node-None-shared"),
    pytest.param(lambda: tests.node.test_binding_addChildrenFromPython("a"), id="node-str"),
    pytest.param(lambda: tests.node.test_binding_setNameAndTypeFromPython(3), id="node-int"),
])
def test_binding_layer_refuses_wrong_calls(call):
    # The wrong calls of plain and bool routines, with pybind11's exact text, are in the table below.
    with pytest.raises(TypeError):
        call()


FROM_CARRAY = "from_carray_toArray1D_int8"


@pytest.mark.parametrize("call, name, parameters, invoked", [
    pytest.param(lambda: tests.array.isNone(1), "isNone", "()", "1", id="plain-with-argument"),
    pytest.param(lambda: tests.array.isNone(x=1), "isNone", "()", "kwargs: x=1", id="plain-with-keyword"),
    pytest.param(lambda: tests.array.factory.from_carray_toArray1D_int8(copy=True), FROM_CARRAY, "(arg0: bool)",
                 "kwargs: copy=True", id="bool-with-keyword"),
    pytest.param(lambda: tests.array.factory.from_carray_toArray1D_int8(), FROM_CARRAY, "(arg0: bool)", "",
                 id="bool-without-argument"),
    pytest.param(lambda: tests.array.factory.from_carray_toArray1D_int8(True, False), FROM_CARRAY, "(arg0: bool)",
                 "True, False", id="bool-with-two"),
    pytest.param(lambda: tests.array.factory.from_carray_toArray1D_int8("yes"), FROM_CARRAY, "(arg0: bool)", "'yes'",
                 id="bool-with-str"),
])
def test_wrong_calls_get_pybind11s_message(call, name, parameters, invoked):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == (f"{name}(): incompatible function arguments. The following argument types are "
                                 f"supported:\n    1. {parameters} -> None\n\nInvoked with: {invoked}")


@pytest.mark.parametrize("flag", [True, False, numpy.bool_(True), numpy.bool_(False), None, 1, 0])
def test_bool_routines_take_what_pybind11_converts_to_bool(flag):
    # The routine checks that its array shares or copies as the flag says (None is False).
    assert getattr(tests.array.factory, FROM_CARRAY)(flag) is None


def find_python311():
    root = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"
    candidates = sorted(root.glob("3.11*/bin/python3.11")) if root.is_dir() else []
    return str(candidates[-1]) if candidates else None


def test_version_check_refuses_another_interpreter():
    python311 = find_python311()
    if python311 is None:
        pytest.skip("no CPython 3.11 under the pyenv root")
    # A 3.12 module references symbols 3.11 lacks; lazy binding lets the loader reach the check.
    script = (
        "import importlib.machinery, importlib.util, os, sys\n"
        "sys.setdlopenflags(os.RTLD_LAZY)\n"
        f"loader = importlib.machinery.ExtensionFileLoader('tests', {tests.__file__!r})\n"
        "spec = importlib.util.spec_from_loader('tests', loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as error:\n"
        "    print(repr(sys.version)); print(str(error))\n"
    )
    out = subprocess.run([python311, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    version_repr, message = out.stdout.splitlines()[:2]
    version = eval(version_repr)  # noqa: S307 - our own repr of sys.version
    assert message == ("Python version mismatch: module was compiled for Python 3.12, "
                       f"but the interpreter version is incompatible: {version}.")
