"""Array behaviour beyond "the routine returns None": what the element, comparison, arithmetic,
assertion and printing routines write, and the same core operations driven from Python through
core.Array (==, !=, [i], set, +=, -=, *=, /=)."""

import numpy as np
import pytest

import core
import tests

A = core.Array
af = core.arrayfactory

I64_MIN = np.iinfo(np.int64).min
U64_MAX = np.iinfo(np.uint64).max


def arr(values, dtype):
    return A(np.array(values, dtype=dtype))


# --------------------------------------------------------------------------- what the routines write


@pytest.mark.parametrize("routine", ["assertSameSizeAsVector", "assertSameSizeAsArray", "assertSameSizeAsPyArray"])
def test_size_routines_report_the_caught_error_on_the_cpp_stream(capfd, routine):
    assert getattr(tests.array, routine)() is None
    assert capfd.readouterr() == ("Test passed: Caught expected error: Array size (4) was not equal to 3\n", "")


@pytest.mark.parametrize(
    "suffix, written",
    [("int8", b"\x00\n\x00\n"), ("uint8", b"\x00\n\x00\n"), ("bool", b"0\n0\n"), ("float", b"0\n0\n"),
     ("double", b"0\n0\n"), ("int16", b"0\n0\n"), ("uint64", b"0\n0\n")],
)
def test_read_only_pointer_routine_streams_items_with_the_streams_own_format(capfdbinary, suffix, written):
    getattr(tests.array, f"getPointerOfReadOnlyDataFast_{suffix}")()
    assert capfdbinary.readouterr().out == written


@pytest.mark.parametrize(
    "routine",
    ["divideScalarToRangeOfIntegers", "divideScalarToRangeOfFloats", "mustHaveDataOfTypeCatchExpectedError",
     "mustHaveDataOfDimensionsCatchExpectedError", "mustHaveValidDataTypeForSettingScalarCatchExpectedError",
     "catchErrorWhenAssigningWrongScalarType", "catchErrorWhenAssigningScalarToStringArray"],
)
def test_passing_routines_that_only_print_on_failure_print_nothing(capfd, routine):
    getattr(tests.array, routine)()
    assert capfd.readouterr() == ("", "")


def test_non_contiguous_print_routine_shows_the_view_then_the_block(capfd):
    tests.array.ArrayPrintWithNonContiguousArray()
    assert capfd.readouterr().out == "[[1 2 3]\n [4 5 6]\n [7 8 9]]\n[[5 6]\n [8 9]]\n"  # as numpy prints them


@pytest.mark.parametrize(
    "array, expected",
    [
        (lambda: A(), "None"),
        (lambda: af.arrayFromString("test string"), "test string"),
        (lambda: af.arrayFromUnicodeString("ρω"), "ρω"),
        (lambda: A(np.array([[1, 2], [3, 4]], np.int32)), "[ 1 2 3 4 ]\n"),
        (lambda: A(np.arange(1, 10, dtype=np.int32).reshape(3, 3)[1:3, 1:3]), "[ 5 6 8 9 ]\n"),
    ],
)
def test_print_strings_the_printing_routines_rely_on(array, expected):
    assert array().getPrintString(80) == expected


# --------------------------------------------------------------------------- comparison of arrays

F = np.float64
EQUAL_ARRAY_CASES = [
    # left, right, equal
    (np.zeros(27, np.int32), np.zeros(27, np.float32), True),
    (np.array([U64_MAX], np.uint64), np.array([1.8446744073709552e19]), False),  # the double is 2**64
    (np.array([-1], np.int64), np.array([U64_MAX], np.uint64), False),
    (np.array([-1], np.int8), np.array([255], np.uint8), False),
    (np.array([2**53 + 1], np.int64), np.array([2.0**53]), False),
    (np.array([2**53], np.int64), np.array([2.0**53]), True),
    (np.array([I64_MIN], np.int64), np.array([-(2.0**63)]), True),
    (np.array([2**63], np.uint64), np.array([I64_MIN], np.int64), False),
    (np.array([16777217], np.int32), np.array([16777216], np.float32), False),
    (np.array([0.1], np.float32), np.array([0.1]), False),
    (np.array([0.5], np.float32), np.array([0.5]), True),
    (np.array([-0.0]), np.array([0.0]), True),
    (np.array([np.nan]), np.array([np.nan]), False),
    (np.array([True, False]), np.array([1, 0], np.int16), True),
    (np.array([1.5]), np.array([1], np.int64), False),
    (np.arange(6.0).reshape(2, 3), np.asfortranarray(np.arange(6.0).reshape(2, 3)), True),
    (np.arange(6.0).reshape(2, 3), np.arange(6.0).reshape(3, 2).T, False),  # same memory, other logical order
    (np.zeros(9, np.uint16), np.zeros((3, 3), np.uint16), True),
    (np.arange(16, dtype=np.int64).reshape(4, 4)[::2, 1::2], np.array([1, 3, 9, 11], np.int64), True),
    (np.arange(16, dtype=np.int64)[::-1], np.arange(15, -1, -1, dtype=np.int64), True),
    (np.zeros(3), np.zeros(4), False),
]


@pytest.mark.parametrize("left, right, equal", EQUAL_ARRAY_CASES)
def test_arrays_compare_items_by_exact_value_in_logical_order(left, right, equal):
    a, b = A(left), A(right)
    assert (a == b) is equal and (b == a) is equal
    assert (a != b) is (not equal)


@pytest.mark.parametrize("dtype", [bool, np.float32, np.float64, np.int8, np.int16, np.int64, np.uint32, np.uint64])
@pytest.mark.parametrize("position", [0, 5, 1023, 1024, 4099, 4102])  # lane, block and tail borders
def test_a_single_different_item_is_found_anywhere(dtype, position):
    left = np.zeros(4103, dtype)
    right = left.copy()
    right[position] = 1
    assert A(left) != A(right) and A(left[::-1]) != A(right[::-1])
    assert A(right) != 0 and A(left) == 0
    assert not (A(left) != A(left.copy()))


def test_bool_items_are_any_nonzero_byte():
    odd = np.array([2, 255, 1], np.uint8).view(bool)  # numpy allows such bytes in a bool array
    assert A(odd) == True and A(odd) == A(np.ones(3, bool)) and A(odd) == A(np.ones(3))  # noqa: E712
    assert A(np.array([0, 2], np.uint8).view(bool)) == A(np.array([False, True]))


@pytest.mark.parametrize(
    "array, scalar, equal",
    [
        (arr([U64_MAX], np.uint64), 2**64 - 1, True),
        (arr([U64_MAX], np.uint64), 1.8446744073709552e19, False),
        (arr([-1], np.int64), 2**64 - 1, False),
        (arr([2.0**64], F), 2**64, True),  # beyond 64 bits, still an exact double
        (arr([2.0**64], F), 2**64 + 1, False),
        (arr([2.0**64], F), 10**400, False),  # beyond every double
        (arr([0.1], np.float32), 0.1, True),  # a Python float meets float32 items as float32, like numpy
        (arr([0.1], np.float32), np.float64(0.1), False),
        (arr([16777216], np.float32), 16777217, False),
        (arr([1.0], F), True, True),
        (arr([0, 0], np.int32), 0.0, True),
        (arr([5], np.int8), 5.5, False),
        (arr([0, 1], np.int32), 0, False),
        (arr([3, 3], np.uint8), np.int64(3), True),
        (arr([True], bool), 1, True),
        (arr([np.nan], F), float("nan"), False),
    ],
)
def test_an_array_equals_a_scalar_when_every_item_does(array, scalar, equal):
    assert (array == scalar) is equal
    assert (array != scalar) is (not equal)


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (lambda: af.arrayFromString("ρω"), lambda: af.arrayFromUnicodeString("ρω"), True),
        (lambda: A("test"), lambda: A(np.array(["test"])), True),
        (lambda: A("test"), lambda: A("test!"), False),
        (lambda: A(np.array([b"a", b"b"])), lambda: A(np.array(["a", "b"])), True),
        (lambda: A(np.array([b"a", b"b"])), lambda: A(np.array(["b", "a"])), False),
        (lambda: A("0"), lambda: A(np.zeros(1)), False),
        # code points with no UTF-8 form: compared as code points, never equal to bytes
        (lambda: A(np.array([0x110000], np.uint32).view("U1")), lambda: A(np.array([0x4110000], np.uint32).view("U1")), False),
        (lambda: A(np.array([0x110000], np.uint32).view("U1")), lambda: A(np.array([0x110000], np.uint32).view("U1")), True),
        (lambda: A(np.array([0xD800], np.uint32).view("U1")), lambda: A(np.array([b"\xed\xa0\x80"])), False),
    ],
)
def test_text_arrays_are_equal_when_their_texts_are(left, right, equal):
    assert (left() == right()) is equal
    assert (left() != right()) is (not equal)


@pytest.mark.parametrize(
    "array, text, equal",
    [
        (lambda: A("test"), "test", True),
        (lambda: af.arrayFromUnicodeString("ρω"), "ρω", True),
        (lambda: af.arrayFromString("ρω"), "ρω", True),
        (lambda: af.arrayFromUnicodeString("ρω"), "toto", False),
        (lambda: A("test"), "tes", False),
        (lambda: A(np.zeros((2, 2), np.int32)), "toto", False),
        (lambda: A(np.zeros((2, 2), np.int32)), "0", False),
        (lambda: A(), "", False),
        (lambda: A(np.array([0xD800], np.uint32).view("U1")), "\ud800", False),
        (lambda: A(np.zeros(1)), "\ud800", False),
    ],
)
def test_an_array_equals_a_text_only_when_it_holds_that_text(array, text, equal):
    assert (array() == text) is equal
    assert (array() != text) is (not equal)


@pytest.mark.parametrize(
    "left, right, equal",
    [(A(), A(), True), (A(), A(np.zeros(0)), True), (A(), A(np.zeros(1)), False), (A(np.zeros((0, 3))), A(np.zeros(3)), False)],
)
def test_arrays_without_items_are_equal_only_to_each_other(left, right, equal):
    assert (left == right) is equal and (right == left) is equal
    assert (left != right) is (not equal)


@pytest.mark.parametrize("empty", [A(), A(np.zeros(0, np.int32))])
def test_arrays_without_items_equal_no_scalar(empty):
    assert not (empty == 0) and empty != 0


@pytest.mark.parametrize("other", [object(), [0], None, b"0"])
def test_comparison_with_other_objects_falls_back_to_identity(other):
    a = A(np.zeros(1))
    assert (a == other) is False and (a != other) is True


def test_arrays_are_not_hashable():
    with pytest.raises(TypeError, match="unhashable"):
        hash(A(np.zeros(1)))


def test_unsupported_dtypes_are_refused_in_comparison():
    with pytest.raises(TypeError, match="unsupported numpy dtype"):
        A(np.array([1j])) == A(np.array([1j]))


# --------------------------------------------------------------------------- element views


def test_an_element_is_a_zero_dimensional_view_that_writes_through():
    data = np.arange(6, dtype=np.int16).reshape(2, 3)
    a = A(data)
    element = a[4]
    assert element.isScalar() and element.dimensions() == 0 and element == 4
    element.set(40)
    element += 2
    assert data[1, 1] == 42
    assert a[-1] == 5 and a[-6] == 0


@pytest.mark.parametrize(
    "data, position, index",
    [
        (np.asfortranarray(np.zeros((2, 3))), 1, (1, 0)),  # a Fortran array counts down the columns
        (np.zeros((2, 3)), 1, (0, 1)),
        (np.zeros((4, 4))[1::2, ::-1], 5, (1, 1)),  # a view counts its own items in row order
    ],
)
def test_elements_count_in_the_arrays_own_order(data, position, index):
    A(data)[position].set(7.0)
    assert data[index] == 7.0 and np.count_nonzero(data) == 1


def test_an_element_keeps_its_parent_memory_alive():
    a = A(np.arange(3, dtype=np.uint32))
    element = a[2]
    del a
    assert element == 2


def test_an_element_of_a_read_only_array_is_read_only():
    data = np.zeros(3)
    data.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        A(data)[0].set(1.0)


@pytest.mark.parametrize("size, index", [(3, 3), (3, 100), (3, -4), (0, 0)])
def test_an_index_outside_the_array_is_refused_naming_index_and_size(size, index):
    with pytest.raises(IndexError, match=rf"^index {index} is out of range for an array of {size} items$"):
        A(np.zeros(size))[index]


def test_the_none_array_has_no_elements():
    with pytest.raises(IndexError, match="index 0 is out of range for an array of 0 items"):
        A()[0]


# --------------------------------------------------------------------------- assignment and arithmetic


@pytest.mark.parametrize(
    "dtype, value",
    [(bool, True), (np.float32, 0.5), (np.float64, 1e300), (np.int8, -128), (np.uint64, 2**64 - 1),
     (np.int64, I64_MIN), (np.float64, 3), (np.int32, False)],
)
def test_set_writes_every_item_of_any_layout(dtype, value):
    base = np.zeros((4, 6), dtype)
    view = base[::2, 1::2]  # not contiguous
    A(view).set(value)
    assert (view == value).all()
    assert np.count_nonzero(base) == (view.size if value else 0)


@pytest.mark.parametrize(
    "dtype, value, error, match",
    [
        (np.int32, 1.5, TypeError, "cannot use float 1.5 with an Array of int32: expected an int"),
        (np.int32, 2.0, TypeError, "expected an int"),
        (np.uint8, 256, OverflowError, "256 is out of range for an Array of uint8"),
        (np.uint8, -1, OverflowError, "-1 is out of range for an Array of uint8"),
        (np.int64, 2**63, OverflowError, "out of range for an Array of int64"),
        (np.float32, 1e39, OverflowError, "out of range for an Array of float"),
        (bool, 1, TypeError, "cannot use int 1 with an Array of bool: expected a bool"),
        (np.float64, "1", TypeError, "set takes a scalar, not str"),
    ],
)
def test_set_refuses_a_scalar_that_is_not_a_value_of_the_element_type(dtype, value, error, match):
    data = np.zeros(3, dtype)
    with pytest.raises(error, match=match):
        A(data).set(value)
    assert np.count_nonzero(data) == 0


@pytest.mark.parametrize("operation", [lambda a: a.set(1), lambda a: a.__iadd__(1), lambda a: a.__imul__(2.0)])
def test_scalars_are_refused_by_text_arrays_with_the_core_message(operation):
    with pytest.raises(TypeError, match="^cannot assign a scalar to an array containing a string$"):
        operation(A("text"))


def test_text_arrays_take_no_array_arithmetic():
    with pytest.raises(TypeError, match=r"operator\+=: arithmetic is not defined for an array containing a string"):
        a = A("text")
        a += A("text")


def iadd(a, b):
    a += b


def isub(a, b):
    a -= b


def imul(a, b):
    a *= b


def idiv(a, b):
    a /= b


@pytest.mark.parametrize("operation", [iadd, isub, imul, idiv])
def test_bool_arrays_take_no_arithmetic(operation):
    data = np.array([True, False])
    for operand in (True, 1, A(np.array([True, True]))):
        with pytest.raises(TypeError, match="arithmetic is not defined for an array of bool"):
            operation(A(data), operand)
    assert data.tolist() == [True, False]


@pytest.mark.parametrize("operation, symbol", [(iadd, "+"), (isub, "-"), (imul, "*"), (idiv, "/")])
def test_arrays_of_different_sizes_are_refused_naming_both_sizes(operation, symbol):
    with pytest.raises(ValueError, match=rf"operator\{symbol}=: the arrays differ in size: 4 items against 3$"):
        operation(A(np.ones(4)), A(np.ones(3)))


def test_a_read_only_array_is_refused_and_left_unchanged():
    data = np.ones(3)
    data.flags.writeable = False
    for operation in (lambda a: a.set(2.0), lambda a: iadd(a, 1.0), lambda a: iadd(a, A(np.ones(3)))):
        with pytest.raises(ValueError, match="cannot modify the items of a read-only numpy array"):
            operation(A(data))
    assert data.tolist() == [1.0, 1.0, 1.0]


def test_in_place_operators_keep_the_object_and_take_numpy_arrays():
    data = np.arange(4.0)
    a = A(data)
    same = a
    a += np.ones(4)
    a *= A(np.full((2, 2), 2.0))
    assert a is same and data.tolist() == [2.0, 4.0, 6.0, 8.0]


def test_unsupported_operands_are_left_to_python():
    a = A(np.ones(2))
    with pytest.raises(TypeError, match="unsupported operand"):
        a += "1"


def reference(target, operand, op):
    """numpy's in-place result for operands that numpy and the core treat alike."""
    expected = target.copy()
    getattr(np, op)(expected, np.asarray(operand).astype(target.dtype).reshape(expected.shape), out=expected,
                    casting="unsafe")
    return expected


@pytest.mark.parametrize(
    "target, operand, op",
    [
        (np.array([250, 5], np.uint8), np.array([10, -10], np.int64), "add"),  # wraps
        (np.array([300, -300], np.int16), np.array([300, 300], np.int16), "multiply"),  # wraps
        (np.array([65535], np.uint16), np.array([65535], np.uint16), "multiply"),  # no signed overflow inside
        (np.arange(12.0).reshape(3, 4)[:, ::2], np.arange(6, dtype=np.int8), "subtract"),
        (np.asfortranarray(np.arange(6.0).reshape(2, 3)), np.arange(6.0).reshape(3, 2), "add"),
        (np.arange(6.0).reshape(2, 3), np.asfortranarray(np.ones((2, 3))) * [1, 2, 3], "true_divide"),
        (np.array([I64_MIN, 7], np.int64), np.array([1, 2**63 + 5], np.uint64), "subtract"),
        (np.ones(3, np.float32), np.array([True, False, True]), "add"),
    ],
)
def test_array_arithmetic_pairs_items_in_logical_order_and_converts_to_the_target_type(target, operand, op):
    expected = reference(target, operand, op)
    a = A(target)
    {"add": iadd, "subtract": isub, "multiply": imul, "true_divide": idiv}[op](a, A(np.asarray(operand)))
    np.testing.assert_array_equal(target, expected)


NUMERIC = [np.float32, np.float64, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]
NUMPY_OPS = {iadd: np.add, isub: np.subtract, imul: np.multiply}


# Runs are combined a cache line (two vectors of 32 bytes) at a time, then one vector, then item by
# item. 37 items: whole vectors and a tail for every width; 125: for every width, whole cache lines,
# one vector more and a tail.
@pytest.mark.parametrize("length", [37, 125])
@pytest.mark.parametrize("dtype", NUMERIC)
@pytest.mark.parametrize("operation", [iadd, isub, imul, idiv])
def test_every_item_of_a_run_is_combined_like_numpy_does(dtype, operation, length):
    rng = np.random.default_rng(7)
    target = rng.integers(1, 100, length).astype(dtype)
    operand = rng.integers(1, 100, length).astype(dtype)
    if operation is idiv:
        ufunc = np.floor_divide if np.dtype(dtype).kind in "iu" else np.true_divide  # alike for positives
    else:
        ufunc = NUMPY_OPS[operation]
    expected = ufunc(ufunc(target, operand), dtype(3)).astype(dtype)
    a = A(target)
    operation(a, A(operand))
    operation(a, 3)
    np.testing.assert_array_equal(target, expected)


@pytest.mark.parametrize(
    "make_operand",
    [lambda t: t[::-1], lambda t: t, lambda t: t.reshape(2, 4).T, lambda t: t.view(np.int64)[::-1]],
)
def test_an_operand_sharing_the_targets_memory_is_read_before_it_is_overwritten(make_operand):
    target = np.arange(8.0)
    operand = make_operand(target)
    expected = target + np.asarray(operand).reshape(-1).astype(np.float64)
    a = A(target)
    a += A(operand)
    np.testing.assert_array_equal(target, expected)


def test_integer_arithmetic_follows_cpp_division_and_wraps():
    data = np.array([-7, 7, np.iinfo(np.int32).min], np.int32)
    a = A(data)
    a /= A(np.array([2, -2, -1], np.int32))
    assert data.tolist() == [-3, -3, np.iinfo(np.int32).min]  # toward zero; MIN / -1 wraps to MIN
    a /= -1
    assert data.tolist() == [3, 3, np.iinfo(np.int32).min]


def truncated_quotient(a, b, dtype):
    """a / b truncated toward zero, wrapped into dtype (so MIN / -1 is MIN)."""
    q = abs(a) // abs(b) * (-1 if (a < 0) != (b < 0) else 1)
    bits = np.iinfo(dtype).bits
    q %= 2**bits
    return q - 2**bits if np.iinfo(dtype).min < 0 and q >= 2 ** (bits - 1) else q


@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64])
def test_integer_division_by_a_scalar_is_exact_for_every_dividend(dtype):
    info = np.iinfo(dtype)
    rng = np.random.default_rng(3)
    dividends = [info.min, info.min + 1, -7, -1, 0, 1, 2, 7, info.max // 2, info.max // 2 + 1, info.max - 1, info.max]
    dividends = [int(v) for v in dividends if info.min <= v <= info.max]
    dividends += [int(v) for v in rng.integers(info.min, info.max, 200, dtype=dtype, endpoint=True)]
    if info.bits == 8:
        dividends += list(range(info.min, info.max + 1))  # every one, in a run long enough for the table
    divisors = {1, 2, 3, 7, 10, info.max, info.max - 1, info.max // 2 + 1, info.min, -1, -2, -3, -7}
    divisors = sorted(int(d) for d in divisors if d != 0 and info.min <= d <= info.max)
    expected_items = {divisor: [truncated_quotient(v, divisor, dtype) for v in dividends] for divisor in divisors}
    for divisor, expected in expected_items.items():
        dense = np.array(dividends, dtype)
        a = A(dense)
        a /= divisor
        assert dense.tolist() == expected, divisor
        interleaved = np.repeat(np.array(dividends, dtype), 2)
        a = A(interleaved[::2])  # items two apart
        a /= divisor
        assert interleaved[::2].tolist() == expected and interleaved[1::2].tolist() == dividends, divisor


@pytest.mark.parametrize(
    "divisor",
    [
        0,
        lambda: A(np.array([1, 2, 0], np.int32)),  # the zero comes last: nothing may be written before
        lambda: A(np.array([1, 0, 2], np.uint8)),  # another integer type
        lambda: A(np.array([1, 2, 0], np.int32)[::-1]),
    ],
)
def test_integer_division_by_zero_is_refused_and_leaves_the_array_unchanged(divisor):
    data = np.array([10, 20, 30], np.int32)
    a = A(data)
    with pytest.raises(ValueError, match="division"):
        a /= divisor() if callable(divisor) else divisor
    assert data.tolist() == [10, 20, 30]


def test_floating_division_by_zero_follows_ieee():
    data = np.array([1.0, -1.0, 0.0])
    a = A(data)
    a /= 0.0
    assert data[0] == np.inf and data[1] == -np.inf and np.isnan(data[2])
