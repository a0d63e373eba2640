// Comparison, element access, scalar assignment and in-place arithmetic of core.Array, added to the
// type that bindArray made.
//
// Python scalars meet an Array in two ways:
// - Comparison is exact, as Python compares int and float: 2**63 equals no int64 item, 0.1 equals
//   no float64 item but 0.1. The one exception follows numpy: a Python float compared with a
//   float32 array is first rounded to float32, so a == 0.1 holds for the item 0.1f.
// - set() and the in-place operators (and arrayfactory.full) convert the scalar to the array's
//   element type by the rule of scalar_conversion.h, and refuse what does not fit: a float into an
//   integer array, an int that is out of range, anything but a bool into a bool array.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "array.h"
#include "element_types.h"
#include "scalar_conversion.h"

namespace py = pybind11;
using namespace core;

namespace {

const char* kTypeHint = "expected a bool, int or float scalar";

std::string typeName(const py::handle& value) { return py::str(py::type::of(value).attr("__name__")).cast<std::string>(); }

std::string reprOf(const py::handle& value) { return py::repr(value).cast<std::string>(); }

py::object numpyAttr(const char* name) { return py::module_::import("numpy").attr(name); }

bool isBoolScalar(const py::handle& value) {
    return PyBool_Check(value.ptr()) || py::isinstance(value, numpyAttr("bool_"));
}

bool isIntScalar(const py::handle& value) { return !isBoolScalar(value) && PyIndex_Check(value.ptr()); }

bool isFloatScalar(const py::handle& value) {
    return PyFloat_Check(value.ptr()) || py::isinstance(value, numpyAttr("floating"));
}

// Calls f(TypeTag<T>{}) for the element type of a numeric array.
template <typename F> decltype(auto) withElementType(const Array& array, F&& f) {
#define BEHAVIOUR_TRY_TYPE(T) \
    if (array.hasDataOfType<T>()) return f(TypeTag<T>{});
    CORE_FOR_EACH_ELEMENT_TYPE(BEHAVIOUR_TRY_TYPE)
#undef BEHAVIOUR_TRY_TYPE
    throw py::type_error("the Array holds items of dtype " +
                         py::str(static_cast<py::handle>(array.pyArray().dtype())).cast<std::string>() +
                         ", which has no arithmetic here");
}

// numpy's name of the element type T, for messages about a dtype.
template <typename T> const char* numpyName() {
    if constexpr (std::is_same_v<T, float>) return "float32";
    else if constexpr (std::is_same_v<T, double>) return "float64";
    else return typeWord<T>();
}

[[noreturn]] void raiseOverflow(const std::string& message) {
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    throw py::error_already_set();
}

// ------------------------------------------------------------------ comparison

// The Python int as an int64, a uint64, or (beyond both) nothing.
struct IntValue {
    enum Kind { Signed, Unsigned, Huge } kind;
    int64_t s = 0;
    uint64_t u = 0;
};

IntValue intValueOf(const py::handle& value) {
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long s = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (s == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow == 0) return {IntValue::Signed, s, 0};
    if (overflow > 0) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(number.ptr());
        if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return {IntValue::Unsigned, 0, u};
        PyErr_Clear();
    }
    return {IntValue::Huge};
}

bool arrayEqualsInt(const Array& array, const py::handle& value) {
    const IntValue v = intValueOf(value);
    if (v.kind == IntValue::Signed) return array == v.s;
    if (v.kind == IntValue::Unsigned) return array == v.u;
    // Beyond 64 bits only a floating item can match, and only when the int is a double exactly.
    const double d = PyLong_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();  // beyond every double
        return false;
    }
    const py::float_ asFloat(d);
    const int same = PyObject_RichCompareBool(asFloat.ptr(), value.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    return same == 1 && array == d;
}

bool arrayEqualsFloat(const Array& array, const py::handle& value) {
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // A Python float is rounded to float32 against a float32 array, as numpy does.
    if (PyFloat_CheckExact(value.ptr()) && array.hasDataOfType<float>() &&
        !(std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())))
        return array == static_cast<float>(d);
    return array == d;
}

// `array == other` for what Python may put on the right; NotImplemented for anything else.
py::object equals(const Array& array, const py::object& other) {
    if (py::isinstance<Array>(other)) return py::bool_(array == other.cast<const Array&>());
    if (py::isinstance<py::str>(other)) {
        py::ssize_t length = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(other.ptr(), &length);
        if (!utf8) {
            // A lone surrogate has no UTF-8 form, and no item of an Array compares to it.
            PyErr_Clear();
            return py::bool_(false);
        }
        return py::bool_(array == std::string(utf8, static_cast<size_t>(length)));
    }
    if (py::isinstance<py::array>(other)) return py::bool_(array == Array(py::reinterpret_borrow<py::array>(other)));
    if (isBoolScalar(other)) return py::bool_(array == static_cast<bool>(PyObject_IsTrue(other.ptr()) == 1));
    if (isIntScalar(other)) return py::bool_(arrayEqualsInt(array, other));
    if (isFloatScalar(other)) return py::bool_(arrayEqualsFloat(array, other));
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

py::object notEquals(const Array& array, const py::object& other) {
    py::object same = equals(array, other);
    if (same.is(py::handle(Py_NotImplemented))) return same;
    return py::bool_(!same.cast<bool>());
}

// ------------------------------------------------------------------ scalars for assignment

bool isScalar(const py::handle& value) { return isBoolScalar(value) || isIntScalar(value) || isFloatScalar(value); }

}  // namespace

template <typename T> T scalarAs(const py::handle& value) {
    const std::string target = std::string("an Array of ") + numpyName<T>();
    if (isBoolScalar(value)) return static_cast<T>(PyObject_IsTrue(value.ptr()) == 1);
    if constexpr (std::is_same_v<T, bool>) {
        throw py::type_error("cannot use " + typeName(value) + " " + reprOf(value) + " with " + target +
                             ": expected a bool");
    } else if constexpr (std::is_integral_v<T>) {
        if (isFloatScalar(value))
            throw py::type_error("cannot use float " + reprOf(value) + " with " + target + ": expected an int");
        if (!isIntScalar(value))
            throw py::type_error("cannot use " + typeName(value) + " with " + target + ": " + kTypeHint);
        const IntValue v = intValueOf(value);
        const bool fits = v.kind == IntValue::Signed
                              ? (v.s >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                                 (v.s < 0 || static_cast<uint64_t>(v.s) <= static_cast<uint64_t>(std::numeric_limits<T>::max())))
                              : (v.kind == IntValue::Unsigned && v.u <= static_cast<uint64_t>(std::numeric_limits<T>::max()));
        if (!fits) raiseOverflow("Python integer " + reprOf(value) + " is out of range for " + target);
        return v.kind == IntValue::Signed ? static_cast<T>(v.s) : static_cast<T>(v.u);
    } else {
        if (!isIntScalar(value) && !isFloatScalar(value))
            throw py::type_error("cannot use " + typeName(value) + " with " + target + ": " + kTypeHint);
        const py::float_ number = py::reinterpret_steal<py::float_>(PyNumber_Float(value.ptr()));
        if (!number) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
            PyErr_Clear();  // an int beyond every double
            raiseOverflow("Python integer " + reprOf(value) + " is out of range for " + target);
        }
        const double d = number.cast<double>();
        if constexpr (std::is_same_v<T, float>) {
            if (std::isfinite(d) && std::isinf(static_cast<float>(d)))
                raiseOverflow("value " + reprOf(value) + " is out of range for " + target);
        }
        return static_cast<T>(d);
    }
}
#define BEHAVIOUR_SCALAR_AS(T) template T scalarAs<T>(const py::handle&);
CORE_FOR_EACH_ELEMENT_TYPE(BEHAVIOUR_SCALAR_AS)
#undef BEHAVIOUR_SCALAR_AS

namespace {

void requireItems(const Array& array, const char* what) {
    if (!array.pyArray()) throw py::type_error(std::string("cannot ") + what + " the None Array: it holds no items");
}

// Runs op(array, scalar) with the scalar converted to the array's element type. A text array goes
// to the core with an int64, which refuses any scalar with its own message.
template <typename Op> void withScalar(Array& array, const py::handle& value, const char* what, Op&& op) {
    requireItems(array, what);
    if (array.hasString()) {
        op(array, int64_t{0});
        return;
    }
    withElementType(array, [&](auto tag) {
        using T = typename decltype(tag)::type;
        op(array, scalarAs<T>(value));
    });
}

// The in-place operators: an Array, a numpy array or a scalar on the right; NotImplemented for
// anything else, so Python reports the unsupported operand.
template <typename ScalarOp, typename ArrayOp>
py::object inPlace(const py::object& self, const py::object& other, const char* what, ScalarOp&& scalarOp,
                   ArrayOp&& arrayOp) {
    Array& array = self.cast<Array&>();
    if (py::isinstance<Array>(other)) {
        arrayOp(array, other.cast<const Array&>());
    } else if (py::isinstance<py::array>(other)) {
        arrayOp(array, Array(py::reinterpret_borrow<py::array>(other)));
    } else if (isScalar(other)) {
        // A bool array takes no arithmetic at all: let the core say so, whatever the scalar.
        if (array.hasDataOfType<bool>()) scalarOp(array, false);
        else withScalar(array, other, what, scalarOp);
    } else {
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    return self;
}

}  // namespace

void bindArrayBehaviour(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Array>>(m.attr("Array"));

    cls.def("__eq__", &equals, py::is_operator(), py::arg("other"),
            "a == other is one bool for the whole array, the core's comparison (not numpy's item by item): True "
            "when the items are equal by value in logical order (across shape, memory order and dtype), when a "
            "scalar equals every item, or when a text array holds that text. For numpy's element-wise result, "
            "compare a.numpy() (or numpy.asarray(a)).");
    cls.def("__ne__", &notEquals, py::is_operator(), py::arg("other"),
            "The negation of ==: one bool for the whole array (a.numpy() != other compares item by item).");
    // Arrays are mutable and compare by value: they are not hashable.
    cls.attr("__hash__") = py::none();

    cls.def(
        "__getitem__",
        [](Array& array, py::ssize_t index) {
            const auto size = static_cast<py::ssize_t>(array.size());
            if (index < 0 && index + size >= 0) index += size;
            if (index < 0)
                throw py::index_error("index " + std::to_string(index) + " is out of range for an array of " +
                                      std::to_string(size) + " items");
            return array[static_cast<size_t>(index)];
        },
        py::arg("index"),
        "Item `index` (counted in the array's own order, negative from the end) as a zero-dimensional "
        "Array viewing the parent's memory: writing to it writes to the parent. The order is getFlatIndex's: "
        "column-major for an array that is Fortran- but not C-contiguous, row-major otherwise. An index out of "
        "range raises IndexError.");

    cls.def(
        "set",
        [](Array& array, const py::object& value) {
            if (!isScalar(value))
                throw py::type_error("set takes a scalar, not " + typeName(value) + ": " + kTypeHint);
            withScalar(array, value, "set", [](Array& a, auto scalar) { a = scalar; });
        },
        py::arg("value"), "Sets every item to the scalar, converted to the array's element type.");

    cls.def(
        "__iadd__",
        [](const py::object& self, const py::object& other) {
            return inPlace(
                self, other, "add to", [](Array& a, auto s) { a += s; }, [](Array& a, const Array& b) { a += b; });
        },
        py::is_operator(),
        "a += other, in place, item by item in logical order: other is a core.Array or numpy array of the "
        "same size (any shape and numeric dtype; a different size raises ValueError) or a scalar converted to "
        "the array's element type (a float for an integer array raises TypeError, an int out of range "
        "OverflowError). Arrays of bool or text raise TypeError, a read-only numpy array ValueError.");
    cls.def(
        "__isub__",
        [](const py::object& self, const py::object& other) {
            return inPlace(
                self, other, "subtract from", [](Array& a, auto s) { a -= s; }, [](Array& a, const Array& b) { a -= b; });
        },
        py::is_operator(),
        "a -= other, in place, item by item in logical order: other is a core.Array or numpy array of the "
        "same size (any shape and numeric dtype; a different size raises ValueError) or a scalar converted to "
        "the array's element type (a float for an integer array raises TypeError, an int out of range "
        "OverflowError). Arrays of bool or text raise TypeError, a read-only numpy array ValueError.");
    cls.def(
        "__imul__",
        [](const py::object& self, const py::object& other) {
            return inPlace(
                self, other, "multiply", [](Array& a, auto s) { a *= s; }, [](Array& a, const Array& b) { a *= b; });
        },
        py::is_operator(),
        "a *= other, in place, item by item in logical order: other is a core.Array or numpy array of the "
        "same size (any shape and numeric dtype; a different size raises ValueError) or a scalar converted to "
        "the array's element type (a float for an integer array raises TypeError, an int out of range "
        "OverflowError). Arrays of bool or text raise TypeError, a read-only numpy array ValueError.");
    cls.def(
        "__itruediv__",
        [](const py::object& self, const py::object& other) {
            return inPlace(
                self, other, "divide", [](Array& a, auto s) { a /= s; }, [](Array& a, const Array& b) { a /= b; });
        },
        py::is_operator(),
        "a /= other, in place, item by item in logical order: other is a core.Array or numpy array of the "
        "same size (any shape and numeric dtype; a different size raises ValueError) or a scalar converted to "
        "the array's element type (a float for an integer array raises TypeError, an int out of range "
        "OverflowError). Arrays of bool or text raise TypeError, a read-only numpy array ValueError. "
        "An integer array divides as C++ does (truncating toward zero); a zero divisor raises ValueError.");
}
