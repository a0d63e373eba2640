// Equality of arrays with arrays, scalars and texts.
//
// Items are compared by value, exactly, in logical order: an int64 item equals a uint64 or double
// item only when both denote the same number (no wrap-around, no rounding). Floating items follow
// IEEE rules (-0.0 equals 0.0, NaN equals nothing), so a bitwise compare is used for integers only.
//
// Empty arrays: the None array and arrays of zero items hold no value. Two of them are equal to
// each other (whatever their kind), they differ from every array that holds items, and they are
// never equal to a scalar or a text.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "array.h"
#include "array/array_internal.h"
#include "array/array_walk.h"

namespace core {

namespace {

namespace py = pybind11;
using array::dispatchElementType;
using array::dense;
using array::load;
using array::Stored;
using array::valueOf;

// ------------------------------------------------------------------ exact value comparison

// a == b as numbers, for any two element types.
template <typename A, typename B> bool exactEqual(A a, B b) {
    if constexpr (std::is_same_v<A, B>) {
        return a == b;
    } else if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
        if constexpr (std::is_signed_v<A> == std::is_signed_v<B>) return a == b;  // both widen exactly
        else if constexpr (std::is_signed_v<A>) return a >= 0 && static_cast<uint64_t>(a) == static_cast<uint64_t>(b);
        else return b >= 0 && static_cast<uint64_t>(a) == static_cast<uint64_t>(b);
    } else if constexpr (std::is_floating_point_v<A> && std::is_floating_point_v<B>) {
        return static_cast<double>(a) == static_cast<double>(b);
    } else if constexpr (std::is_floating_point_v<A>) {
        return exactEqual(b, a);
    } else {
        // A integral, B floating.
        const double d = static_cast<double>(b);
        if constexpr (sizeof(A) <= 4) {
            return static_cast<double>(a) == d;  // every integer of 32 bits or less is a double
        } else {
            constexpr double lowest = std::is_signed_v<A> ? -9223372036854775808.0 : 0.0;  // -2^63 or 0
            constexpr double beyond = std::is_signed_v<A> ? 9223372036854775808.0 : 18446744073709551616.0;
            if (!(d >= lowest && d < beyond) || d != std::trunc(d)) return false;  // NaN fails here too
            return static_cast<A>(d) == a;
        }
    }
}

// The item of type U that equals `value` exactly, if there is one.
template <typename U, typename T> bool exactlyAs(T value, U& out) {
    if constexpr (std::is_same_v<U, T>) {
        out = value;
        return true;
    } else if constexpr (std::is_same_v<U, bool>) {
        if (exactEqual(false, value)) out = false;
        else if (exactEqual(true, value)) out = true;
        else return false;
        return true;
    } else if constexpr (std::is_integral_v<U> && std::is_integral_v<T>) {
        out = static_cast<U>(value);  // wraps; the check below sees it
        return exactEqual(out, value);
    } else if constexpr (std::is_integral_v<U>) {
        // T floating: a finite whole number within U's range.
        const double d = static_cast<double>(value);
        constexpr double lowest = static_cast<double>(std::numeric_limits<U>::min());
        constexpr double beyond = static_cast<double>(std::numeric_limits<U>::max() / 2 + 1) * 2.0;  // max + 1
        if (!(d >= lowest && d < beyond) || d != std::trunc(d)) return false;
        out = static_cast<U>(d);
        return true;
    } else {
        // U floating.
        if constexpr (std::is_same_v<U, float> && std::is_same_v<T, double>) {
            if (!(std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max())) && !std::isinf(value))
                return false;  // NaN, or beyond float's range
        }
        out = static_cast<U>(value);
        return exactEqual(out, value);
    }
}

// ------------------------------------------------------------------ item loops

constexpr size_t kBlock = 1024;  // items compared between two early-exit checks

// True when no item of a dense run of n items of S differs: laneDiff(i) gives the mask of the
// differing items i .. i + lanes - 1, itemDiff(i) whether item i differs.
template <typename S, typename LaneDiff, typename ItemDiff>
ARRAY_WALK_DENSE_LOOP bool noneDiffer(size_t n, LaneDiff&& laneDiff, ItemDiff&& itemDiff) {
    using L = array::Lanes<S>;
    const size_t whole = n - n % L::count;
    size_t i = 0;
    while (i < whole) {
        const size_t end = std::min(whole, i + kBlock);
        auto diff = laneDiff(i);
        for (i += L::count; i < end; i += L::count) diff |= laneDiff(i);
        if (L::any(diff)) return false;
    }
    for (; i < n; ++i)
        if (itemDiff(i)) return false;
    return true;
}

// Every item of a run (of element type U) equals `value`.
template <typename U> bool runEqualsValue(const char* data, py::ssize_t stride, size_t n, U value) {
    using S = Stored<U>;
    using L = array::Lanes<S>;
    if (dense<S>(stride)) {
        auto at = [data](size_t i) ARRAY_WALK_INLINE { return data + i * sizeof(S); };
        if constexpr (std::is_same_v<U, bool>) {
            // Any byte but 0 is true.
            const auto zeros = L::broadcast(0);
            if (value)
                return noneDiffer<S>(
                    n, [&](size_t i) ARRAY_WALK_INLINE { return L::load(at(i)) == zeros; }, [&](size_t i) ARRAY_WALK_INLINE { return load<S>(at(i)) == 0; });
            return noneDiffer<S>(
                n, [&](size_t i) ARRAY_WALK_INLINE { return L::load(at(i)) != zeros; }, [&](size_t i) ARRAY_WALK_INLINE { return load<S>(at(i)) != 0; });
        } else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) {
            // 64-bit lanes have no native equality before SSE4.1: compare 32-bit halves, which are
            // all equal exactly when the items are.
            using H = array::Lanes<uint32_t>;
            uint32_t halves[2];
            std::memcpy(halves, &value, sizeof halves);
            typename H::Vector pattern;
            for (size_t k = 0; k < H::count; ++k) pattern[k] = halves[k % 2];
            auto half = [data](size_t k) ARRAY_WALK_INLINE { return data + k * sizeof(uint32_t); };
            return noneDiffer<uint32_t>(
                2 * n, [&](size_t k) ARRAY_WALK_INLINE { return H::load(half(k)) != pattern; },
                [&](size_t k) ARRAY_WALK_INLINE { return load<uint32_t>(half(k)) != halves[k % 2]; });
        } else {
            // != is the negation of == for IEEE values too: NaN differs from everything.
            const auto values = L::broadcast(value);
            return noneDiffer<S>(
                n, [&](size_t i) ARRAY_WALK_INLINE { return L::load(at(i)) != values; }, [&](size_t i) ARRAY_WALK_INLINE { return load<S>(at(i)) != value; });
        }
    }
    for (size_t i = 0; i < n; ++i, data += stride)
        if (!(valueOf<U>(load<S>(data)) == value)) return false;
    return true;
}

// Element types whose every value a double holds exactly (all but bool and the 64-bit integers):
// between two of them, equal values are equal doubles.
template <typename T>
constexpr bool kExactInDouble = !std::is_same_v<T, bool> && (std::is_floating_point_v<T> || sizeof(T) <= 4);

// Four items of type S side by side.
template <typename S> struct Quad {
    typedef S Vector __attribute__((vector_size(4 * sizeof(S))));
    ARRAY_WALK_INLINE static Vector load(const char* items) {
        Vector v;
        std::memcpy(&v, items, sizeof v);
        return v;
    }
};

// Dense runs of two different such types, compared as doubles four items at a time, with an early
// exit only between blocks.
template <typename A, typename B>
ARRAY_WALK_DENSE_LOOP bool denseMixedEqual(const char* a, const char* b, size_t n) {
    typedef double Doubles __attribute__((vector_size(32)));
    const size_t whole = n - n % 4;
    size_t i = 0;
    while (i < whole) {
        const size_t end = std::min(whole, i + kBlock);
        auto diff = __builtin_convertvector(Quad<A>::load(a + i * sizeof(A)), Doubles) !=
                    __builtin_convertvector(Quad<B>::load(b + i * sizeof(B)), Doubles);
        for (i += 4; i < end; i += 4)
            diff |= __builtin_convertvector(Quad<A>::load(a + i * sizeof(A)), Doubles) !=
                    __builtin_convertvector(Quad<B>::load(b + i * sizeof(B)), Doubles);
        if (diff[0] | diff[1] | diff[2] | diff[3]) return false;
    }
    for (; i < n; ++i)
        if (!exactEqual(load<A>(a + i * sizeof(A)), load<B>(b + i * sizeof(B)))) return false;
    return true;
}

// The two runs (element types A and B) hold equal items, position by position.
template <typename A, typename B>
bool runsEqual(const char* a, py::ssize_t strideA, const char* b, py::ssize_t strideB, size_t n) {
    using SA = Stored<A>;
    using SB = Stored<B>;
    if constexpr (std::is_same_v<A, B>) {
        if (dense<SA>(strideA) && dense<SB>(strideB)) {
            using L = array::Lanes<SA>;
            auto atA = [a](size_t i) ARRAY_WALK_INLINE { return a + i * sizeof(SA); };
            auto atB = [b](size_t i) ARRAY_WALK_INLINE { return b + i * sizeof(SA); };
            if constexpr (std::is_same_v<A, bool>) {
                const auto zeros = L::broadcast(0);
                return noneDiffer<SA>(
                    n, [&](size_t i) ARRAY_WALK_INLINE { return (L::load(atA(i)) == zeros) != (L::load(atB(i)) == zeros); },
                    [&](size_t i) ARRAY_WALK_INLINE { return (load<SA>(atA(i)) == 0) != (load<SA>(atB(i)) == 0); });
            } else if constexpr (std::is_integral_v<A>) {
                return std::memcmp(a, b, n * sizeof(SA)) == 0;  // integers are equal exactly when their bytes are
            } else {
                return noneDiffer<SA>(
                    n, [&](size_t i) ARRAY_WALK_INLINE { return L::load(atA(i)) != L::load(atB(i)); },
                    [&](size_t i) ARRAY_WALK_INLINE { return load<SA>(atA(i)) != load<SA>(atB(i)); });
            }
        }
    }
    if constexpr (!std::is_same_v<A, B> && kExactInDouble<A> && kExactInDouble<B>)
        if (dense<SA>(strideA) && dense<SB>(strideB)) return denseMixedEqual<A, B>(a, b, n);
    for (size_t i = 0; i < n; ++i, a += strideA, b += strideB)
        if (!exactEqual(valueOf<A>(load<SA>(a)), valueOf<B>(load<SB>(b)))) return false;
    return true;
}

template <typename A, typename B> bool itemsEqual(const Array& a, const Array& b) {
    return array::forEachRunPair(
        array::dataOf(a), a.shape(), a.strides(), array::dataOf(b), b.shape(), b.strides(),
        [](const std::array<char*, 2>& p, const std::array<py::ssize_t, 2>& s, size_t n) {
            return runsEqual<A, B>(p[0], s[0], p[1], s[1], n);
        });
}

template <typename U> bool allItemsEqual(const Array& a, U value) {
    array::Layouts<1> layout{{array::dataOf(a)}, a.shape(), {a.strides()}};
    return array::forEachRun(layout, true,
                                  [value](const std::array<char*, 1>& p, const std::array<py::ssize_t, 1>& s,
                                          size_t n) { return runEqualsValue<U>(p[0], s[0], n, value); });
}

// ------------------------------------------------------------------ text items

// Reads the items of a text array: kind 'S' holds bytes, kind 'U' code points; trailing NULs are
// padding, as numpy has it. Two 'U' items compare by code points; otherwise texts compare as UTF-8
// bytes, and a 'U' item holding a code point that has no UTF-8 form (a surrogate, or beyond
// U+10FFFF) equals no bytes at all.
struct TextItems {
    explicit TextItems(const Array& array) {
        const py::dtype dtype = array.pyArray().dtype();
        unicode = dtype.kind() == 'U';
        swapped = py::detail::array_descriptor_proxy(dtype.ptr())->byteorder == '>';
        itemSize = static_cast<size_t>(dtype.itemsize());
    }
    std::u32string codePoints(const char* item) const {
        std::u32string out(itemSize / 4, U'\0');
        for (size_t i = 0; i < out.size(); ++i) {
            uint32_t c;
            std::memcpy(&c, item + 4 * i, 4);
            out[i] = swapped ? __builtin_bswap32(c) : c;
        }
        while (!out.empty() && out.back() == 0) out.pop_back();
        return out;
    }
    std::optional<std::string> bytes(const char* item) const {
        if (!unicode) {
            size_t length = itemSize;
            while (length > 0 && item[length - 1] == '\0') --length;
            return std::string(item, length);
        }
        std::string out;
        for (char32_t c : codePoints(item)) {
            if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
            array::appendUtf8(out, c);
        }
        return out;
    }
    bool unicode = false;
    bool swapped = false;
    size_t itemSize = 0;
};

bool sameText(const TextItems& readA, const char* itemA, const TextItems& readB, const char* itemB) {
    if (readA.unicode && readB.unicode) return readA.codePoints(itemA) == readB.codePoints(itemB);
    const auto a = readA.bytes(itemA);
    const auto b = readB.bytes(itemB);
    return a && b && *a == *b;
}

bool textItemsEqual(const Array& a, const Array& b) {
    const TextItems readA(a), readB(b);
    return array::forEachRunPair(
        array::dataOf(a), a.shape(), a.strides(), array::dataOf(b), b.shape(), b.strides(),
        [&](const std::array<char*, 2>& p, const std::array<py::ssize_t, 2>& s, size_t n) {
            const char* itemA = p[0];
            const char* itemB = p[1];
            for (size_t i = 0; i < n; ++i, itemA += s[0], itemB += s[1])
                if (!sameText(readA, itemA, readB, itemB)) return false;
            return true;
        });
}

}  // namespace

// ------------------------------------------------------------------ operators

bool Array::operator==(const Array& other) const {
    const bool empty = isNone();
    const bool otherEmpty = other.isNone();
    if (empty || otherEmpty) return empty && otherEmpty;
    if (size() != other.size()) return false;
    const bool text = hasString();
    if (text != other.hasString()) return false;
    if (text) return textItemsEqual(*this, other);
    return dispatchElementType(pyArray().dtype(), [&](auto tagA) {
        using A = typename decltype(tagA)::type;
        return dispatchElementType(other.pyArray().dtype(), [&](auto tagB) {
            using B = typename decltype(tagB)::type;
            return itemsEqual<A, B>(*this, other);
        });
    });
}

bool Array::operator!=(const Array& other) const { return !(*this == other); }

template <typename T> bool Array::operator==(const T& scalar) const {
    if (isNone() || hasString()) return false;
    return dispatchElementType(pyArray().dtype(), [&](auto tag) {
        using U = typename decltype(tag)::type;
        U value;
        if (!exactlyAs<U>(scalar, value)) return false;  // no item of this type can equal it
        return allItemsEqual<U>(*this, value);
    });
}

template <typename T> bool Array::operator!=(const T& scalar) const { return !(*this == scalar); }

bool Array::operator==(const std::string& text) const {
    if (isNone() || !hasString()) return false;
    const TextItems read(*this);
    array::Layouts<1> layout{{array::dataOf(*this)}, shape(), {strides()}};
    return array::forEachRun(
        layout, true, [&](const std::array<char*, 1>& p, const std::array<py::ssize_t, 1>& s, size_t n) {
            const char* item = p[0];
            for (size_t i = 0; i < n; ++i, item += s[0]) {
                const auto itemText = read.bytes(item);
                if (!itemText || *itemText != text) return false;
            }
            return true;
        });
}

bool Array::operator!=(const std::string& text) const { return !(*this == text); }

#define CORE_INSTANTIATE_SCALAR_COMPARISON(T)               \
    template bool Array::operator== <T>(const T&) const; \
    template bool Array::operator!= <T>(const T&) const;
CORE_FOR_EACH_ELEMENT_TYPE(CORE_INSTANTIATE_SCALAR_COMPARISON)
#undef CORE_INSTANTIATE_SCALAR_COMPARISON

}  // namespace core
