"""Comparison of two arrays of different element types, dense in memory: items are compared as
numbers, a block at a time, so a difference must be found wherever it sits (the first item, a lane
border, a block border, the tail) and values a narrower type cannot hold must never look equal."""
import numpy as np
import pytest

import core

PAIRS = [(np.float64, np.int32), (np.int32, np.float64), (np.float32, np.float64), (np.uint8, np.int16),
         (np.uint32, np.float32), (np.int8, np.uint16), (np.float64, np.uint32)]


@pytest.mark.parametrize("left_type, right_type", PAIRS)
@pytest.mark.parametrize("position", [0, 3, 4, 1023, 1024, 4099, 4102])  # lane, block and tail borders
def test_a_single_different_item_is_found_anywhere_between_types(left_type, right_type, position):
    values = np.arange(4103) % 100
    left, right = values.astype(left_type), values.astype(right_type)
    assert core.Array(left) == core.Array(right)
    right[position] = 101
    assert core.Array(left) != core.Array(right)
    assert core.Array(right) != core.Array(left)


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (np.array([np.nan] * 9), np.array([np.nan] * 9, np.float32), False),  # NaN equals nothing
        (np.array([-0.0] * 9), np.zeros(9, np.int32), True),
        (np.array([0.5] * 9), np.zeros(9, np.int32), False),
        (np.full(9, 2.0**31), np.full(9, -(2**31), np.int32), False),  # no wrap-around
        (np.full(9, 4294967295.0), np.full(9, 2**32 - 1, np.uint32), True),
        (np.full(9, 0.1, np.float32), np.full(9, 0.1), False),  # float32 0.1 is not double 0.1
        (np.full(9, 16777217, np.int32), np.full(9, 16777216, np.float32), False),
    ],
)
def test_mixed_types_compare_by_exact_value(left, right, equal):
    assert (core.Array(left) == core.Array(right)) is equal
    assert (core.Array(right) == core.Array(left)) is equal
