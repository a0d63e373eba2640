#include "io/arrays.h"

#include <algorithm>
#include <stdexcept>


namespace core::io::arrays {

py::dtype dtypeOf(const format::DataType& type) {
    if (type.cgns != "B1") return py::dtype(std::string(type.stored));
    // Made once and kept for the process's life, like numpy's own dtypes.
    static const py::handle marked = [] {
        py::dict metadata;
        metadata[kCgnsTypeKey] = "B1";
        return py::module_::import("numpy").attr("dtype")("uint8", py::arg("metadata") = metadata).release();
    }();
    return py::reinterpret_borrow<py::dtype>(marked);
}

std::string markedType(const py::dtype& dtype) {
    // numpy gives the metadata as a read-only mapping, or None. The names are made once: a new name
    // object per call would take a new entry of the interpreter's attribute cache each time.
    static const py::handle metadataName = PyUnicode_InternFromString("metadata");
    static const py::handle getName = PyUnicode_InternFromString("get");
    const py::object metadata = dtype.attr(metadataName);
    if (metadata.is_none()) return {};
    const py::object value = metadata.attr(getName)(kCgnsTypeKey);
    return py::isinstance<py::str>(value) ? value.cast<std::string>() : std::string();
}

std::vector<py::ssize_t> fortranStrides(const std::vector<py::ssize_t>& shape, py::ssize_t itemSize) {
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = itemSize;
    for (size_t d = 0; d < shape.size(); ++d) {
        strides[d] = stride;
        stride *= std::max<py::ssize_t>(shape[d], 1);
    }
    return strides;
}

py::array fortranArray(const py::dtype& dtype, const std::vector<uint64_t>& shape) {
    const std::vector<py::ssize_t> extents(shape.begin(), shape.end());
    return py::array(dtype, extents, fortranStrides(extents, dtype.itemsize()));
}

}  // namespace core::io::arrays
