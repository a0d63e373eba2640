"""The core Array as Python sees it: conversion and range routines' output, the core.Array type
(wrapping without copying, text, layout queries, print strings) and the core.arrayfactory functions."""

import re
import sys

import numpy as np
import pytest

import core
import tests

factory = tests.array.factory
af = core.arrayfactory

ALL_SUFFIXES = ["bool", "float", "double", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]
NUMERIC_DTYPES = ["float32", "float64", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]


def printed_first_item(text):
    """The first item of an Array as Python prints it (numpy's text, "[[0 1]", "[False  True]", "[0. 1.]"), as
    0, 1, False or True."""
    assert text.startswith("["), text
    item = text.lstrip("[").split()[0].rstrip("]")
    return item if item in ("False", "True") else str(int(float(item)))


def reference_print(items):
    return "[" + "".join(" " + item for item in items) + " ]\n"


def reference_shortened(full, limit):
    if len(full) <= limit:
        return full
    if limit < 3:
        return "." * limit
    head = (limit - 3 + 1) // 2
    tail = limit - 3 - head
    return full[:head] + "..." + (full[len(full) - tail:] if tail else "")


# --------------------------------------------------------------------------- conversion routines


@pytest.mark.parametrize("suffix", ["bool", "double", "int32", "uint8"])
@pytest.mark.parametrize(
    "family, copy, first",
    [
        ("from_carray_toArray3D", True, "0"),
        ("from_carray_toArray3D", False, "1"),
        ("from_stdarray_toArray3D", True, "0"),
        ("from_stdarray_toArray3D", False, "1"),
        ("from_vector_toArray3D", True, "0"),
        ("from_carray_toArray2D", True, "0"),
        ("from_carray_toArray2D", False, "1"),
        ("from_stdarray_toArray2D", False, "1"),
        ("from_vector_toArray2D", True, "0"),
        ("from_stdarray_toArray1D", True, "0"),
        ("from_stdarray_toArray1D", False, "1"),
        ("from_vector_toArray1D", True, "0"),
    ],
)
def test_conversion_prints_copy_or_shared_first_item(capfd, family, copy, first, suffix):
    assert getattr(factory, f"{family}_{suffix}")(copy) is None
    sys.stdout.flush()
    printed = capfd.readouterr().out
    # a one-dimensional std::vector<bool> becomes uint8 items
    as_bool = suffix == "bool" and family != "from_vector_toArray1D"
    expected = {"0": "False", "1": "True"}[first] if as_bool else first
    assert printed_first_item(printed) == expected


def test_shared_3d_conversion_prints_the_whole_table_with_the_written_item(capfd):
    factory.from_carray_toArray3D_int32(False)
    sys.stdout.flush()
    values = [1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0]
    printed = capfd.readouterr().out
    assert printed.startswith("[[[") and [int(item) for item in re.findall(r"-?\d+", printed)] == values


@pytest.mark.parametrize("copy, item", [(True, "0"), (False, "1")])
@pytest.mark.parametrize("suffix", ["double", "float", "int8", "uint64", "bool"])
def test_stdarray_3d_reports_item_zero_on_the_cpp_stream(capfd, suffix, copy, item):
    factory.__dict__[f"from_stdarray_toArray3D_{suffix}"](copy)
    sys.stdout.flush()
    lines = capfd.readouterr().out.splitlines()
    assert [line for line in lines if line.startswith("ptr[0]")] == [f"ptr[0]: {item}"]


def test_vector_of_bool_is_copied_into_uint8_items(capfd):
    factory.from_vector_toArray1D_bool(True)
    sys.stdout.flush()
    # uint8 items print as numbers, a bool array would print True/False
    assert capfd.readouterr().out == "[0 1]\n"


@pytest.mark.parametrize("suffix", ALL_SUFFIXES)
@pytest.mark.parametrize("copy", [True, False])
def test_carray_1d_prints_nothing(capfd, suffix, copy):
    getattr(factory, f"from_carray_toArray1D_{suffix}")(copy)
    sys.stdout.flush()
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize(
    "routine, message",
    [
        ("from_vector_toArray1D_bool", "Cannot share memory for std::vector<bool>, use int8_t or copy=true."),
        *(
            (
                f"from_vector_toArray2D_{s}",
                "cannot share memory for" + " " * 17 + "std::vector<std::vector> due to non-contiguity, please set copy=true",
            )
            for s in ("bool", "double", "uint16")
        ),
        *(
            (
                f"from_vector_toArray3D_{s}",
                "Cannot share memory for non-contiguous std::vector<std::vector<std::vector>>. Set copy=true.",
            )
            for s in ("bool", "double", "int64")
        ),
    ],
)
def test_vectors_that_cannot_be_shared_refuse_before_printing(capfd, routine, message):
    with pytest.raises(AttributeError) as caught:
        getattr(factory, routine)(False)
    assert str(caught.value) == message
    sys.stdout.flush()
    assert capfd.readouterr().out == ""


# --------------------------------------------------------------------------- range routines


def test_negative_step_uint8_writes_raw_bytes(capfdbinary):
    factory.uniformFromCount_negative_step_uint8()
    assert capfdbinary.readouterr().out == b"\x0a\n\x08\n\x06\n\x04\n\x02\n"


@pytest.mark.parametrize(
    "routine, lines",
    [
        ("uniformFromCount_positive_step_double", ["0", "2", "4", "6", "8"]),
        ("uniformFromCount_negative_step_float", ["10", "8", "6", "4", "2"]),
        ("uniformFromCount_negative_step_uint64", ["10", "8", "6", "4", "2"]),
        ("uniformFromCount_positive_step_int16", ["0", "2", "4", "6", "8"]),
    ],
)
def test_step_routines_write_each_item(capfd, routine, lines):
    getattr(factory, routine)()
    assert capfd.readouterr().out.splitlines() == lines


# --------------------------------------------------------------------------- core.Array wrapping


def test_wrapping_shares_the_numpy_array():
    data = np.arange(6, dtype=np.int32).reshape(2, 3)
    array = core.Array(data)
    assert np.asarray(array) is data
    assert array.numpy() is data
    data[0, 0] = 7
    assert array.getPrintString() == "[ 7 1 2 3 4 5 ]\n"
    assert (array.dimensions(), array.size, array.shape, array.strides) == (2, 6, (2, 3), (12, 4))


def test_copies_of_an_array_share_its_numpy_array():
    data = np.zeros(3)
    array = core.Array(data)
    assert np.shares_memory(np.asarray(array), data)
    view = core.Array(data[::2])
    assert np.shares_memory(np.asarray(view), data)


@pytest.mark.parametrize("obj", [[1, 2, 3], (1.0,), 3, None, b"bytes"])
def test_only_numpy_arrays_and_text_are_wrapped(obj):
    with pytest.raises(TypeError, match="numpy"):
        core.Array(obj)


def test_array_protocol_honours_dtype_and_copy():
    data = np.arange(3, dtype=np.int64)
    array = core.Array(data)
    converted = np.asarray(array, dtype=np.float32)
    assert converted.dtype == np.float32 and not np.shares_memory(converted, data)
    copied = np.array(array, copy=True)
    assert not np.shares_memory(copied, data) and copied.tolist() == [0, 1, 2]
    with pytest.raises(ValueError):
        np.asarray(array, dtype=np.float32, copy=False)


def test_the_none_array_has_no_numpy_array():
    none = core.Array()
    assert none.isNone() and not none.isScalar() and not none.hasString()
    assert none.numpy() is None
    assert (none.dimensions(), none.ndim, none.size, none.shape, none.strides) == (0, 0, 0, (), ())
    assert none.getPrintString() == "None" and str(none) == "None" and repr(none) == "core.Array(None)"
    for numpy_only in (lambda: none.dtype, lambda: np.asarray(none)):
        with pytest.raises(ValueError, match="None"):
            numpy_only()
    with pytest.raises(TypeError, match="None"):
        len(none)
    with pytest.raises(ValueError):
        none.extractString()


# numpy's own views of memory: the Array must answer for these, not for the memory underneath
LAYOUTS = {
    "C": lambda: np.arange(12.0).reshape(3, 4),
    "Fortran": lambda: np.asfortranarray(np.arange(12, dtype=np.int16).reshape(3, 4)),
    "strided view": lambda: np.arange(24, dtype=np.uint8).reshape(4, 6)[1:, ::2],
    "reversed": lambda: np.arange(5, dtype=np.int64)[::-1],
    "zero-dimensional": lambda: np.array(7.5, np.float32),
    "no items": lambda: np.zeros((0, 3), np.int32),
    "text": lambda: np.array([b"ab", b"c"]),
}


@pytest.mark.parametrize("make", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_an_array_answers_numpys_attributes_for_the_numpy_array_itself(make):
    data = make()
    array = core.Array(data)
    seen = np.asarray(array)
    assert seen is data and (np.shares_memory(seen, data) or data.size == 0)
    assert (array.shape, array.dtype, array.ndim, array.size, array.strides) == (
        data.shape, data.dtype, data.ndim, data.size, data.strides)
    if data.ndim:
        assert len(array) == len(data) and [np.asarray(row).tolist() for row in array] == [row.tolist() for row in data]
    else:
        with pytest.raises(TypeError, match="0-d"):
            len(array)
    assert bool(array) and str(array) == str(data)


@pytest.mark.parametrize("data, shown", [
    # the one numpy would show, named core.Array: no item lost or merged, the shape visible
    (np.linspace(0, 1, 7), "core.Array([0.        , 0.16666667, 0.33333333, 0.5       , 0.66666667,\n"
                           "            0.83333333, 1.        ])"),
    (np.arange(6, dtype=np.int8).reshape(2, 3), "core.Array([[0, 1, 2],\n            [3, 4, 5]], dtype=int8)"),
    (np.array(2.5), "core.Array(2.5)"),
    (np.zeros((0, 3), np.float32), "core.Array([], shape=(0, 3), dtype=float32)"),
    (np.array([b"ab", b"c"]), "core.Array([b'ab', b'c'], dtype='|S2')"),
])
def test_repr_is_numpys_with_the_type_named(data, shown):
    assert repr(core.Array(data)) == shown


# --------------------------------------------------------------------------- text


TEXTS = ["test string", "Δέλτα", "ρω", "", "emoji \U0001f389 and \u00e9", "tab\tand\nnewline"]


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize(
    "make, kind",
    [(core.Array, "S"), (af.arrayFromString, "S"), (af.arrayFromUnicodeString, "U")],
)
def test_text_round_trips_through_both_kinds(make, kind, text):
    array = make(text)
    assert array.hasString() and not array.isNone() and not array.isScalar()
    assert array.numpy().dtype.kind == kind and array.size == 1
    assert array.extractString() == text
    assert array.getPrintString() == text


def test_byte_string_holds_the_utf8_bytes():
    assert af.arrayFromString("ρω").numpy().tolist() == ["ρω".encode()]
    assert af.arrayFromUnicodeString("ρω").numpy().tolist() == ["ρω"]


@pytest.mark.parametrize("data", [np.array(["ρω"], dtype="U2"), np.array([["ab", "c"], ["", "d"]])])
def test_unicode_arrays_from_numpy_are_read_in_any_layout(data):
    assert core.Array(data).extractString() == "".join(data.ravel().tolist())


@pytest.mark.parametrize("raw", [b"\xff", b"ab\xcf", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80"])
def test_invalid_utf8_is_refused(raw):
    with pytest.raises(ValueError, match="invalid UTF-8"):
        af.arrayFromUnicodeString(raw)


def test_extracting_text_from_numbers_is_refused():
    with pytest.raises(TypeError, match="int32"):
        core.Array(np.zeros(2, np.int32)).extractString()


def test_long_text_is_shortened_on_whole_characters():
    text = "ω" * 100
    printed = core.Array(text).getPrintString(20)
    assert "\ufffd" not in printed and "..." in printed
    assert printed.replace("...", "") == "ω" * printed.count("ω")


# --------------------------------------------------------------------------- classification


@pytest.mark.parametrize(
    "data, scalar",
    [
        (np.zeros(1), True),
        (np.array(5, np.int8), True),
        (np.zeros(0), False),
        (np.zeros(2), False),
        (np.zeros((1, 1)), False),
    ],
)
def test_scalar_means_one_item_in_one_dimension_or_an_element(data, scalar):
    assert core.Array(data).isScalar() is scalar


@pytest.mark.parametrize(
    "make, c, f",
    [
        (lambda: np.zeros(4), True, True),
        (lambda: np.zeros((3, 4)), True, False),
        (lambda: np.zeros((3, 4), order="F"), False, True),
        (lambda: np.zeros((3, 1)), True, True),
        (lambda: np.zeros((0, 4), order="F"), True, True),
        (lambda: np.zeros((3, 4))[:, ::2], False, False),
        (lambda: np.zeros(4)[::-1], False, False),
        (lambda: np.zeros((3, 4))[1:3, 1:3], False, False),
        (lambda: np.zeros((4, 3)).T, False, True),
        (lambda: np.broadcast_to(np.zeros(3), (2, 3)), False, False),
    ],
)
def test_contiguity_follows_the_real_strides(make, c, f):
    array = core.Array(make())
    assert (array.isContiguousInStyleC(), array.isContiguousInStyleFortran(), array.isContiguous()) == (c, f, c or f)


@pytest.mark.parametrize(
    "order, index, position",
    [("C", [0, 0, 0], 0), ("C", [1, 2, 3], 23), ("C", [0, 1, 2], 6), ("F", [0, 1, 2], 14), ("F", [1, 0, 0], 1)],
)
def test_flat_index_counts_in_the_arrays_own_order(order, index, position):
    assert af.empty([2, 3, 4], "int8", order).getFlatIndex(index) == position


@pytest.mark.parametrize("index", [[0, 0], [0, 0, 0, 0], [2, 0, 0], [0, 0, 4]])
def test_flat_index_refuses_wrong_indices(index):
    with pytest.raises(IndexError):
        af.empty([2, 3, 4], "int8").getFlatIndex(index)


# --------------------------------------------------------------------------- factories


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES + ["bool"])
@pytest.mark.parametrize("shape", [[3, 2], [2, 3, 4], [5], [0, 3]])
@pytest.mark.parametrize("order", ["C", "F"])
def test_shape_factories_lay_items_out_in_the_requested_order(dtype, shape, order):
    expected = np.zeros(shape, dtype, order=order)
    for made, value in [
        (af.zeros(shape, dtype, order), 0),
        (af.ones(shape, dtype, order), 1),
        (af.full(shape, True if dtype == "bool" else 1, dtype, order), 1),
        (af.empty(shape, dtype, order), None),
    ]:
        data = made.numpy()
        assert data.dtype == np.dtype(dtype) and data.shape == tuple(shape)
        assert made.strides == expected.strides
        if value is not None:
            assert (data == value).all()


def test_full_keeps_the_fill_value():
    assert af.full([2, 2], 255, "uint8", "F").numpy().tolist() == [[255, 255], [255, 255]]
    assert af.full([2], -1.5, "float32").numpy().tolist() == [-1.5, -1.5]


@pytest.mark.parametrize("order, named", [("X", "'X'"), ("c", "'c'"), ("\0", "the character of code 0")])
@pytest.mark.parametrize("make", [af.zeros, af.ones, af.empty])
def test_unknown_order_is_refused_by_name(make, order, named):
    with pytest.raises(ValueError, match=f"got {named}$"):
        make([2, 2], "int32", order)


@pytest.mark.parametrize(
    "start, stop, step, dtype",
    [
        (0, 10, 2, "int32"),
        (10, 0, -2, "uint8"),
        (10, 0, -3, "uint16"),
        (0, 1, 0.1, "float64"),
        (-5, 5, 0.25, "float32"),
        (1, 2, 5, "int64"),
        (3, 3, 1, "int8"),
        (0, 1e6, 1, "float64"),
    ],
)
def test_step_ranges_exclude_stop_and_do_not_drift(start, stop, step, dtype):
    made = af.uniformFromStep(start, stop, step, dtype).numpy()
    count = max(0, int(np.ceil((stop - start) / step)))
    expected = (start + np.arange(count, dtype=np.float64) * step).astype(dtype)
    assert made.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(made, expected)


@pytest.mark.parametrize(
    "start, stop, step, match",
    [
        (0, 10, 0, "zero"),
        (10, 0, 1, "points away"),
        (0, 10, -1, "points away"),
        (float("nan"), 10, 1, "finite"),
        (0, float("inf"), 1, "finite"),
        (0, 10, float("nan"), "finite"),
    ],
)
def test_step_ranges_refuse_bad_steps(start, stop, step, match):
    with pytest.raises(ValueError, match=match):
        af.uniformFromStep(start, stop, step, "int32")


@pytest.mark.parametrize("start, stop, step, dtype", [(0, 300, 1, "uint8"), (2, -5, -2, "uint32"), (0, 1e40, 1e39, "float32")])
def test_step_ranges_refuse_values_outside_the_element_type(start, stop, step, dtype):
    with pytest.raises(ValueError, match="does not fit"):
        af.uniformFromStep(start, stop, step, dtype)


@pytest.mark.parametrize("num", [0, 1, 2, 5, 7, 100])
@pytest.mark.parametrize("endpoint", [True, False])
@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_count_ranges_match_linspace(num, endpoint, dtype):
    made = af.uniformFromCount(-1.0, 3.0, num, endpoint, dtype).numpy()
    expected = np.linspace(-1.0, 3.0, num, endpoint=endpoint).astype(dtype)
    assert made.shape == (num,)
    np.testing.assert_allclose(made, expected, rtol=0, atol=np.finfo(dtype).eps * 4)
    if endpoint and num > 1:
        assert made[-1] == 3.0


def test_count_range_of_integers_ends_on_stop():
    assert af.uniformFromCount(0, 10, 6, True, "int16").numpy().tolist() == [0, 2, 4, 6, 8, 10]


# --------------------------------------------------------------------------- print strings


@pytest.mark.parametrize(
    "data, expected",
    [
        (np.array([0.1, 1 / 3, 1e20, -0.0, 2.5], np.float64), "[ 0.1 0.3333333333333333 1e+20 -0 2.5 ]\n"),
        (np.array([0.1, 1 / 3], np.float32), "[ 0.1 0.33333334 ]\n"),
        (np.array([np.nan, np.inf, -np.inf]), "[ nan inf -inf ]\n"),
        (np.array([True, False]), "[ True False ]\n"),
        (np.array([-128, 0, 127], np.int8), "[ -128 0 127 ]\n"),
        (np.array([200, 7], np.uint8), "[ 200 7 ]\n"),
        (np.array([2**64 - 1], np.uint64), "[ 18446744073709551615 ]\n"),
        (np.array(3, np.int16), "[ 3 ]\n"),
        (np.zeros(0, np.int32), "[ ]\n"),
        (np.arange(9, dtype=np.int32).reshape(3, 3)[1:3, 1:3], "[ 4 5 7 8 ]\n"),
        (np.arange(6, dtype=np.int32).reshape(2, 3).T, "[ 0 3 1 4 2 5 ]\n"),
        (np.arange(6, dtype=np.int32)[::-2], "[ 5 3 1 ]\n"),
        (np.zeros((2, 2), order="F") + [[1, 2], [3, 4]], "[ 1 2 3 4 ]\n"),
    ],
)
def test_print_string_lists_items_in_logical_order(data, expected):
    assert core.Array(data).getPrintString() == expected


@pytest.mark.parametrize(
    "stop, expected",
    [
        (100, "[ 0 1 2 3 4 5 6 7 8 9 10...93 94 95 96 97 98 99 ]\n"),
        (101, "[ 0 1 2 3 4 5 6 7 8 9 10...4 95 96 97 98 99 100 ]\n"),
    ],
)
def test_long_print_keeps_both_ends(stop, expected):
    assert af.uniformFromStep(0, stop, 1, "int32").getPrintString(50) == expected


@pytest.mark.parametrize("count", [0, 1, 2, 3, 5, 8, 13, 30, 200])
def test_shortening_matches_cutting_the_full_text(count):
    data = (np.arange(count, dtype=np.int64) * 7919 - 50000) % 1000003
    full = reference_print(str(v) for v in data.tolist())
    array = core.Array(data)
    for limit in list(range(0, 70)) + [80, 500]:
        assert array.getPrintString(limit) == reference_shortened(full, limit), limit


def test_print_writes_the_print_string_to_python_stdout(capsys):
    af.uniformFromStep(0, 3, 1, "int8").print()
    core.Array("text").print()
    assert capsys.readouterr().out == "[ 0 1 2 ]\ntext"


def test_unsupported_element_types_are_refused_not_misread():
    with pytest.raises(TypeError, match="other byte order"):
        core.Array(np.array([1, 2], dtype=">i4")).getPrintString()
    with pytest.raises(TypeError, match="unsupported"):
        core.Array(np.array([1j])).getPrintString()
