"""core.Array against numpy: comparison, in-place arithmetic and the print string."""
from __future__ import annotations

import operator

import numpy as np

from common import Row, compare


def run(core, size: int, repeat: int) -> list[Row]:
    rows = []
    exp = f"10^{len(str(size)) - 1}" if str(size).strip("0") == "1" else str(size)
    cols = 4000 if size % 4000 == 0 else 1
    shape = (size // cols, cols)

    values = np.arange(size, dtype=np.int32).reshape(shape)
    as_f64_c = values.astype(np.float64)                  # C order
    as_i32_c = values.copy()
    as_f64_f = np.asfortranarray(as_f64_c)                # same items, other memory order
    a_f64_c, a_i32_c, a_f64_f = core.Array(as_f64_c), core.Array(as_i32_c), core.Array(as_f64_f)

    # Equal items throughout: both sides must look at every item.
    rows.append(compare(
        Row("compare", f"Array == Array, float64 vs int32, {exp} items", peer_name="numpy.array_equal",
            target=("ratio_max", 1.0)),
        lambda: a_f64_c == a_i32_c, lambda: np.array_equal(as_f64_c, as_i32_c), repeat))
    rows.append(compare(
        Row("compare", f"Array == Array, C vs F order float64, {exp} items", peer_name="numpy.array_equal",
            target=("ratio_max", 1.0)),
        lambda: a_f64_c == a_f64_f, lambda: np.array_equal(as_f64_c, as_f64_f), repeat))
    filled = np.full(size, 2.5)
    a_filled = core.Array(filled)
    rows.append(compare(
        Row("compare", f"Array == scalar, float64, {exp} items", peer_name="(a == s).all()",
            target=("ratio_max", 1.0)),
        lambda: a_filled == 2.5, lambda: bool((filled == 2.5).all()), repeat))
    del values, as_f64_c, as_i32_c, as_f64_f, a_f64_c, a_i32_c, a_f64_f, filled, a_filled

    # In-place arithmetic: each side works on its own target array, with the same operand.
    operand = np.full(size, 1.0000001)
    cases = [
        ("Array += Array", operator.iadd, operand, "numpy +="),
        ("Array *= scalar", operator.imul, 1.0000001, "numpy *="),
        ("Array /= Array", operator.itruediv, operand, "numpy /="),
    ]
    a_operand = core.Array(operand)
    for name, op, right, peer_name in cases:
        ours_target = np.ones(size)
        peer_target = np.ones(size)
        a_target = core.Array(ours_target)
        a_right = a_operand if isinstance(right, np.ndarray) else right
        rows.append(compare(
            Row("arithmetic", f"{name}, float64, {exp} items", peer_name=peer_name, target=("ratio_max", 1.1)),
            lambda: op(a_target, a_right), lambda: op(peer_target, right), repeat))
        del ours_target, peer_target, a_target

    # The print string of a huge array: only what shows is formatted.
    n_print = max(size // 10, 1000)
    exp_print = f"10^{len(str(n_print)) - 1}" if str(n_print).strip("0") == "1" else str(n_print)
    huge = np.random.default_rng(0).random(n_print)
    a_huge = core.Array(huge)
    rows.append(compare(
        Row("print", f"getPrintString(80), float64, {exp_print} items", peer_name="numpy.array2string",
            target=("ratio_max", 0.1), note="numpy summarises past its threshold (1000 items, 3 at each end)"),
        lambda: a_huge.getPrintString(80), lambda: np.array2string(huge), repeat, min_time=0.05))
    return rows
