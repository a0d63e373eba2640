#include "io/arrays.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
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

Buffer::Buffer(uint64_t bytes) {
    if (bytes == 0) return;
    void* memory = bytes <= SIZE_MAX ? std::malloc(static_cast<size_t>(bytes)) : nullptr;
    if (!memory) throw std::bad_alloc();
    // As numpy asks for its own large arrays: huge pages, where the system gives them on request,
    // take a large array's first touch in far fewer faults.
    constexpr uint64_t kHugePagesFrom = uint64_t(4) << 20;
    if (bytes >= kHugePagesFrom) {
        const uintptr_t page = 4096;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(page - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    _data.reset(static_cast<char*>(memory));
}

void Buffer::Free::operator()(char* memory) const { std::free(memory); }

py::array adopt(const py::dtype& dtype, const std::vector<uint64_t>& shape, Buffer&& buffer) {
    const std::vector<py::ssize_t> extents(shape.begin(), shape.end());
    const std::vector<py::ssize_t> strides = fortranStrides(extents, dtype.itemsize());
    if (!buffer.data()) return py::array(dtype, extents, strides);  // no items
    const py::capsule owner(buffer.data(), [](void* memory) { std::free(memory); });
    char* memory = buffer._data.release();
    return py::array(dtype, extents, strides, memory, owner);
}

}  // namespace core::io::arrays
