#pragma once
// The data types of CGNS files and the element types the core keeps in them: one table, which the
// reader, the planner, the writer, data left on disk and the parallel io all use. Internal to the
// core.
//
//   element   CGNS  bytes  in HDF5 (file, memory)      recorded   read back as
//   int32     I4    4      I32LE, native int32         -          int32
//   int64     I8    8      I64LE, native int64         -          int64
//   uint32    U4    4      U32LE, native uint32        -          uint32
//   uint64    U8    8      U64LE, native uint64        -          uint64
//   float     R4    4      F32LE, native float         -          float32
//   double    R8    8      F64LE, native double        -          float64
//   bytes     C1    1      I8LE, native signed char    -          text, S1 characters
//   uint8     B1    1      U8LE, native unsigned char  -          uint8 marked "B1" (arrays.h)
//   unicode   C1    1      as C1 (UTF-8)               "unicode"  unicode text
//   bool      I4    4      I32LE, native int32         "bool"     bool
//   int8      I4    ...                                "int8"     int8
//   int16     I4                                       "int16"    int16
//   uint8     I4                                       "uint8"    uint8
//   uint16    I4                                       "uint16"   uint16
//
// CGNS has no 8- and 16-bit integers and no booleans: they widen to I4, which the CGNS mid-level
// library and its tools read (B1 they do not), and the element type is recorded beside the data
// (layout.h). Only uint8 read from B1 is written back as B1.
#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "element_types.h"

namespace core::io::format {

// The element types of an Array, and the two kinds of text: bytes and unicode (numpy's 'S', 'U').
enum class Element : uint8_t {
    Bool, Float, Double, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Bytes, Unicode
};

struct DataType {
    std::string_view cgns;      // the CGNS data type of the node: "I4", "R8", "C1", ...
    size_t itemSize;            // bytes per item, in the file and as stored in memory
    hid_t (*fileType)();        // HDF5's type of the " data" dataset
    hid_t (*memoryType)();      // HDF5's type of the stored items in memory
    std::string_view stored;    // numpy's name of the stored items ("int32" for I4)
    Element element;            // the element type of the items in Python
    std::string_view recorded;  // the word recorded when `element` is widened into `cgns`, else ""
};

// HDF5's type ids are variables set when the library opens, hence the functions.
inline constexpr DataType kDataTypes[] = {
    {"I4", 4, [] { return H5T_STD_I32LE; }, [] { return H5T_NATIVE_INT32; }, "int32", Element::Int32, ""},
    {"I8", 8, [] { return H5T_STD_I64LE; }, [] { return H5T_NATIVE_INT64; }, "int64", Element::Int64, ""},
    {"U4", 4, [] { return H5T_STD_U32LE; }, [] { return H5T_NATIVE_UINT32; }, "uint32", Element::UInt32, ""},
    {"U8", 8, [] { return H5T_STD_U64LE; }, [] { return H5T_NATIVE_UINT64; }, "uint64", Element::UInt64, ""},
    {"R4", 4, [] { return H5T_IEEE_F32LE; }, [] { return H5T_NATIVE_FLOAT; }, "float32", Element::Float, ""},
    {"R8", 8, [] { return H5T_IEEE_F64LE; }, [] { return H5T_NATIVE_DOUBLE; }, "float64", Element::Double, ""},
    {"C1", 1, [] { return H5T_STD_I8LE; }, [] { return H5T_NATIVE_SCHAR; }, "S1", Element::Bytes, ""},
    {"B1", 1, [] { return H5T_STD_U8LE; }, [] { return H5T_NATIVE_UCHAR; }, "uint8", Element::UInt8, ""},
    {"I4", 4, [] { return H5T_STD_I32LE; }, [] { return H5T_NATIVE_INT32; }, "int32", Element::Bool, "bool"},
    {"I4", 4, [] { return H5T_STD_I32LE; }, [] { return H5T_NATIVE_INT32; }, "int32", Element::Int8, "int8"},
    {"I4", 4, [] { return H5T_STD_I32LE; }, [] { return H5T_NATIVE_INT32; }, "int32", Element::Int16, "int16"},
    {"I4", 4, [] { return H5T_STD_I32LE; }, [] { return H5T_NATIVE_INT32; }, "int32", Element::UInt8, "uint8"},
    {"I4", 4, [] { return H5T_STD_I32LE; }, [] { return H5T_NATIVE_INT32; }, "int32", Element::UInt16, "uint16"},
    {"C1", 1, [] { return H5T_STD_I8LE; }, [] { return H5T_NATIVE_SCHAR; }, "S1", Element::Unicode, "unicode"},
};

// The type data of a CGNS type reads as (the row without a recorded word); null for a type that
// carries no data (MT, LK) or is not CGNS's.
constexpr const DataType* dataType(std::string_view cgns) {
    for (const DataType& type : kDataTypes)
        if (type.cgns == cgns && type.recorded.empty()) return &type;
    return nullptr;
}

// The row of a CGNS type widened from the element type that `recorded` names; null when none is.
constexpr const DataType* widenedType(std::string_view cgns, std::string_view recorded) {
    for (const DataType& type : kDataTypes)
        if (type.cgns == cgns && !recorded.empty() && type.recorded == recorded) return &type;
    return nullptr;
}

// How an element type is written: as its own CGNS type, or widened into I4 with its word; uint8
// read from B1 (`asBytes`) as B1.
constexpr const DataType& storageOf(Element element, bool asBytes = false) {
    for (const DataType& type : kDataTypes)
        if (type.element == element && (element != Element::UInt8 || (type.cgns == "B1") == asBytes)) return type;
    return kDataTypes[0];  // every element type has its row
}

// The row's index in kDataTypes: how ranks that write together name a type to each other.
constexpr size_t indexOf(const DataType& type) { return static_cast<size_t>(&type - kDataTypes); }

// The element type of the C++ type T (the eleven of element_types.h).
template <typename T> constexpr Element elementOf() {
    if constexpr (std::is_same_v<T, bool>) return Element::Bool;
    else if constexpr (std::is_same_v<T, float>) return Element::Float;
    else if constexpr (std::is_same_v<T, double>) return Element::Double;
    else if constexpr (std::is_same_v<T, int8_t>) return Element::Int8;
    else if constexpr (std::is_same_v<T, int16_t>) return Element::Int16;
    else if constexpr (std::is_same_v<T, int32_t>) return Element::Int32;
    else if constexpr (std::is_same_v<T, int64_t>) return Element::Int64;
    else if constexpr (std::is_same_v<T, uint8_t>) return Element::UInt8;
    else if constexpr (std::is_same_v<T, uint16_t>) return Element::UInt16;
    else if constexpr (std::is_same_v<T, uint32_t>) return Element::UInt32;
    else {
        static_assert(std::is_same_v<T, uint64_t>, "not an element type");
        return Element::UInt64;
    }
}

// Calls f(TypeTag<T>{}) with T the C++ type of a numeric element type, or of the items stored for
// a CGNS type (the element type of its dataType() row): the loops over items are written once.
template <typename F> decltype(auto) withElement(Element element, F&& f) {
    switch (element) {
        case Element::Bool: return f(TypeTag<bool>{});
        case Element::Float: return f(TypeTag<float>{});
        case Element::Double: return f(TypeTag<double>{});
        case Element::Int8: return f(TypeTag<int8_t>{});
        case Element::Int16: return f(TypeTag<int16_t>{});
        case Element::Int32: return f(TypeTag<int32_t>{});
        case Element::Int64: return f(TypeTag<int64_t>{});
        case Element::UInt16: return f(TypeTag<uint16_t>{});
        case Element::UInt32: return f(TypeTag<uint32_t>{});
        case Element::UInt64: return f(TypeTag<uint64_t>{});
        case Element::UInt8:
        case Element::Bytes:
        case Element::Unicode: break;  // bytes, as stored
    }
    return f(TypeTag<uint8_t>{});
}

}  // namespace core::io::format
