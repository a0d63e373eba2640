// The core of Array: construction over a numpy array (never a copy), the properties, the
// classification queries, text extraction, the print string, flat positions and typed item and
// pointer access. Element access, comparison and arithmetic live in their own sources.
#include "array.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "array/array_internal.h"
#include "quoted.h"

namespace core {

namespace py = pybind11;
using array::dispatchElementType;
using array::dtypeHolds;
using array::TypeTag;

namespace {

// A null handle: the None array holds no numpy array at all (a default pybind11::array would be a
// real, empty numpy array and would need the interpreter).
py::array noArray() { return py::reinterpret_borrow<py::array>(py::handle()); }

std::string dtypeText(const py::array& array) {
    return py::str(static_cast<py::handle>(array.dtype())).cast<std::string>();
}

// Contiguity from the real strides: extents of 1 may carry any stride (numpy's relaxed rule), an
// array without items is laid out trivially.
bool stridesAreContiguous(const std::vector<size_t>& shape, const std::vector<py::ssize_t>& strides,
                          py::ssize_t itemSize, bool rowMajor) {
    for (size_t extent : shape)
        if (extent == 0) return true;
    py::ssize_t expected = itemSize;
    const size_t ndim = shape.size();
    for (size_t k = 0; k < ndim; ++k) {
        const size_t d = rowMajor ? ndim - 1 - k : k;
        if (shape[d] != 1 && strides[d] != expected) return false;
        expected *= static_cast<py::ssize_t>(shape[d]);
    }
    return true;
}

std::string codePointText(uint32_t cp) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
    return buffer;
}

// Appends one UTF-8 encoded code point; refuses what is not a Unicode scalar value.
void appendScalarValue(std::string& out, uint32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
        throw std::invalid_argument("text array holds the lone surrogate " + codePointText(cp) + ", which has no UTF-8 form");
    if (cp > 0x10FFFF)
        throw std::invalid_argument("text array holds the code " + codePointText(cp) + ", beyond Unicode's last code point");
    array::appendUtf8(out, cp);
}

// Byte offset of the item at logical (row-major) position k, for any strides.
py::ssize_t rowMajorOffset(size_t k, const std::vector<size_t>& shape, const std::vector<py::ssize_t>& strides) {
    py::ssize_t offset = 0;
    for (size_t d = shape.size(); d-- > 0;) {
        offset += static_cast<py::ssize_t>(k % shape[d]) * strides[d];
        k /= shape[d];
    }
    return offset;
}

// One item as printed: integers in decimal (8-bit ones as numbers), floating values in the shortest
// form that reads back to the same value, bool as True/False.
template <typename T>
void appendItem(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "True" : "False";
    } else {
        char buffer[64];
        std::to_chars_result result;
        if constexpr (std::is_integral_v<T> && sizeof(T) == 1)
            result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(value));
        else
            result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }
}

// Moves a cut position so that it does not split a UTF-8 sequence (continuation bytes are 10xxxxxx).
size_t backToCharStart(const std::string& text, size_t position) {
    while (position > 0 && position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80)
        --position;
    return position;
}
size_t forwardToCharStart(const std::string& text, size_t position) {
    while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) ++position;
    return position;
}

// Items in the other byte order (big-endian arrays, which h5py gives for big-endian files) would be
// read as wrong values by every loop of the core, all of which take this machine's order; they are
// refused once here, where every numpy array enters, rather than converted in each operation.
void refuseForeignByteOrder(const py::array& array) {
    if (!array) return;
    const char order = py::detail::array_descriptor_proxy(py::detail::array_proxy(array.ptr())->descr)->byteorder;
    constexpr char foreign = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? '<' : '>';
    if (order != foreign) return;
    const std::string dtype = py::str(static_cast<py::handle>(array.dtype()));
    throw py::type_error("the numpy array's items are in the other byte order (dtype " + dtype +
                         "), which the core does not read: convert it first, e.g. "
                         "a.astype(a.dtype.newbyteorder('='))");
}

// Cuts an over-long print text in the middle: the first (limit-3+1)/2 characters, "...", the last
// limit-3-that ones, each cut moved to a whole UTF-8 character. Below a limit of 3 only dots fit.
std::string shorten(const std::string& head, const std::string& tail, size_t limit) {
    if (limit < 3) return std::string(limit, '.');
    const size_t headLength = (limit - 3 + 1) / 2;
    const size_t tailLength = limit - 3 - headLength;
    return head.substr(0, backToCharStart(head, headLength)) + "..." +
           tail.substr(forwardToCharStart(tail, tail.size() - tailLength));
}

// Appends one item of a text array: a byte string's bytes, a unicode string's code points as
// UTF-8. Trailing NULs of an item are padding to numpy and are dropped as numpy drops them.
void appendTextItem(std::string& text, const py::array& array, const char* item) {
    const auto dtype = array.dtype();
    const size_t itemSize = static_cast<size_t>(dtype.itemsize());
    if (dtype.kind() == 'S') {
        size_t length = itemSize;
        while (length > 0 && item[length - 1] == '\0') --length;
        text.append(item, length);
    } else {
        size_t count = itemSize / 4;
        std::vector<uint32_t> codes(count);
        std::copy(item, item + count * 4, reinterpret_cast<char*>(codes.data()));  // items may be unaligned
        if (dtype.byteorder() == '>')
            for (auto& c : codes) c = __builtin_bswap32(c);
        while (count > 0 && codes[count - 1] == 0) --count;
        for (size_t i = 0; i < count; ++i) appendScalarValue(text, codes[i]);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------- construction

Array::Array() : _pyArray(noArray()) {}

Array::Array(const py::array& array) : _pyArray(array) { readProperties(); }

Array::Array(const std::string& text) : _pyArray(noArray()) {
    // numpy has no zero-length byte string item: the empty text is one item of one NUL byte, which
    // numpy (and extractString) read as the empty text.
    const size_t itemSize = std::max<size_t>(text.size(), 1);
    py::array array(py::dtype("S" + std::to_string(itemSize)), std::vector<py::ssize_t>{1});
    char* data = static_cast<char*>(array.mutable_data());
    std::fill(data, data + itemSize, '\0');
    std::copy(text.begin(), text.end(), data);
    _pyArray = std::move(array);
    readProperties();
}

Array::Array(const Array& other)
    : Data(other),
      _pyArray(other._pyArray),
      _dimensions(other._dimensions),
      _size(other._size),
      _shape(other._shape),
      _strides(other._strides) {}  // _assertions is bound to *this by its member initializer

Array::~Array() = default;

Array& Array::operator=(const Array& other) {
    if (this == &other) return *this;
    Data::operator=(other);
    _pyArray = other._pyArray;
    _dimensions = other._dimensions;
    _size = other._size;
    _shape = other._shape;
    _strides = other._strides;
    _assertions._array = this;  // the checker keeps checking this array, never the source
    return *this;
}

std::unique_ptr<Data> Array::clone() const { return std::make_unique<Array>(*this); }

void Array::readProperties() {
    refuseForeignByteOrder(_pyArray);
    _shape.clear();
    _strides.clear();
    _dimensions = 0;
    _size = 0;
    if (!_pyArray) return;
    const auto ndim = _pyArray.ndim();
    _dimensions = static_cast<uint64_t>(ndim);
    _size = 1;  // a zero-dimensional array holds one item
    for (py::ssize_t d = 0; d < ndim; ++d) {
        _shape.push_back(static_cast<size_t>(_pyArray.shape(d)));
        _strides.push_back(_pyArray.strides(d));
        _size *= static_cast<uint64_t>(_pyArray.shape(d));
    }
}

// ---------------------------------------------------------------------------------- classification

bool Array::isNone() const { return !_pyArray || _size == 0; }

bool Array::isScalar() const {
    if (!_pyArray || hasString()) return false;
    return _dimensions == 0 || (_dimensions == 1 && _shape[0] == 1);
}

bool Array::hasString() const {
    if (!_pyArray) return false;
    const char kind = _pyArray.dtype().kind();
    return kind == 'S' || kind == 'U';
}

template <typename T>
bool Array::hasDataOfType() const {
    return _pyArray && dtypeHolds<T>(_pyArray.dtype());
}

// The None array has no layout, so it is contiguous in no style.
bool Array::isContiguousInStyleC() const {
    return _pyArray && stridesAreContiguous(_shape, _strides, _pyArray.itemsize(), true);
}

bool Array::isContiguousInStyleFortran() const {
    return _pyArray && stridesAreContiguous(_shape, _strides, _pyArray.itemsize(), false);
}

bool Array::isContiguous() const { return isContiguousInStyleC() || isContiguousInStyleFortran(); }

// ---------------------------------------------------------------------------------- text

// The items of a text array in logical order, joined. Byte strings give their bytes, unicode strings
// their code points encoded as UTF-8; trailing NULs of an item are padding to numpy and are dropped
// as numpy drops them.
std::string Array::extractString() const {
    if (!_pyArray) throw std::invalid_argument("extractString: the array is None and holds no text");
    const char kind = _pyArray.dtype().kind();
    if (kind != 'S' && kind != 'U')
        throw py::type_error("extractString: the array holds " + dtypeText(_pyArray) + " items, not text");
    const char* data = static_cast<const char*>(_pyArray.data());
    std::string text;
    for (uint64_t k = 0; k < _size; ++k) appendTextItem(text, _pyArray, data + rowMajorOffset(k, _shape, _strides));
    return text;
}

// Print format:
//  - the None array: "None";
//  - a text array of one item: its text (UTF-8), no newline;
//  - any other array, numeric or text: a list, "[", then every item in logical row-major order
//    preceded by one blank, then " ]" and a newline, e.g. "[ 1 2 3 4 ]\n" or "[ \"ab\" \"cd\" ]\n".
//    Integers in decimal (8-bit ones as numbers), float and double in the shortest form that reads
//    back to the same value, bool as True/False, texts between double quotes with quotes,
//    backslashes and control characters escaped (so ["ab", "cd"] and ["a", "bcd"] differ).
// So a list ends with a newline and a lone text or "None" does not.
// A text longer than limit keeps its first (limit-3+1)/2 characters, then "...", then its last
// limit-3-(limit-3+1)/2 characters (for 50: 24 + "..." + 23, the newline among the last). Only as many
// items as can show are formatted, from the front and from the back, so a huge array costs no more
// than a small one. A text array is cut at the same places, moved to whole UTF-8 characters.
std::string Array::getPrintString(const size_t& limit) const {
    // The items listed between brackets, each preceded by a blank, appendAt(text, k) writing item k.
    const auto listText = [&](auto&& appendAt) -> std::string {
        // From the front until the text is certainly longer than the limit, or all items are in.
        std::string head = "[";
        uint64_t next = 0;
        while (next < _size && head.size() <= limit) {
            head += ' ';
            appendAt(head, next++);
        }
        if (next == _size) {
            head += " ]\n";
            return head.size() <= limit ? head : shorten(head, head, limit);
        }
        // Longer than the limit: the end of the text, from the back, as far as the tail needs.
        const size_t tailNeeded = limit < 3 ? 0 : limit - 3 - (limit - 3 + 1) / 2;
        std::string reversedTail = "\n] ";
        uint64_t back = _size;
        std::string token;
        while (back > 0 && reversedTail.size() < tailNeeded) {
            token.clear();
            token += ' ';
            appendAt(token, --back);
            reversedTail.append(token.rbegin(), token.rend());
        }
        if (back == 0) reversedTail += '[';
        return shorten(head, std::string(reversedTail.rbegin(), reversedTail.rend()), limit);
    };
    if (!_pyArray) return "None";
    if (hasString()) {
        if (_size != 1) {
            const char* data = static_cast<const char*>(_pyArray.data());
            std::string item;
            return listText([&](std::string& out, uint64_t k) {
                item.clear();
                appendTextItem(item, _pyArray, data + rowMajorOffset(k, _shape, _strides));
                appendQuoted(out, item);
            });
        }
        const std::string text = extractString();
        if (text.size() <= limit) return text;
        if (limit < 3) return std::string(limit, '.');
        const size_t headLength = (limit - 3 + 1) / 2;
        const size_t tailLength = limit - 3 - headLength;
        const size_t headEnd = backToCharStart(text, headLength);
        const size_t tailStart = forwardToCharStart(text, text.size() - tailLength);
        return text.substr(0, headEnd) + "..." + text.substr(tailStart);
    }
    return dispatchElementType(_pyArray.dtype(), [&](auto tag) -> std::string {
        using T = typename decltype(tag)::type;
        const char* data = static_cast<const char*>(_pyArray.data());
        auto itemAt = [&](uint64_t k) -> T {
            T value;
            std::copy_n(data + rowMajorOffset(k, _shape, _strides), sizeof(T), reinterpret_cast<char*>(&value));
            return value;
        };
        return listText([&](std::string& out, uint64_t k) { appendItem(out, itemAt(k)); });
    });
}

// Writes through Python's print (so to sys.stdout, wherever Python has it), without an added
// newline: a numeric print string ends in one already. Bytes that are not UTF-8 show as U+FFFD.
void Array::print(const size_t& limit) const {
    using namespace py::literals;
    const std::string text = getPrintString(limit);
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (!decoded) throw py::error_already_set();
    py::print(py::reinterpret_steal<py::str>(decoded), "end"_a = "");
}

// ---------------------------------------------------------------------------------- items

namespace {
// The array's own order: column-major for a Fortran- but not C-contiguous array, row-major
// otherwise (views and other layouts count in logical row-major order).
bool countsColumnMajor(const Array& array) {
    return array.dimensions() > 1 && array.isContiguousInStyleFortran() && !array.isContiguousInStyleC();
}
}  // namespace

size_t Array::getFlatIndex(const std::vector<size_t>& indices) const {
    if (indices.size() != _dimensions)
        throw py::index_error("getFlatIndex: " + std::to_string(indices.size()) + " indices given for an array of " +
                              std::to_string(_dimensions) + " dimensions");
    for (size_t d = 0; d < indices.size(); ++d)
        if (indices[d] >= _shape[d])
            throw py::index_error("getFlatIndex: index " + std::to_string(indices[d]) + " is out of range for dimension " +
                                  std::to_string(d) + " of extent " + std::to_string(_shape[d]));
    size_t position = 0;
    if (countsColumnMajor(*this)) {
        for (size_t d = indices.size(); d-- > 0;) position = position * _shape[d] + indices[d];
    } else {
        for (size_t d = 0; d < indices.size(); ++d) position = position * _shape[d] + indices[d];
    }
    return position;
}

template <typename T>
T& Array::getItemAtIndex(const size_t& flatIndex) const {
    if (!hasDataOfType<T>()) throw py::type_error(std::string("Wrong requested type ") + typeWord<T>());
    if (flatIndex >= _size)
        throw py::index_error("getItemAtIndex: index " + std::to_string(flatIndex) + " is out of range for an array of " +
                              std::to_string(_size) + " items");
    // Unravel the position in the order getFlatIndex counts, then step through the real strides.
    py::ssize_t offset = 0;
    size_t rest = flatIndex;
    if (countsColumnMajor(*this)) {
        for (size_t d = 0; d < _shape.size(); ++d) {
            offset += static_cast<py::ssize_t>(rest % _shape[d]) * _strides[d];
            rest /= _shape[d];
        }
    } else {
        offset = rowMajorOffset(flatIndex, _shape, _strides);
    }
    char* data = static_cast<char*>(const_cast<void*>(_pyArray.data()));
    return *reinterpret_cast<T*>(data + offset);
}

template <typename T>
T* Array::getPointerOfDataSafely() {
    if (!hasDataOfType<T>()) throw py::type_error(std::string("Wrong requested type ") + typeWord<T>());
    if (!_pyArray.writeable())
        throw std::invalid_argument("getPointerOfDataSafely: the numpy array is read-only, its items cannot be modified");
    return static_cast<T*>(_pyArray.mutable_data());
}

template <typename T>
T* Array::getPointerOfModifiableDataFast() {
    if (!_pyArray) return nullptr;
    return reinterpret_cast<T*>(py::detail::array_proxy(_pyArray.ptr())->data);
}

template <typename T>
const T* Array::getPointerOfReadOnlyDataFast() const {
    if (!_pyArray) return nullptr;
    return reinterpret_cast<const T*>(py::detail::array_proxy(_pyArray.ptr())->data);
}

#define ARRAY_INSTANTIATE_MEMBERS(T)                                         \
    template bool Array::hasDataOfType<T>() const;                           \
    template T& Array::getItemAtIndex<T>(const size_t& flatIndex) const;     \
    template T* Array::getPointerOfDataSafely<T>();                          \
    template T* Array::getPointerOfModifiableDataFast<T>();                  \
    template const T* Array::getPointerOfReadOnlyDataFast<T>() const;
CORE_FOR_EACH_ELEMENT_TYPE(ARRAY_INSTANTIATE_MEMBERS)
#undef ARRAY_INSTANTIATE_MEMBERS

}  // namespace core
