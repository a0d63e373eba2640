#pragma once
// The numpy arrays that CGNS data becomes: each CGNS data type's dtype, and arrays in the file's
// (Fortran) order. Internal to the core.
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/format/data_types.h"

namespace core::io::arrays {

namespace py = pybind11;

// The metadata key of a dtype that says which CGNS data type its data came from, where the dtype
// alone does not tell: B1 reads as uint8 marked {"cgns_type": "B1"}, and an array so marked is
// written back as B1, where any other uint8 array is widened to I4.
constexpr const char* kCgnsTypeKey = "cgns_type";

// The dtype that data of a CGNS type is stored in: int32 for I4, ..., uint8 marked for B1, S1 for C1.
py::dtype dtypeOf(const format::DataType& type);

// The CGNS data type a dtype's metadata names, or empty.
std::string markedType(const py::dtype& dtype);

// Strides in bytes of a Fortran-ordered array (first index fastest).
std::vector<py::ssize_t> fortranStrides(const std::vector<py::ssize_t>& shape, py::ssize_t itemSize);

// A new Fortran-ordered array of `dtype` and `shape` (CGNS order), its items uninitialised.
py::array fortranArray(const py::dtype& dtype, const std::vector<uint64_t>& shape);

// Memory that data is read into without the GIL, handed to numpy afterwards without a copy (adopt).
class Buffer {
public:
    Buffer() = default;
    // `bytes` uninitialised bytes (none for 0); throws std::bad_alloc, which Python sees as MemoryError.
    explicit Buffer(uint64_t bytes);
    char* data() const { return _data.get(); }

private:
    friend py::array adopt(const py::dtype& dtype, const std::vector<uint64_t>& shape, Buffer&& buffer);
    struct Free {
        void operator()(char* memory) const;
    };
    std::unique_ptr<char, Free> _data;
};

// A Fortran-ordered array of `dtype` and `shape` (CGNS order) over the buffer's memory, which it then
// owns (its base frees it); the GIL held.
py::array adopt(const py::dtype& dtype, const std::vector<uint64_t>& shape, Buffer&& buffer);

}  // namespace core::io::arrays
