// Factories that make new numpy arrays and wrap them in an Array: filled shapes in either memory
// order, ranges by step or by count, and one-item text arrays.
#include "arrayfactory.h"

#include "array/array_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace core {

namespace py = pybind11;

namespace {

std::string numberText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A new, uninitialised numpy array of element type T with the strides of the requested order.
template <typename T>
py::array newArray(const std::vector<size_t>& shape, char order) {
    if (order != 'C' && order != 'F') {
        // An unprintable character (a NUL would even end the message) is named by its code.
        const auto code = static_cast<unsigned char>(order);
        const std::string named = code >= 0x20 && code < 0x7F ? std::string("'") + order + "'"
                                                              : "the character of code " + std::to_string(code);
        throw std::invalid_argument("array order must be 'C' (row-major) or 'F' (column-major), got " + named);
    }
    const size_t ndim = shape.size();
    std::vector<py::ssize_t> extents(shape.begin(), shape.end());
    std::vector<py::ssize_t> strides(ndim);
    // The size in bytes is checked as it is computed: an overflow would be undefined, and numpy
    // would only see the wrapped strides.
    py::ssize_t step = sizeof(T);
    for (size_t k = 0; k < ndim; ++k) {
        const size_t d = order == 'C' ? ndim - 1 - k : k;
        strides[d] = step;
        if (shape[d] > static_cast<size_t>(std::numeric_limits<py::ssize_t>::max()) ||
            __builtin_mul_overflow(step, std::max<py::ssize_t>(extents[d], 1), &step))
            throw std::invalid_argument("array is too big: the extent " + std::to_string(shape[d]) +
                                        " makes more bytes than an array can hold");
    }
    return py::array(py::dtype::of<T>(), std::move(extents), std::move(strides));
}

template <typename T>
T* itemsOf(py::array& array) {
    return static_cast<T*>(array.mutable_data());
}

template <typename T>
Array filled(const std::vector<size_t>& shape, const T& value, char order) {
    py::array array = newArray<T>(shape, order);
    std::fill_n(itemsOf<T>(array), array.size(), value);  // a new array is one contiguous run in either order
    return Array(array);
}

// Ranges are computed in double and converted item by item; a value outside T (after truncation
// toward zero for the integer types) would not convert, so such a range is refused.
template <typename T>
void requireRepresentable(double value, const char* factory) {
    bool fits;
    if constexpr (std::is_floating_point_v<T>) {
        fits = std::fabs(value) <= static_cast<double>(std::numeric_limits<T>::max());
    } else {
        const double truncated = std::trunc(value);
        const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);  // exclusive
        const double lower = std::is_signed_v<T> ? -upper : 0.0;
        fits = truncated >= lower && truncated < upper;
    }
    if (!fits)
        throw std::invalid_argument(std::string(factory) + ": the value " + numberText(value) + " does not fit in " +
                                    typeWord<T>());
}

void requireFinite(double value, const char* name, const char* factory) {
    if (!std::isfinite(value))
        throw std::invalid_argument(std::string(factory) + ": " + name + " must be a finite number, got " +
                                    numberText(value));
}

// Items start + i * step (never accumulated, so no drift), i below count.
template <typename T>
Array rangeArray(double start, double step, size_t count, const char* factory) {
    if (count > 0) {
        requireRepresentable<T>(start, factory);
        requireRepresentable<T>(start + static_cast<double>(count - 1) * step, factory);
    }
    py::array array = newArray<T>({count}, 'C');
    T* items = itemsOf<T>(array);
    for (size_t i = 0; i < count; ++i) items[i] = static_cast<T>(start + static_cast<double>(i) * step);
    return Array(array);
}

}  // namespace

namespace array {

std::vector<uint32_t> decodeUtf8(const std::string& text) {
    std::vector<uint32_t> codes;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    auto refuse = [&](size_t at, const char* why) {
        throw std::invalid_argument("arrayFromUnicodeString: invalid UTF-8 at byte " + std::to_string(at) + " of " +
                              std::to_string(n) + ": " + why);
    };
    for (size_t i = 0; i < n;) {
        const unsigned char lead = bytes[i];
        size_t length = 1;
        uint32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            refuse(i, "not a leading byte");
        }
        if (i + length > n) refuse(i, "truncated sequence");
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) refuse(i + k, "expected a continuation byte");
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length]) refuse(i, "overlong encoding");
        if (cp >= 0xD800 && cp <= 0xDFFF) refuse(i, "encoded surrogate");
        if (cp > 0x10FFFF) refuse(i, "beyond U+10FFFF");
        codes.push_back(cp);
        i += length;
    }
    return codes;
}

}  // namespace array

namespace arrayfactory {

template <typename T>
Array zeros(const std::vector<size_t>& shape, char order) {
    return filled<T>(shape, T(0), order);
}

template <typename T>
Array ones(const std::vector<size_t>& shape, char order) {
    return filled<T>(shape, T(1), order);
}

template <typename T>
Array empty(const std::vector<size_t>& shape, char order) {
    return Array(newArray<T>(shape, order));
}

template <typename T>
Array full(const std::vector<size_t>& shape, const T& fill, char order) {
    return filled<T>(shape, fill, order);
}

template <typename T>
Array uniformFromStep(const double& start, const double& stop, const double& step) {
    const char* factory = "uniformFromStep";
    requireFinite(start, "start", factory);
    requireFinite(stop, "stop", factory);
    requireFinite(step, "step", factory);
    if (step == 0.0) throw std::invalid_argument("uniformFromStep: step must not be zero");
    if ((stop - start) * step < 0.0)
        throw std::invalid_argument("uniformFromStep: step " + numberText(step) + " points away from stop " +
                                    numberText(stop) + " (start " + numberText(start) + ")");
    // As numpy.arange: ceil((stop - start) / step) items, stop excluded.
    const double count = std::ceil((stop - start) / step);
    if (!(count < 9.0e18))
        throw std::invalid_argument("uniformFromStep: " + numberText(count) + " items from start " + numberText(start) +
                                    " to stop " + numberText(stop) + " by step " + numberText(step) + " are too many");
    return rangeArray<T>(start, step, static_cast<size_t>(std::max(count, 0.0)), factory);
}

template <typename T>
Array uniformFromCount(const double& start, const double& stop, const size_t& num, const bool& endpoint) {
    const char* factory = "uniformFromCount";
    requireFinite(start, "start", factory);
    requireFinite(stop, "stop", factory);
    if (num <= 1) return rangeArray<T>(start, 0.0, num, factory);
    const double divisions = static_cast<double>(endpoint ? num - 1 : num);
    const double step = (stop - start) / divisions;
    Array result = rangeArray<T>(start, step, num, factory);
    // The last item is stop itself, not start + (num - 1) * step rounded.
    if (endpoint) result.getPointerOfModifiableDataFast<T>()[num - 1] = static_cast<T>(stop);
    return result;
}

Array arrayFromString(const std::string& text) { return Array(text); }

Array arrayFromUnicodeString(const std::string& text) {
    std::vector<uint32_t> codes = array::decodeUtf8(text);
    // numpy has no zero-length unicode item: the empty text is one NUL code point, read back as "".
    const size_t count = std::max<size_t>(codes.size(), 1);
    py::array array(py::dtype("U" + std::to_string(count)), std::vector<py::ssize_t>{1});
    char* data = static_cast<char*>(array.mutable_data());
    std::memset(data, 0, count * 4);
    if (!codes.empty()) std::memcpy(data, codes.data(), codes.size() * 4);  // an empty vector may hold no buffer
    return Array(array);
}

#define FACTORY_INSTANTIATE_SHAPES(T)                                                \
    template Array zeros<T>(const std::vector<size_t>& shape, char order);  \
    template Array ones<T>(const std::vector<size_t>& shape, char order);   \
    template Array empty<T>(const std::vector<size_t>& shape, char order);  \
    template Array full<T>(const std::vector<size_t>& shape, const T& fill, char order);
CORE_FOR_EACH_ELEMENT_TYPE(FACTORY_INSTANTIATE_SHAPES)
#undef FACTORY_INSTANTIATE_SHAPES

#define FACTORY_INSTANTIATE_RANGES(T)                                                                    \
    template Array uniformFromStep<T>(const double& start, const double& stop, const double& step); \
    template Array uniformFromCount<T>(const double& start, const double& stop, const size_t& num,   \
                                                const bool& endpoint);
CORE_FOR_EACH_NUMERIC_TYPE(FACTORY_INSTANTIATE_RANGES)
#undef FACTORY_INSTANTIATE_RANGES

}  // namespace arrayfactory

}  // namespace core
