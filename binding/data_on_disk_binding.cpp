// The Python type core.DataOnDisk: a node's array left in its file, answering as an h5py dataset
// does: shape, dtype, ndim and size as attributes, d[...] reading a block, numpy.asarray(d) loading it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "array.h"
#include "data_on_disk.h"
#include "text.h"
#include "typed_arguments.h"

namespace py = pybind11;
using namespace core;

namespace {
// Both kinds need their own test: numpy.bool_ does not derive from Python's bool, so PyBool_Check
// alone misses it.
bool isBoolIndex(const py::handle& index) {
    return PyBool_Check(index.ptr()) || py::isinstance(index, py::module_::import("numpy").attr("bool_"));
}

// What numpy takes as an integer index: an int, a numpy integer, a zero-dimensional integer array.
bool isIntegerIndex(const py::handle& index) {
    // The bool test comes first because Python's bool is an int and passes PyIndex_Check; without
    // it d[True] would read item 1 instead of being refused.
    if (isBoolIndex(index) || !PyIndex_Check(index.ptr())) return false;
    // An ndarray has the index slot whatever its shape and dtype, so passing PyIndex_Check proves
    // nothing for arrays and they need the test below. Python ints and numpy integer scalars are
    // not arrays and are accepted here.
    if (!py::isinstance<py::array>(index)) return true;
    const py::array array = py::reinterpret_borrow<py::array>(index);
    return array.ndim() == 0 && (array.dtype().kind() == 'i' || array.dtype().kind() == 'u');
}

// d[key] with numpy's basic indexing: one block read through loadBlock, then shaped as numpy shapes
// the same index of the whole array (an integer drops its axis, a negative step reverses it, None
// adds an axis, all integers give a scalar).
py::object basicIndex(const DataOnDisk& data, const py::object& key) {
    const std::vector<uint64_t>& shape = data.shape();
    // A lone key becomes a one-entry tuple, so d[5] and d[5,] take the same path.
    const py::tuple indices = py::isinstance<py::tuple>(key) ? py::reinterpret_borrow<py::tuple>(key) : py::make_tuple(key);
    // The indices are walked twice: an ellipsis can stand before other indices, so the number of
    // axes it covers is known only once every index that uses up an axis has been counted. None
    // uses up no axis and is left out of the count.
    size_t named = 0, ellipses = 0;
    for (const py::handle index : indices) {
        if (index.is(py::ellipsis())) ++ellipses;
        else if (!index.is_none()) ++named;
    }
    if (ellipses > 1) throw py::index_error("an index can only have a single ellipsis ('...')");
    // This bound is what keeps shape[start.size()] valid in the second pass, where each named
    // index uses one axis and an ellipsis only the axes left over.
    if (named > shape.size())
        throw py::index_error("too many indices for array: array is " + std::to_string(shape.size()) +
                                    "-dimensional, but " + std::to_string(named) + " were indexed");
    // The three vectors grow together, one entry per axis of the file, so start.size() is at any
    // moment the axis the next index applies to. The list below can be longer, since None adds an
    // entry to it alone.
    std::vector<uint64_t> start, count, step;
    py::list after;  // what shapes the block read into the result, one entry per index
    const auto wholeAxis = [&] {
        // Read before the push_back that follows, which moves start.size() on to the next axis.
        const uint64_t extent = shape[start.size()];
        start.push_back(0);
        count.push_back(extent);
        step.push_back(1);
        after.append(py::slice(py::none(), py::none(), py::none()));
    };
    for (const py::handle index : indices) {
        if (index.is(py::ellipsis())) {
            // For d[..., 5] on shape (4, 6, 8), named is 1, so two whole axes are added and the 5
            // then applies to axis 2. When every axis is named the ellipsis adds nothing.
            for (size_t k = named; k < shape.size(); ++k) wholeAxis();
        } else if (index.is_none()) {
            after.append(py::none());
        } else if (PySlice_Check(index.ptr())) {
            const auto extent = static_cast<Py_ssize_t>(shape[start.size()]);
            Py_ssize_t first = 0, stop = 0, by = 0;
            // Fails with Python's own exception already set, for instance the ValueError of a zero
            // step.
            if (PySlice_Unpack(index.ptr(), &first, &stop, &by) < 0) throw py::error_already_set();
            // Bounds beyond the axis are clamped here, so a slice never raises IndexError. With
            // extent 10, d[8:2:-2] gives first 8 and length 3; first then moves to 8 + 2 * -2 = 4,
            // the file is read at 4, 6, 8, and the reversal gives 8, 6, 4.
            const Py_ssize_t length = PySlice_AdjustIndices(extent, &first, &stop, by);
            // A negative step reads the same items forwards, reversed afterwards.
            if (by < 0 && length > 0) first += (length - 1) * by;
            // For an empty slice the clamped first can equal the extent, or be -1 with a negative
            // step, which would wrap to a huge unsigned value; 0 is passed instead.
            start.push_back(length > 0 ? static_cast<uint64_t>(first) : 0);
            count.push_back(static_cast<uint64_t>(length));
            // The negation cannot overflow, as PySlice_Unpack raises the lowest step to
            // -PY_SSIZE_T_MAX.
            step.push_back(static_cast<uint64_t>(by < 0 ? -by : by));
            after.append(py::slice(py::none(), py::none(), py::int_(by < 0 ? -1 : 1)));
        } else if (isIntegerIndex(index)) {
            const size_t axis = start.size();
            const auto extent = static_cast<long long>(shape[axis]);
            // Turns numpy integers and zero-dimensional arrays into a Python int; the call returns
            // a new reference, hence the steal.
            const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(index.ptr()));
            if (!number) throw py::error_already_set();
            int overflow = 0;
            const long long given = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
            // Must be tested before the value is used: on overflow the conversion returns -1
            // without raising, which would otherwise select the last item.
            if (overflow)
                throw py::index_error("index " + py::str(number).cast<std::string>() + " is out of bounds for axis " +
                                                 std::to_string(axis) + " with size " + std::to_string(extent));
            // The extent is added once only: with extent 10, -3 becomes 7, while -11 becomes -1
            // and is refused below. The message shows the index as the caller gave it.
            const long long at = given < 0 ? given + extent : given;
            if (at < 0 || at >= extent)
                throw py::index_error("index " + std::to_string(given) + " is out of bounds for axis " +
                                            std::to_string(axis) + " with size " + std::to_string(extent));
            start.push_back(static_cast<uint64_t>(at));
            // The axis is read with length 1, and the integer 0 in the final indexing then removes
            // it.
            count.push_back(1);
            step.push_back(1);
            after.append(py::int_(0));
        } else if (isBoolIndex(index) || py::isinstance<py::array>(index) || py::isinstance<py::list>(index) ||
                   py::isinstance<py::tuple>(index)) {
            throw py::type_error("core.DataOnDisk reads blocks: it takes integers, slices, ... and None as numpy's "
                                   "basic indexing does, not " + py::str(py::type::of(index).attr("__name__")).cast<std::string>() +
                                   " (load() the array and index the numpy array for numpy's advanced indexing)");
        } else {
            throw py::index_error("only integers, slices (`:`), ellipsis (`...`) and numpy.newaxis (`None`) are "
                                    "valid indices of a core.DataOnDisk, not " +
                                        py::str(py::type::of(index).attr("__name__")).cast<std::string>());
        }
    }
    // Axes after the last index are taken whole, as in numpy: d[5] on a two-dimensional array
    // gives a row. From here each vector has one entry per axis.
    if (!ellipses)
        while (start.size() < shape.size()) wholeAxis();
    // For d[2, ::-1] on shape (4, 6) this reads start {2, 0}, count {1, 6}, step {1, 1}; indexing
    // the (1, 6) block with (0, ::-1) then gives six items in reverse order.
    const Array block = data.loadBlock(start, count, step);
    return block.pyArray()[py::tuple(after)];
}
}  // namespace

// Registered before Node, whose data() may give one: signatures then name the Python type.
void bindDataOnDisk(py::module_& m) {
    // No constructor is bound, so Python code obtains instances only from bound functions or by
    // copying one.
    py::class_<DataOnDisk>(m, "DataOnDisk",
                           "A node's array left in its CGNS file by core.io.read(..., threshold=...), used as an h5py "
                           "dataset is: shape, dtype, ndim and size are attributes, d[10:20:2, 5] reads that block "
                           "from the file, numpy.asarray(d) and load() read it whole. Writing a tree that holds it "
                           "copies it from its file in bounded blocks.")
        .def_property_readonly(
            "file", [](const DataOnDisk& data) { return Text{data.file()}; },
            "The absolute name of the file that holds the array.")
        .def_property_readonly(
            "path", [](const DataOnDisk& data) { return Text{data.path()}; },
            "The path of the array's node in that file, e.g. '/Base/Zone/GridCoordinates/CoordinateX'.")
        .def_property_readonly(
            "dtype", [](const DataOnDisk& data) { return py::dtype(data.dtype()); },
            "The numpy dtype the array loads as.")
        .def_property_readonly(
            "shape", [](const DataOnDisk& data) { return intTuple(data.shape()); },
            "The array's shape, as the file stores it and load() gives it (Fortran-ordered).")
        .def_property_readonly(
            "ndim", [](const DataOnDisk& data) { return data.shape().size(); }, "The number of dimensions.")
        .def_property_readonly(
            "size",
            [](const DataOnDisk& data) {
                // Starting from 1 gives a zero-dimensional array the size 1, as numpy does; an
                // extent of zero makes the product 0.
                uint64_t items = 1;
                for (uint64_t extent : data.shape()) items *= extent;
                return items;
            },
            "The number of items.")
        .def_property_readonly("nbytes", &DataOnDisk::bytes, "The number of bytes the array takes once loaded.")
        .def("load", &DataOnDisk::load, "The whole array as a core.Array, Fortran-ordered as it is stored.")
        .def(
            "loadBlock",
            [](const DataOnDisk& data, const SequenceOf<uint64_t>& start, const SequenceOf<uint64_t>& count,
               const std::optional<SequenceOf<uint64_t>>& step) {
                // An omitted step is handed on as an empty vector, which stands for every item.
                return data.loadBlock(start.items, count.items, step ? step->items : std::vector<uint64_t>{});
            },
            py::arg("start"), py::arg("count"), py::arg("step") = py::none(),
            "The items start[d], start[d] + step[d], ... (count[d] of them) of each axis d, as a core.Array "
            "(step None: every item). A block beyond the shape raises IndexError naming the axis.")
        .def("__getitem__", &basicIndex, py::arg("key"),
             "d[key] reads only the items numpy's basic indexing of the loaded array selects, and gives what it "
             "gives: integers (negative from the end) drop their axis, slices take any step, one ... stands for "
             "the axes not named, None adds an axis; integers alone give a numpy scalar. An index beyond the shape "
             "raises IndexError; an array, list or bool as an index (numpy's advanced indexing) raises TypeError.")
        .def(
            "__array__",
            [](const DataOnDisk& data, const py::object& dtype, const py::object& copy) -> py::array {
                // Refused before the load, so no data is read in vain. copy=True needs no further
                // step, because loading already makes a new array.
                if (!copy.is_none() && !py::bool_(copy))
                    throw py::value_error("numpy.asarray(d, copy=False): data on disk is loaded into a new array, "
                                            "a copy it cannot avoid");
                const py::array loaded = data.load().pyArray();
                if (dtype.is_none()) return loaded;
                // numpy.asarray returns the loaded array itself when it already has the requested
                // dtype, and converts it otherwise.
                return py::module_::import("numpy").attr("asarray")(loaded, py::arg("dtype") = dtype);
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
            "numpy.asarray(d) loads the whole array (Fortran-ordered), as load().numpy() does; a dtype converts it. "
            "copy=False raises ValueError: loading makes a new array.")
        .def(
            "__len__",
            [](const DataOnDisk& data) {
                // Also guards shape()[0], which does not exist for a zero-dimensional array. Truth
                // tests do not come through here, as __bool__ is bound separately.
                if (data.shape().empty()) throw py::type_error("len() of unsized object");
                return data.shape()[0];
            },
            "The extent of the first axis, as len() of the loaded array.")
        .def("__bool__", [](const DataOnDisk&) { return true; }, "Always True: there is data.")
        .def(
            "__copy__", [](const DataOnDisk& data) { return DataOnDisk(data); },
            "Another reference to the same data in the same file.")
        .def(
            "__deepcopy__", [](const DataOnDisk& data, const py::typing::Dict<py::int_, py::object>&) { return DataOnDisk(data); }, py::arg("memo"),
            "Another reference to the same data in the same file: the file's data is not copied.")
        .def(
            "__repr__",
            [](const DataOnDisk& data) {
                const std::string shape = py::repr(intTuple(data.shape()));
                // The path and file name are bytes that need not be UTF-8; returned as a plain
                // std::string they would be decoded strictly and repr() could raise.
                return readableText("<core.DataOnDisk '" + data.path() + "' in '" + data.file() + "': " + data.dtype() +
                                    " " + shape + ">");
            },
            "<core.DataOnDisk 'path' in 'file': dtype shape>");
}
