// The Python type core.Array and the submodule core.arrayfactory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <type_traits>

#include "Array.h"
#include "arrayfactory.h"
#include "element_dispatch.h"
#include "element_types.h"
#include "scalar_conversion.h"

namespace py = pybind11;
using namespace py::literals;

namespace {

// Calls f(TypeTag<T>{}) for the element type that the dtype argument (anything numpy.dtype accepts)
// names.
template <typename F>
Array withElementType(const py::object& dtypeArgument, F&& f) {
    return element_dispatch::dispatchElementType(py::dtype::from_args(dtypeArgument), std::forward<F>(f));
}

// Print strings are UTF-8 but a byte-string array may hold any bytes: those show as U+FFFD.
py::str decodedLeniently(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

template <typename Container>
py::tuple toTuple(const Container& items) {
    py::tuple result(items.size());
    for (size_t i = 0; i < items.size(); ++i) result[i] = py::int_(items[i]);
    return result;
}

void requireNotNone(const Array& array) {
    if (!array.pyArray()) throw py::value_error("the Array is None: it holds no numpy array");
}

}  // namespace

void bindArray(py::module_& m) {
    py::class_<Array> cls(m, "Array",
                          "A typed n-dimensional array that wraps a numpy array without copying it; "
                          "Array() is the None array, Array(str) a one-item byte-string array.");
    cls.def(py::init<>());
    cls.def(py::init([](const py::object& data) {
                if (py::isinstance<py::str>(data)) return Array(data.cast<std::string>());
                if (!py::isinstance<py::array>(data))
                    throw py::type_error("core.Array wraps a numpy.ndarray (without copying) or a str, not " +
                                         py::str(static_cast<py::handle>(py::type::of(data))).cast<std::string>() +
                                         "; convert it with numpy.asarray first");
                return Array(py::reinterpret_borrow<py::array>(data));
            }),
            "data"_a);

    cls.def("isNone", &Array::isNone);
    cls.def("isScalar", &Array::isScalar);
    cls.def("hasString", &Array::hasString);
    cls.def("extractString", &Array::extractString);
    cls.def("isContiguous", &Array::isContiguous);
    cls.def("isContiguousInStyleC", &Array::isContiguousInStyleC);
    cls.def("isContiguousInStyleFortran", &Array::isContiguousInStyleFortran);
    cls.def("getFlatIndex", &Array::getFlatIndex, "indices"_a);
    cls.def(
        "getPrintString", [](const Array& a, size_t limit) { return decodedLeniently(a.getPrintString(limit)); },
        "limit"_a = 80);
    cls.def("print", &Array::print, "limit"_a = 80);
    cls.def("dimensions", &Array::dimensions);
    cls.def("size", &Array::size);
    cls.def("shape", [](const Array& a) { return toTuple(a.shape()); });
    cls.def("strides", [](const Array& a) { return toTuple(a.strides()); });
    // The wrapped numpy array itself (None for the None array).
    cls.def("numpy", [](const Array& a) -> py::object {
        if (!a.pyArray()) return py::none();
        return a.pyArray();
    });
    // numpy.asarray(a) gives the wrapped array itself; a dtype or copy request goes to numpy.
    cls.def(
        "__array__",
        [](const Array& a, const py::object& dtype, const py::object& copy) -> py::object {
            requireNotNone(a);
            if (dtype.is_none() && copy.is_none()) return a.pyArray();
            return py::module_::import("numpy").attr("asarray")(a.pyArray(), "dtype"_a = dtype, "copy"_a = copy);
        },
        "dtype"_a = py::none(), "copy"_a = py::none());
    cls.def("__str__", [](const Array& a) { return decodedLeniently(a.getPrintString(80)); });
    cls.def("__repr__", [](const Array& a) -> std::string {
        if (!a.pyArray()) return "core.Array(None)";
        const auto dtype = py::str(static_cast<py::handle>(a.pyArray().dtype())).cast<std::string>();
        const auto shape = py::repr(toTuple(a.shape())).cast<std::string>();
        return "core.Array(dtype=" + dtype + ", shape=" + shape + ")";
    });

    auto factory = m.def_submodule("arrayfactory", "Factories that make new Arrays");
    factory.def(
        "zeros",
        [](const std::vector<size_t>& shape, const py::object& dtype, char order) {
            return withElementType(dtype, [&](auto tag) { return arrayfactory::zeros<typename decltype(tag)::type>(shape, order); });
        },
        "shape"_a, "dtype"_a = "float64", "order"_a = 'C');
    factory.def(
        "ones",
        [](const std::vector<size_t>& shape, const py::object& dtype, char order) {
            return withElementType(dtype, [&](auto tag) { return arrayfactory::ones<typename decltype(tag)::type>(shape, order); });
        },
        "shape"_a, "dtype"_a = "float64", "order"_a = 'C');
    factory.def(
        "empty",
        [](const std::vector<size_t>& shape, const py::object& dtype, char order) {
            return withElementType(dtype, [&](auto tag) { return arrayfactory::empty<typename decltype(tag)::type>(shape, order); });
        },
        "shape"_a, "dtype"_a = "float64", "order"_a = 'C');
    factory.def(
        "full",
        [](const std::vector<size_t>& shape, const py::object& fill, const py::object& dtype, char order) {
            return withElementType(dtype, [&](auto tag) {
                using T = typename decltype(tag)::type;
                return arrayfactory::full<T>(shape, scalarAs<T>(fill), order);
            });
        },
        "shape"_a, "fill"_a, "dtype"_a = "float64", "order"_a = 'C');
    factory.def(
        "uniformFromStep",
        [](double start, double stop, double step, const py::object& dtype) {
            return withElementType(dtype, [&](auto tag) -> Array {
                using T = typename decltype(tag)::type;
                if constexpr (std::is_same_v<T, bool>) throw py::type_error("uniformFromStep makes no bool ranges");
                else return arrayfactory::uniformFromStep<T>(start, stop, step);
            });
        },
        "start"_a, "stop"_a, "step"_a = 1.0, "dtype"_a = "float64");
    factory.def(
        "uniformFromCount",
        [](double start, double stop, size_t num, bool endpoint, const py::object& dtype) {
            return withElementType(dtype, [&](auto tag) -> Array {
                using T = typename decltype(tag)::type;
                if constexpr (std::is_same_v<T, bool>) throw py::type_error("uniformFromCount makes no bool ranges");
                else return arrayfactory::uniformFromCount<T>(start, stop, num, endpoint);
            });
        },
        "start"_a, "stop"_a, "num"_a, "endpoint"_a = true, "dtype"_a = "float64");
    factory.def("arrayFromString", &arrayfactory::arrayFromString, "text"_a);
    factory.def("arrayFromUnicodeString", &arrayfactory::arrayFromUnicodeString, "text"_a);
}
