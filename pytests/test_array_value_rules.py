"""One rule per question a user of numpy would ask of core.Array:

- which scalars go into an Array, whether through set(), arrayfactory.full or an in-place operator;
- which array operands go into an Array through an in-place operator, and how that agrees with the
  scalars;
- what getPrintString() gives, so that different arrays print differently.
"""
import numpy as np
import pytest

import core

A = core.Array
af = core.arrayfactory


def iadd(a, b):
    a += b


# ---------------------------------------------------------------- scalars

# dtype, scalar, the error (None: accepted), what its message says
SCALARS = [
    ("int8", 300, OverflowError, "Python integer 300 is out of range for an Array of int8"),
    ("int8", -129, OverflowError, "Python integer -129 is out of range for an Array of int8"),
    ("uint8", -1, OverflowError, "Python integer -1 is out of range for an Array of uint8"),
    ("uint64", 2**64, OverflowError, "Python integer 18446744073709551616 is out of range for an Array of uint64"),
    ("int64", 2**63, OverflowError, "out of range for an Array of int64"),
    ("float32", 1e300, OverflowError, r"value 1e\+300 is out of range for an Array of float32"),
    ("float32", -1e39, OverflowError, r"value -1e\+39 is out of range for an Array of float32"),
    ("float64", 10**400, OverflowError, "Python integer 1000.* is out of range for an Array of float64"),
    ("int32", 2.5, TypeError, "cannot use float 2.5 with an Array of int32: expected an int"),
    ("int32", 2.0, TypeError, "cannot use float 2.0 with an Array of int32: expected an int"),  # by kind, not value
    ("uint16", np.float32(1), TypeError, "expected an int"),
    ("bool", 1, TypeError, "cannot use int 1 with an Array of bool: expected a bool"),
    ("float64", "1", TypeError, "str"),
    ("float64", None, TypeError, "NoneType"),
    # accepted: the value, or its nearest float32
    ("int8", -128, None, None),
    ("uint64", 2**64 - 1, None, None),
    ("int16", np.int64(-7), None, None),
    ("float32", 0.1, None, None),
    ("float32", float("inf"), None, None),
    ("float64", 2**70, None, None),
    ("float64", True, None, None),
    ("bool", np.bool_(True), None, None),
]


def through_set(dtype, value):
    data = np.zeros(3, dtype)
    A(data).set(value)
    return data


def through_full(dtype, value):
    return af.full([3], value, dtype).numpy()


def through_iadd(dtype, value):
    data = np.zeros(3, dtype)
    a = A(data)
    a += value
    return data


@pytest.mark.parametrize("path", [through_set, through_full, through_iadd])
@pytest.mark.parametrize("dtype, value, error, message", SCALARS)
def test_a_scalar_goes_into_an_array_by_one_rule_on_every_path(path, dtype, value, error, message):
    if path is through_iadd and dtype == "bool":
        pytest.skip("a bool array takes no arithmetic at all")
    if error is None:
        made = path(dtype, value)
        assert made.dtype == np.dtype(dtype)
        assert made.tolist() == [np.array(value).astype(dtype).item()] * 3
    else:
        with pytest.raises(error, match=message):
            path(dtype, value)


def test_a_refused_scalar_leaves_the_array_unchanged():
    data = np.arange(3, dtype=np.int8)
    a = A(data)
    for refused in (lambda: a.set(300), lambda: iadd(a, 2.5), lambda: a.__imul__(-200)):
        with pytest.raises((OverflowError, TypeError)):
            refused()
    assert data.tolist() == [0, 1, 2]


# ---------------------------------------------------------------- array operands

OPERATIONS = {
    "+=": lambda a, b: a.__iadd__(b),
    "-=": lambda a, b: a.__isub__(b),
    "*=": lambda a, b: a.__imul__(b),
    "/=": lambda a, b: a.__itruediv__(b),
}

# target dtype, operand items, operand dtype, and the message of the refusal
REFUSED_OPERANDS = [
    ("int32", [2.7, -2.7], "float64", "the operand's double items do not go into an array of int32"),
    ("int8", [1.0, 2.0], "float32", "the operand's float items do not go into an array of int8"),  # by kind
    ("uint64", [np.nan, 1.0], "float64", "the operand's double items do not go into an array of uint64"),
]


@pytest.mark.parametrize("operation", list(OPERATIONS))
@pytest.mark.parametrize("target_dtype, items, operand_dtype, message", REFUSED_OPERANDS)
def test_floating_items_go_into_no_integer_array_as_a_float_scalar_does_not(operation, target_dtype, items,
                                                                            operand_dtype, message):
    data = np.full(2, 2, target_dtype)
    operand = np.array(items, operand_dtype)
    with pytest.raises(TypeError, match=rf"^operator\{operation}: {message} \(numpy's same_kind rule\)"):
        OPERATIONS[operation](A(data), A(operand))
    with pytest.raises(TypeError, match=rf"^operator\{operation}: {message}"):
        OPERATIONS[operation](A(data), operand)  # a numpy array directly
    with pytest.raises(TypeError, match="expected an int"):
        OPERATIONS[operation](A(data), operand[0].item())
    assert data.tolist() == [2, 2]


# target dtype, operand items, operand dtype, the target's items after += (they start at 2)
ACCEPTED_OPERANDS = [
    ("uint8", [10, -10], "int64", [12, 248]),  # integers of either sign wrap, as numpy's astype does
    ("int16", [2**16 + 1, 3], "uint32", [3, 5]),
    ("float32", [1e300, 1.0], "float64", [np.inf, 3.0]),  # doubles round to float, beyond it to inf
    ("float64", [2**53 + 1, -3], "int64", [2.0**53 + 2, -1.0]),
    ("int32", [True, False], "bool", [3, 2]),
    ("float32", [True, False], "bool", [3.0, 2.0]),
]


@pytest.mark.parametrize("target_dtype, items, operand_dtype, result", ACCEPTED_OPERANDS)
def test_items_of_the_same_or_a_lower_kind_are_converted_as_numpy_converts_them(target_dtype, items, operand_dtype,
                                                                                result):
    data = np.full(2, 2, target_dtype)
    a = A(data)
    a += A(np.array(items, operand_dtype))
    assert data.tolist() == result


def test_numpy_refuses_floating_operands_of_integer_arrays_too():
    # The kind rule is numpy's same_kind casting of its in-place operators, but for the sign:
    # numpy keeps signed items out of unsigned arrays, which here wrap as astype does.
    data = np.zeros(2, np.int32)
    with pytest.raises(TypeError):  # numpy's UFuncTypeError is a TypeError
        data += np.array([2.7, 1.0])
    assert not np.can_cast(np.float32, np.int8, "same_kind") and np.can_cast(np.float64, np.float32, "same_kind")
    assert np.can_cast(np.uint64, np.int8, "same_kind") and not np.can_cast(np.int64, np.uint8, "same_kind")


# ---------------------------------------------------------------- print strings

# the array, its print string with the default limit of 80
PRINTS = [
    (lambda: A(), "None"),
    (lambda: A("test string"), "test string"),  # one text: itself, no newline
    (lambda: af.arrayFromUnicodeString("ρω"), "ρω"),
    (lambda: A(np.array(["x\ny"])), "x\ny"),
    (lambda: A(np.array([[b"only"]])), "only"),
    (lambda: A(np.array([1, 2, 3, 4], np.int32)), "[ 1 2 3 4 ]\n"),  # a list: a newline
    (lambda: A(np.array([True, False])), "[ True False ]\n"),
    (lambda: A(np.array([b"ab", b"cd"])), '[ "ab" "cd" ]\n'),
    (lambda: A(np.array([b"a", b"bcd"])), '[ "a" "bcd" ]\n'),
    (lambda: A(np.array(["é", "ü"])), '[ "é" "ü" ]\n'),
    (lambda: A(np.array(['a"b', "c\\d", "e f"])), '[ "a\\"b" "c\\\\d" "e f" ]\n'),
    (lambda: A(np.array([b"\x01\t", b""])), '[ "\\x01\\t" "" ]\n'),
    (lambda: A(np.array([[b"a", b"b"], [b"c", b"d"]])[:, ::-1]), '[ "b" "a" "d" "c" ]\n'),  # logical order
    (lambda: A(np.array([], "S1")), "[ ]\n"),
    (lambda: A(np.zeros(0)), "[ ]\n"),
]


@pytest.mark.parametrize("make, printed", PRINTS)
def test_print_strings_tell_arrays_apart(make, printed):
    assert make().getPrintString() == printed


def test_a_long_text_list_is_cut_in_the_middle_on_whole_characters():
    printed = A(np.array(["αβγ"] * 40)).getPrintString(50)
    assert len(printed) <= 50
    assert printed.startswith('[ "αβγ" "αβγ" ') and "..." in printed and printed.endswith('"αβγ" ]\n')
    assert "\ufffd" not in printed
