#pragma once
// A typed n-dimensional array that *is* a numpy array: it holds a reference to one and never copies
// it. The element-type templates are declared here and instantiated inside libcore_shared for the
// eleven element types, so including this header stays cheap.
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data.h"
#include "core_api.h"
#include "element_types.h"
#include "located_error.h"


namespace core {
class CORE_API Array : public Data {
public:
    // The checker that must() returns: each member returns quietly or throws a Python-facing error.
    // Three members are header templates (ArrayAssertions.h); the scalar check lives in the library.
    class CORE_API Assertions {
    public:
        explicit Assertions(const Array& array) : _array(&array) {}
        template <typename T> void haveDataOfType(SourceLine where = {}) const;
        template <typename T> void haveSameSizeAs(const T& other, SourceLine where = {}) const;
        template <size_t N> void haveDataOfDimensions(SourceLine where = {}) const;
        template <typename T> void haveValidDataTypeForSettingScalar() const;

    private:
        friend class Array;
        const Array* _array;  // the checked array; rebound when the array is copied
    };

    // The None array: no numpy array behind it.
    Array();
    // Wraps the numpy array itself (no copy). Any dtype numpy has is accepted; the typed
    // operations refuse dtypes outside the eleven element types and the two text kinds.
    Array(const pybind11::array& array);
    // A text array holding one item: a numpy byte string ('S') of the UTF-8 bytes.
    Array(const std::string& text);
    Array(const Array& other);
    ~Array() override;

    // Shares the source's numpy array and takes its properties.
    Array& operator=(const Array& other);

    std::unique_ptr<Data> clone() const override;

    // ------------------------------------------------------------------ properties
    const pybind11::array& pyArray() const { return _pyArray; }
    uint64_t dimensions() const { return _dimensions; }
    uint64_t size() const { return _size; }
    std::vector<size_t> shape() const { return _shape; }
    std::vector<pybind11::ssize_t> strides() const { return _strides; }

    // ------------------------------------------------------------------ classification
    bool isNone() const override;      // the None array, or zero items
    bool isScalar() const override;    // shape {1}, or an element array (operator[])
    bool hasString() const override;   // numpy kind 'S' or 'U'
    template <typename T> bool hasDataOfType() const;
    bool isContiguous() const;
    bool isContiguousInStyleC() const;
    bool isContiguousInStyleFortran() const;

    // ------------------------------------------------------------------ text
    // The text of a text array as UTF-8 bytes, exactly as it went in.
    std::string extractString() const;
    // "None", the text itself, or "[ 1 2 3 ]\n"; cut in the middle with "..." when longer than limit.
    std::string getPrintString(const size_t& limit = 80) const;
    void print(const size_t& limit = 80) const;

    // ------------------------------------------------------------------ items
    // Position of the item at `indices` in the array's own order: column-major for an array that is
    // Fortran- but not C-contiguous, row-major otherwise.
    size_t getFlatIndex(const std::vector<size_t>& indices) const;
    // The item at a position counted as getFlatIndex counts. Checks the element type.
    template <typename T> T& getItemAtIndex(const size_t& flatIndex) const;
    // Pointer to the first item; the safe one checks the element type (and writeability), the fast
    // ones check nothing.
    template <typename T> T* getPointerOfDataSafely();
    template <typename T> T* getPointerOfModifiableDataFast();
    template <typename T> const T* getPointerOfReadOnlyDataFast() const;
    template <typename T, pybind11::ssize_t N>
    pybind11::detail::unchecked_reference<T, N> getAccessorOfReadOnlyData() const;
    template <typename T, pybind11::ssize_t N>
    pybind11::detail::unchecked_mutable_reference<T, N> getAccessorOfModifiableData();

    // Element i (in the array's own order) as a zero-dimensional view of the parent's memory.
    Array operator[](const size_t& i);

    // ------------------------------------------------------------------ comparison
    // Items compared by value, in logical order, across shape, memory order and element type.
    bool operator==(const Array& other) const;
    bool operator!=(const Array& other) const;
    // True when every item equals the scalar.
    template <typename T> bool operator==(const T& scalar) const;
    template <typename T> bool operator!=(const T& scalar) const;
    // A text array equals its text; a numeric array never equals a text.
    bool operator==(const std::string& text) const;
    bool operator!=(const std::string& text) const;

    // ------------------------------------------------------------------ assignment and arithmetic
    // Sets every item; the scalar must have the array's element type.
    template <typename T> Array& operator=(const T& scalar);
    template <typename T> Array& operator+=(const T& scalar);
    template <typename T> Array& operator-=(const T& scalar);
    template <typename T> Array& operator*=(const T& scalar);
    template <typename T> Array& operator/=(const T& scalar);
    // Item by item, in logical order; both arrays must have the same number of items.
    Array& operator+=(const Array& other);
    Array& operator-=(const Array& other);
    Array& operator*=(const Array& other);
    Array& operator/=(const Array& other);

    // ------------------------------------------------------------------ assertions
    const Assertions& must() const { return _assertions; }

private:
    void readProperties();

    pybind11::array _pyArray;
    uint64_t _dimensions = 0;
    uint64_t _size = 0;
    std::vector<size_t> _shape;
    std::vector<pybind11::ssize_t> _strides;
    Assertions _assertions{*this};
};

}  // namespace core

#include "array_assertions.h"
