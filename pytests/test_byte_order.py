"""numpy arrays whose items are in the other byte order (h5py gives them for big-endian files).

Every loop of the core reads items in this machine's order, so such arrays are refused once, where
a numpy array enters the core (core.Array, Node.setData, the operand of ==, != and the in-place
operators), with a TypeError that says how to convert; the converted array gives numpy's values.
"""
from __future__ import annotations

import sys

import numpy as np
import pytest

import core

FOREIGN = ">" if sys.byteorder == "little" else "<"
VALUES = [1, -2, 300, 70000]


def foreign(dtype, values=VALUES):
    return np.array(values, dtype=np.dtype(dtype).newbyteorder(FOREIGN))


def native(array):
    return array.astype(array.dtype.newbyteorder("="))


def in_place(operator):
    def run(operand):
        result = core.Array(np.array([10, 20, 30, 40], dtype=operand.dtype.newbyteorder("=")))
        if operator == "+":
            result += operand
        elif operator == "-":
            result -= operand
        elif operator == "*":
            result *= operand
        else:
            result /= operand
        return result.numpy().tolist()

    return run


def written_and_read(operand, tmp_path):
    node = core.Node("x")
    node.setData(operand)
    core.io.write_node(str(tmp_path / "x.cgns"), node)
    return core.io.read(str(tmp_path / "x.cgns")).data().numpy().tolist()


def compared(operand):
    return core.Array(native(operand)) == operand


def compared_unequal(operand):
    return core.Array(native(operand)) != operand


# operation: (what it does with the operand, numpy's result for the native operand)
OPERATIONS = {
    "Array": (lambda a, _: str(core.Array(a)), lambda a: str(core.Array(native(a)))),
    "Node.setData": (lambda a, _: str(core.Node("x").setData(a)), lambda a: "None"),
    "equals": (lambda a, _: compared(a), lambda a: True),
    "not_equals": (lambda a, _: compared_unequal(a), lambda a: False),
    "add": (lambda a, _: in_place("+")(a), lambda a: (np.array([10, 20, 30, 40], a.dtype) + a).tolist()),
    "subtract": (lambda a, _: in_place("-")(a), lambda a: (np.array([10, 20, 30, 40], a.dtype) - a).tolist()),
    "multiply": (lambda a, _: in_place("*")(a), lambda a: (np.array([10, 20, 30, 40], a.dtype) * a).tolist()),
    "divide": (lambda a, _: in_place("/")(a), lambda a: (np.array([10, 20, 30, 40], a.dtype) / a).tolist()),
    "write_node": (written_and_read, lambda a: a.tolist()),
}

# Integer arrays take no in-place true division.
CASES = [(operation, dtype) for operation in OPERATIONS for dtype in ["int32", "float64", "uint16"]
         if operation != "divide" or dtype == "float64"]


@pytest.mark.parametrize("operation,dtype", CASES)
def test_foreign_byte_order_is_refused_with_the_conversion(operation, dtype, tmp_path):
    run, expected = OPERATIONS[operation]
    operand = foreign(dtype, VALUES if dtype != "uint16" else [1, 2, 300, 7000])
    with pytest.raises(TypeError) as error:
        run(operand, tmp_path)
    message = str(error.value)
    assert "other byte order" in message and f"(dtype {operand.dtype.str})" in message
    assert "a.astype(a.dtype.newbyteorder('='))" in message
    # Converted as the message says, the same operation gives numpy's values.
    converted = operand.astype(operand.dtype.newbyteorder("="))
    outcome = run(converted, tmp_path)
    if operation == "Array":
        assert outcome == str(core.Array(converted))
    elif operation == "Node.setData":
        assert outcome == "None"
    else:
        assert outcome == expected(converted)


@pytest.mark.parametrize("dtype", ["U3", "int8", "S3", "bool"])
def test_single_byte_and_text_items(dtype):
    """One-byte items and byte strings have no byte order; unicode text has one and is refused."""
    values = ["abc", "d"] if dtype[0] in "US" else [1, 0]
    operand = np.array(values, dtype=np.dtype(dtype).newbyteorder(FOREIGN))
    if operand.dtype.byteorder == "|":
        assert core.Array(operand) == core.Array(np.array(values, dtype=dtype))
    else:
        with pytest.raises(TypeError, match="other byte order"):
            core.Array(operand)


def test_an_array_read_by_h5py_from_a_big_endian_dataset(tmp_path):
    h5py = pytest.importorskip("h5py")
    with h5py.File(tmp_path / "be.h5", "w") as file:
        file.create_dataset("d", data=np.arange(4, dtype=">i4"))
    with h5py.File(tmp_path / "be.h5", "r") as file:
        data = file["d"][...]
    assert data.dtype.byteorder == FOREIGN or sys.byteorder == "big"
    with pytest.raises(TypeError, match=r"newbyteorder\('='\)"):
        core.Array(data)
    assert core.Array(data.astype(data.dtype.newbyteorder("="))) == np.arange(4)
