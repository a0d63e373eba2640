// The Python type core.Array and the submodule core.arrayfactory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "array.h"
#include "arrayfactory.h"
#include "element_dispatch.h"
#include "element_types.h"
#include "text.h"
#include "scalar_conversion.h"
#include "typed_arguments.h"

namespace py = pybind11;
using namespace core;
using namespace py::literals;

namespace {

// Calls f(TypeTag<T>{}) for the element type that the dtype argument (anything numpy.dtype accepts)
// names.
template <typename F>
Array withElementType(const py::object& dtypeArgument, F&& f) {
    // from_args reads the argument as numpy.dtype() would, so "f4", numpy.float32 and a dtype
    // object all arrive here alike, and an argument numpy cannot read raises numpy's own error
    // before f is called. The result is an Array whatever T is, so f has to return one for each
    // element type.
    return element_dispatch::dispatchElementType(py::dtype::from_args(dtypeArgument), std::forward<F>(f));
}

// Print strings are UTF-8 but a byte-string array may hold any bytes: those show as U+FFFD.
py::str decodedLeniently(const std::string& text) {
    // The length is passed on, so a NUL inside the text does not end it.
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (!decoded) throw py::error_already_set();
    // The decoder returned a new reference; stealing it hands over that one count, where borrowing
    // would add a second and leak the str.
    return py::reinterpret_steal<py::str>(decoded);
}

// For members that have no answer for the None array. Those that do have one (numpy, __str__,
// __repr__, the copies) test pyArray() themselves and return it.
void requireNotNone(const Array& array) {
    if (!array.pyArray()) throw py::value_error("the Array is None: it holds no numpy array");
}

// A subclass of numpy.ndarray named core.Array, made once: numpy's repr of a view of this type is
// numpy's repr of the array with this name in place of "array", lines and options as numpy sets them.
py::handle reprType() {
    // The lambda runs on the first call only. If it throws, say because numpy cannot be imported,
    // the static stays unset and the next call tries again.
    static py::handle type = [] {
        // type() would otherwise take __module__ from whatever Python frame is running, and
        // without the empty __slots__ each view would carry a __dict__.
        py::dict namespace_;
        namespace_["__module__"] = "core";
        namespace_["__slots__"] = py::tuple();
        namespace_["__doc__"] = "numpy.ndarray seen as core.Array, for repr only.";
        const py::object ndarray = py::module_::import("numpy").attr("ndarray");
        // The call type(name, bases, namespace), which is what a class statement does. The dot is
        // part of __name__ itself, because that is the name numpy's repr prints.
        py::object made = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
            "core.Array", py::make_tuple(ndarray), namespace_);
        // A handle owns nothing: without release() the type would lose this reference when the
        // lambda returns, and the static would be left dangling.
        return made.release();  // kept for the process's life
    }();
    return type;
}

// What numpy raises for len() and iteration of an array without a first axis.
void requireFirstAxis(const Array& array, const char* what) {
    // This test has to come first: the None array also reports 0 dimensions and would otherwise be
    // described as 0-d.
    if (!array.pyArray()) throw py::type_error(std::string(what) + " of the None core.Array");
    if (array.dimensions() == 0) throw py::type_error(std::string(what) + " of a 0-d core.Array");
}

}  // namespace

// Must run before bindArrayBehaviour, which looks up m.attr("Array") and adds comparison, indexing
// and the in-place operators to the class registered here.
void bindArray(py::module_& m) {
    py::class_<Array> cls(m, "Array",
                          "A typed n-dimensional array that wraps a numpy array without copying it; "
                          "Array() is the None array, Array(str) a one-item byte-string array.");
    cls.def(py::init<>(), "The None array: it holds no numpy array (isNone() is True, numpy() is None).");
    // Takes any object, so that the choice between str and ndarray, and the message for everything
    // else, are made here and not by pybind11's overload matching.
    cls.def(py::init([](const py::object& data) {
                if (py::isinstance<py::str>(data)) return Array(data.cast<Text>().bytes);
                // Lists and other sequences are refused rather than converted: a conversion would
                // make a new array, and writes through the Array would not reach the caller's
                // data.
                if (!py::isinstance<py::array>(data))
                    throw py::type_error("core.Array wraps a numpy.ndarray (without copying) or a str, not " +
                                         py::str(static_cast<py::handle>(py::type::of(data))).cast<std::string>() +
                                         "; convert it with numpy.asarray first");
                // Takes one more reference to the caller's ndarray, with no conversion on the way.
                return Array(py::reinterpret_borrow<py::array>(data));
            }),
            "data"_a,
            "Wrap a numpy.ndarray without copying it (the Array sees and makes changes to its items), or make a "
            "one-item byte-string array from a str. Anything else raises TypeError. Any dtype is wrapped, but "
            "printing, comparing and arithmetic raise TypeError for items other than bool, float32, float64, "
            "8- to 64-bit integers and text.");

    // Not the same test as numpy() being None: an array of shape (0, 3) has isNone() True, yet
    // numpy() still returns it. The lambdas below therefore test pyArray() and not isNone().
    cls.def("isNone", &Array::isNone, "True for the None array and for an array of zero items.");
    cls.def("isScalar", &Array::isScalar,
            "True for one number: zero dimensions, or one dimension of extent 1. False for text and for None.");
    cls.def("hasString", &Array::hasString, "True when the items are text (numpy dtype kind 'S' or 'U').");
    // A bare std::string would be decoded by pybind11 as strict UTF-8 and raise on other bytes;
    // returning a Text leaves the conversion to that type.
    cls.def("extractString", [](const Array& a) { return Text{a.extractString()}; },
            "The text items in logical (row-major) order, joined; a unicode array's code points as UTF-8. Trailing "
            "NULs of an item are dropped, as numpy drops them. Raises ValueError for the None array and TypeError "
            "for an array of numbers.");
    cls.def("isContiguous", &Array::isContiguous, "True when the items fill one block of memory in C or Fortran order.");
    cls.def("isContiguousInStyleC", &Array::isContiguousInStyleC,
            "True when the items fill one block in row-major (C) order; False for the None array.");
    cls.def("isContiguousInStyleFortran", &Array::isContiguousInStyleFortran,
            "True when the items fill one block in column-major (Fortran) order; False for the None array.");
    // For shape (2, 3), the indices (1, 0) give 1*3 + 0 = 3 in row-major order and 1 + 0*2 = 1 in
    // column-major order.
    cls.def(
        "getFlatIndex", [](const Array& a, const SequenceOf<size_t>& indices) { return a.getFlatIndex(indices.items); },
        "indices"_a,
            "The position of the item at these indices (one per dimension) in the array's own order: column-major "
            "for an array that is Fortran- but not C-contiguous, row-major otherwise. A[i] counts items in the "
            "same order. A wrong number of indices or an index out of its extent raises IndexError.");
    // The text may hold bytes that are not UTF-8, on which pybind11's own std::string conversion
    // would raise, so it goes through decodedLeniently.
    cls.def(
        "getPrintString", [](const Array& a, size_t limit) { return decodedLeniently(a.getPrintString(limit)); },
        "limit"_a = 80,
        "The items as numpy prints them ('None' for the None array, the text itself for a text array). Past "
        "limit characters the middle is cut: a text keeps its head and tail around '...', numbers are "
        "summarised as numpy summarises long arrays.");
    cls.def("print", &Array::print, "limit"_a = 80,
            "Print getPrintString(limit) through Python's print, without a line end.");
    cls.def("dimensions", &Array::dimensions, "The number of dimensions (0 for a zero-dimensional array and for None).");
    // numpy's attributes are attributes here too, answering as numpy does for the wrapped array.
    cls.def_property_readonly("ndim", &Array::dimensions,
                              "The number of dimensions, as numpy's ndim (0 for the None array).");
    cls.def_property_readonly("size", &Array::size, "The number of items, as numpy's size (0 for the None array).");
    // A tuple and not a list, because in Python a list never equals a tuple and a.shape ==
    // a.numpy().shape would then be False.
    cls.def_property_readonly(
        "shape", [](const Array& a) { return intTuple(a.shape()); },
        "The extent of each dimension, as numpy's shape (() for the None array).");
    // A float64 array of shape (2, 3) in C order has strides (24, 8); reversing its first axis
    // makes them (-24, 8).
    cls.def_property_readonly(
        "strides", [](const Array& a) { return intTuple(a.strides()); },
        "The step in bytes between neighbours along each dimension, as numpy's strides (negative for a reversed "
        "view; () for the None array).");
    cls.def_property_readonly(
        "dtype",
        [](const Array& a) {
            requireNotNone(a);
            return a.pyArray().dtype();
        },
        "The numpy dtype of the items. The None array raises ValueError.");
    cls.def(
        "__len__",
        [](const Array& a) {
            // Ensures that shape() has a first entry to read.
            requireFirstAxis(a, "len()");
            return a.shape()[0];
        },
        "The extent of the first axis, as numpy's len(); a 0-d or None array raises TypeError.");
    // Without __iter__ Python would fall back on __getitem__ with 0, 1, 2, ... and a (2, 3) array
    // would yield six single items instead of two rows.
    cls.def(
        "__iter__",
        [](const Array& a) {
            requireFirstAxis(a, "iteration");
            // The items are what numpy yields, rows or numpy scalars, not core.Arrays. The
            // iterator keeps the ndarray alive by itself, even if the Array goes away first.
            return py::reinterpret_steal<py::typing::Iterator<py::object>>(PyObject_GetIter(a.pyArray().ptr()));
        },
        "Iterates as numpy iterates the wrapped array: along the first axis, so that list(a) == list(a.numpy()) "
        "(a[i] itself is the core's item i in the array's own order, as getFlatIndex counts).");
    // Needed because the class has __len__: Python would otherwise use the length as the truth
    // value, so an empty array would be false and `if a:` would raise TypeError for a 0-d or None
    // array.
    cls.def("__bool__", [](const Array&) { return true; },
            "Always True, as for any object: compare with == (whole arrays) or use a.numpy() for numpy's truth.");
    cls.def(
        "__copy__",
        [](const Array& a) {
            if (!a.pyArray()) return Array();
            // numpy's copy keeps the memory layout as closely as it can, so a Fortran-ordered
            // array stays so and a[i] counts in the same order in the copy.
            return Array(py::reinterpret_borrow<py::array>(py::module_::import("copy").attr("copy")(a.pyArray())));
        },
        "copy.copy(a): a new Array over a copy of the numpy array, as copy.copy of a numpy array copies it.");
    cls.def(
        "__deepcopy__",
        [](const Array& a, const py::typing::Dict<py::int_, py::object>& memo) {
            if (!a.pyArray()) return Array();
            // Handing on memo lets copy record the ndarray too: two Arrays over the same ndarray,
            // deep-copied together in one list, share a single new ndarray afterwards.
            return Array(
                py::reinterpret_borrow<py::array>(py::module_::import("copy").attr("deepcopy")(a.pyArray(), memo)));
        },
        "memo"_a, "copy.deepcopy(a): a new Array over a copy of the numpy array.");
    cls.def(
        "numpy",
        [](const Array& a) -> std::optional<py::array> {
            // An empty optional becomes Python's None. An array of zero items is still returned as
            // itself.
            if (!a.pyArray()) return std::nullopt;
            return a.pyArray();
        },
        "The wrapped numpy array itself (no copy), or None for the None array.");
    // numpy.asarray(a) gives the wrapped array itself; a dtype or copy request goes to numpy.
    cls.def(
        "__array__",
        [](const Array& a, const py::object& dtype, const py::object& copy) -> py::array {
            requireNotNone(a);
            // With neither request the same Python object goes back, so numpy.asarray(a) is
            // a.numpy() and both see each other's writes.
            if (dtype.is_none() && copy.is_none()) return a.pyArray();
            return py::module_::import("numpy").attr("asarray")(a.pyArray(), "dtype"_a = dtype, "copy"_a = copy);
        },
        "dtype"_a = py::none(), "copy"_a = py::none(),
        "numpy.asarray(a) gives the wrapped array itself; a dtype or copy request goes to numpy. The None array "
        "raises ValueError.");
    cls.def(
        "__str__",
        [](const Array& a) -> py::str {
            if (!a.pyArray()) return py::str("None");
            return py::str(static_cast<py::handle>(a.pyArray()));
        },
        "What str() of the numpy array gives, e.g. '[0.  0.5 1. ]'; 'None' for the None array. "
        "getPrintString() gives the core's own text.");
    cls.def(
        "__repr__",
        [](const Array& a) -> py::str {
            if (!a.pyArray()) return py::str("core.Array(None)");
            // The view shares the items and changes only the type. Letting numpy print the name
            // also keeps the rows aligned: continuation lines are indented by the 11 characters of
            // "core.Array(", not the 6 of "array(".
            return py::repr(a.pyArray().attr("view")(reprType()));
        },
        "What repr() of the numpy array gives, named core.Array: core.Array([0. , 0.5, 1. ]); core.Array(None) "
        "for the None array.");

    auto factory = m.def_submodule("arrayfactory", "Factories that make new Arrays");
    // The pattern of the factories with a dtype: withElementType turns the run-time dtype into a
    // tag, and decltype(tag)::type is the C++ type to instantiate. The default "float64" takes the
    // same path. A longer string for order is refused by pybind11 before the lambda runs, as a
    // char takes one character.
    factory.def(
        "zeros",
        [](const SequenceOf<size_t>& shape, const py::object& dtype, char order) {
            return withElementType(dtype, [&](auto tag) { return arrayfactory::zeros<typename decltype(tag)::type>(shape.items, order); });
        },
        "shape"_a, "dtype"_a = "float64", "order"_a = 'C',
        "A new zero-filled array of this shape, dtype (anything numpy.dtype accepts) and order ('C' row-major, "
        "'F' column-major). Another order raises ValueError, a dtype the Array cannot hold TypeError.");
    factory.def(
        "ones",
        [](const SequenceOf<size_t>& shape, const py::object& dtype, char order) {
            return withElementType(dtype, [&](auto tag) { return arrayfactory::ones<typename decltype(tag)::type>(shape.items, order); });
        },
        "shape"_a, "dtype"_a = "float64", "order"_a = 'C',
        "A new one-filled array of this shape, dtype (anything numpy.dtype accepts) and order ('C' row-major, "
        "'F' column-major). Another order raises ValueError, a dtype the Array cannot hold TypeError.");
    // Items hold whatever the memory held, so write each one before reading it.
    factory.def(
        "empty",
        [](const SequenceOf<size_t>& shape, const py::object& dtype, char order) {
            return withElementType(dtype, [&](auto tag) { return arrayfactory::empty<typename decltype(tag)::type>(shape.items, order); });
        },
        "shape"_a, "dtype"_a = "float64", "order"_a = 'C',
        "A new uninitialised array of this shape, dtype (anything numpy.dtype accepts) and order ('C' row-major, "
        "'F' column-major). Another order raises ValueError, a dtype the Array cannot hold TypeError.");
    factory.def(
        "full",
        [](const SequenceOf<size_t>& shape, const py::object& fill, const py::object& dtype, char order) {
            return withElementType(dtype, [&](auto tag) {
                using T = typename decltype(tag)::type;
                // The fill is converted before the factory is called, so a refused value makes no
                // array. For uint8, 300 exceeds 255 and raises OverflowError; for int32, 1.0
                // raises TypeError although it is whole; True becomes 1 in any numeric dtype.
                return arrayfactory::full<T>(shape.items, scalarAs<T>(fill), order);
            });
        },
        "shape"_a, "fill"_a, "dtype"_a = "float64", "order"_a = 'C',
        "A new array of this shape, dtype and order with every item fill, converted to the dtype by the rule of set(): "
        "a float into an integer or bool array, or an int into a bool array, raises TypeError; a value out of the "
        "dtype's range raises OverflowError naming the value and the dtype. Order and dtype as for zeros.");
    factory.def(
        "uniformFromStep",
        [](double start, double stop, double step, const py::object& dtype) {
            // The bounds and the step arrive as doubles whatever the dtype, so for int64 not every
            // integer beyond 2**53 can be given exactly. From 0 to 1 by 0.25 the items are 0,
            // 0.25, 0.5 and 0.75.
            return withElementType(dtype, [&](auto tag) -> Array {
                using T = typename decltype(tag)::type;
                // The else keeps the factory from being instantiated for bool, and the declared
                // return type is needed because a branch that only throws would deduce void.
                if constexpr (std::is_same_v<T, bool>) throw py::type_error("uniformFromStep makes no bool ranges");
                else return arrayfactory::uniformFromStep<T>(start, stop, step);
            });
        },
        "start"_a, "stop"_a, "step"_a = 1.0, "dtype"_a = "float64",
        "start, start + step, ... up to but excluding stop, one dimension. A zero step, a step pointing away "
        "from stop, a bound that is not finite, or values that do not fit in the dtype raise ValueError; bool "
        "raises TypeError.");
    // With the endpoint, 5 items from 0 to 1 lie (1 - 0) / (5 - 1) = 0.25 apart. A negative num
    // does not convert to size_t, so pybind11 raises TypeError before the lambda runs.
    factory.def(
        "uniformFromCount",
        [](double start, double stop, size_t num, bool endpoint, const py::object& dtype) {
            return withElementType(dtype, [&](auto tag) -> Array {
                using T = typename decltype(tag)::type;
                if constexpr (std::is_same_v<T, bool>) throw py::type_error("uniformFromCount makes no bool ranges");
                else return arrayfactory::uniformFromCount<T>(start, stop, num, endpoint);
            });
        },
        "start"_a, "stop"_a, "num"_a, "endpoint"_a = true, "dtype"_a = "float64",
        "num evenly spaced items from start to stop, stop included when endpoint is True; num 0 gives an empty "
        "array, num 1 start alone. Refusals as for uniformFromStep.");
    factory.def(
        "arrayFromString", [](const Text& text) { return arrayfactory::arrayFromString(text.bytes); }, "text"_a,
        "A one-item numpy byte-string array (dtype kind 'S') of the text's bytes (a str's UTF-8 form, lone "
        "surrogates back to the bytes they stand for).");
    // Unicode text must be valid UTF-8: a str is encoded strictly (a lone surrogate raises
    // UnicodeEncodeError), bytes are checked by the factory.
    factory.def(
        "arrayFromUnicodeString",
        [](const std::variant<py::bytes, py::str>& text) {
            // Each alternative accepts only its own Python type, so bytes are never decoded on the
            // way in, and an argument that is neither raises TypeError.
            if (const auto* raw = std::get_if<py::bytes>(&text))
                return arrayfactory::arrayFromUnicodeString(std::string(*raw));
            Py_ssize_t length = 0;
            // The buffer belongs to the str, which the argument keeps alive through the call. The
            // length counts bytes, not characters (2 for "é"), and keeps any NUL inside the text.
            const char* utf8 = PyUnicode_AsUTF8AndSize(std::get<py::str>(text).ptr(), &length);
            // Passes on the UnicodeEncodeError that Python has already set; equals(), by contrast,
            // clears it and answers False.
            if (!utf8) throw py::error_already_set();
            return arrayfactory::arrayFromUnicodeString(std::string(utf8, static_cast<size_t>(length)));
        },
        "text"_a, "A one-item numpy unicode array (dtype kind 'U') of the text's code points.");
}
