"""Element-wise work on two arrays of one shape but different memory orders (C against Fortran,
transposed and strided views) is walked in tiles. Every item must still meet its partner: a
difference anywhere is found, and in-place arithmetic gives numpy's result item for item."""
import numpy as np
import pytest

import core

SHAPES = [(37, 600), (16, 256), (17, 257), (5, 33, 300), (300, 3, 40), (2, 1, 700)]


def orders(shape):
    """Pairs of arrays holding the same logical items in different layouts."""
    values = np.arange(np.prod(shape), dtype=np.float64).reshape(shape)
    c = np.ascontiguousarray(values)
    f = np.asfortranarray(values)
    swapped = np.ascontiguousarray(values.swapaxes(0, -1)).swapaxes(0, -1)  # another order again
    wide = np.zeros(shape[:-1] + (2 * shape[-1],))
    gappy = wide[..., ::2]  # a view with gaps
    gappy[...] = values
    return {"C-F": (c, f), "F-C": (f, c), "C-swapped": (c, swapped), "F-gappy": (f, gappy)}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("pair", ["C-F", "F-C", "C-swapped", "F-gappy"])
def test_a_difference_is_found_whatever_the_orders(shape, pair):
    left, right = orders(shape)[pair]
    assert core.Array(left) == core.Array(right)
    for flat in (0, 15, 16, 255, 256, right.size // 2, right.size - 1):
        changed = right.copy(order="K")
        changed[np.unravel_index(flat, shape)] = -1.0
        assert core.Array(left) != core.Array(changed), flat
        assert core.Array(changed) != core.Array(left), flat


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("pair", ["C-F", "F-C", "C-swapped", "F-gappy"])
def test_in_place_arithmetic_matches_numpy_whatever_the_orders(shape, pair):
    left, right = orders(shape)[pair]
    right += 1.0  # in place, keeping its layout; and no zero divisors
    for operation in ("__iadd__", "__imul__", "__itruediv__", "__isub__"):
        expected = left.copy(order="K")
        getattr(expected, operation)(right)
        target = left.copy(order="K")
        getattr(core.Array(target), operation)(core.Array(right))
        np.testing.assert_array_equal(target, expected, err_msg=operation)
