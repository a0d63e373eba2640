// Scalar assignment and the in-place operators += -= *= /= of Array.
//
// Rules:
// - A scalar must have the array's element type (no silent conversion); text arrays take no scalar.
// - An array operand must hold the same number of items, and items of no higher kind than the
//   target's (bool < integer < floating), as numpy's "same_kind" casting asks of its in-place
//   operators: floating items going into an integer array are refused, as a float scalar is.
//   Unlike numpy, signed and unsigned integers are one kind. The items, in logical order, are
//   converted to the target's element type as numpy's astype does: integers wrap, doubles round to
//   float (beyond float's range to infinity).
// - Integer arithmetic wraps around (two's complement), as numpy's does; that includes
//   INT_MIN / -1, which gives INT_MIN. Integer division truncates toward zero (C++ `/`); division
//   by one scalar goes by multiplication. Integer division by zero is refused before any item is
//   written. Floating arithmetic follows IEEE.
// - Arithmetic on a bool array is refused: numpy gives + and * logical meanings and refuses - and /,
//   which is no arithmetic to build on. A bool array may be the right operand (false 0, true 1).
// - A read-only numpy array is refused before anything is written.
// - When the operand shares memory with the target in another layout (for instance a reversed
//   view), its items are copied first, so every item combines with the operand's original value.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "array.h"
#include "array/array_internal.h"
#include "array/array_walk.h"

namespace core {

namespace {

namespace py = pybind11;
using array::dispatchElementType;
using array::dense;
using array::load;
using array::store;
using array::Stored;
using array::storedOf;
using array::valueOf;

enum class Op { Add, Subtract, Multiply, Divide };

std::string opName(Op op) {
    switch (op) {
        case Op::Add: return "operator+=";
        case Op::Subtract: return "operator-=";
        case Op::Multiply: return "operator*=";
        case Op::Divide: return "operator/=";
    }
    return "operator";
}

// Unsigned arithmetic at least as wide as int, so that small types do not promote to a signed int
// that could overflow (uint16 * uint16 does).
template <typename T>
using Wide = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;

template <Op op, typename T> inline T apply(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (op == Op::Add) return a + b;
        else if constexpr (op == Op::Subtract) return a - b;
        else if constexpr (op == Op::Multiply) return a * b;
        else return a / b;
    } else {
        using W = Wide<T>;
        const W x = static_cast<W>(a);
        const W y = static_cast<W>(b);
        if constexpr (op == Op::Add) return static_cast<T>(static_cast<W>(x + y));
        else if constexpr (op == Op::Subtract) return static_cast<T>(static_cast<W>(x - y));
        else if constexpr (op == Op::Multiply) return static_cast<T>(static_cast<W>(x * y));
        else {
            // b is not zero (checked before). MIN / -1 does not fit: it wraps to MIN, like -MIN.
            if constexpr (std::is_signed_v<T>)
                if (b == static_cast<T>(-1)) return static_cast<T>(static_cast<W>(W{0} - x));
            return static_cast<T>(a / b);
        }
    }
}

// Whether items of type S may go into an array of type T (never bool): not floating into integer.
template <typename T, typename S> constexpr bool sameKindOrLower = std::is_floating_point_v<T> || !std::is_floating_point_v<S>;

// An operand item of type S as an item of the target type T: rounds to nearest, or wraps modulo
// 2^bits.
template <typename T, typename S> inline T convertItem(S value) {
    static_assert(sameKindOrLower<T, S>);
    return static_cast<T>(value);
}

template <typename T, typename = void> struct LaneType { using type = T; };
template <typename T> struct LaneType<T, std::enable_if_t<std::is_integral_v<T>>> {
    using type = std::make_unsigned_t<T>;
};

// The items of a dense run combined with the items of another (operand not null) or with a
// scalar. Integers are combined as unsigned lanes of their width, which wrap as two's complement
// does; integer division has no lanes and goes item by item.
template <Op op, typename T> ARRAY_WALK_DENSE_LOOP void applyDense(char* target, const char* operand, T scalar, size_t n) {
    if constexpr (op == Op::Divide && std::is_integral_v<T>) {
        for (size_t i = 0; i < n; ++i) {
            char* item = target + i * sizeof(T);
            store(item, apply<op>(load<T>(item), operand ? load<T>(operand + i * sizeof(T)) : scalar));
        }
    } else {
        using V = typename LaneType<T>::type;
        using L = array::Lanes<V>;
        auto combine = [](const typename L::Vector& x, const typename L::Vector& y) ARRAY_WALK_INLINE {
            if constexpr (op == Op::Add) return x + y;
            else if constexpr (op == Op::Subtract) return x - y;
            else if constexpr (op == Op::Multiply) return x * y;
            else return x / y;
        };
        // A cache line (two vectors) per step, as numpy's loops go: on an array beyond the caches, *=
        // by a scalar took 12% longer one vector at a time (with an array operand, no difference).
        auto runLines = [target, n, combine](auto operandAt) ARRAY_WALK_INLINE {
            constexpr size_t width = sizeof(typename L::Vector);
            size_t i = 0;
            for (; i + 2 * L::count <= n; i += 2 * L::count) {
                char* items = target + i * sizeof(T);
                const auto first = L::load(items);
                const auto second = L::load(items + width);
                L::store(items, combine(first, operandAt(i)));
                L::store(items + width, combine(second, operandAt(i + L::count)));
            }
            if (i + L::count <= n) {
                char* items = target + i * sizeof(T);
                L::store(items, combine(L::load(items), operandAt(i)));
                i += L::count;
            }
            return i;
        };
        size_t i;
        if (operand) {
            i = runLines([operand](size_t k) ARRAY_WALK_INLINE { return L::load(operand + k * sizeof(T)); });
        } else {
            V lane;
            std::memcpy(&lane, &scalar, sizeof lane);
            const auto scalars = L::broadcast(lane);
            i = runLines([scalars](size_t) ARRAY_WALK_INLINE { return scalars; });
        }
        for (; i < n; ++i) {
            char* item = target + i * sizeof(T);
            store(item, apply<op>(load<T>(item), operand ? load<T>(operand + i * sizeof(T)) : scalar));
        }
    }
}

void requireWritable(const Array& array, const std::string& operation) {
    if (!array.pyArray().writeable())
        throw std::invalid_argument(operation + ": cannot modify the items of a read-only numpy array");
}

array::Layouts<1> layoutOf(const Array& array) {
    return {{array::dataOf(array)}, array.shape(), {array.strides()}};
}

// ------------------------------------------------------------------ scalar operations

template <typename T> void fill(Array& array, T scalar) {
    using S = Stored<T>;
    const S stored = storedOf<T>(scalar);
    array::forEachRun(layoutOf(array), true,
                           [stored](const std::array<char*, 1>& p, const std::array<py::ssize_t, 1>& s, size_t n) {
                               if (dense<S>(s[0])) {
                                   using L = array::Lanes<S>;
                                   const auto values = L::broadcast(stored);
                                   const size_t whole = n - n % L::count;
                                   size_t i = 0;
                                   for (; i < whole; i += L::count) L::store(p[0] + i * sizeof(S), values);
                                   for (; i < n; ++i) store(p[0] + i * sizeof(S), stored);
                               } else {
                                   char* item = p[0];
                                   for (size_t i = 0; i < n; ++i, item += s[0]) store(item, stored);
                               }
                               return true;
                           });
}

// Integer division of many dividends by one divisor, by multiplication: Granlund and Montgomery,
// "Division by Invariant Integers using Multiplication" (1994), figure 4.1, on 64-bit magnitudes.
// Exact for every dividend, and many times faster than a divide instruction per item. Like the
// item-by-item division it truncates toward zero, and MIN / -1 wraps to MIN.
template <typename T> class ScalarDivision {
public:
    explicit ScalarDivision(T divisor) : _divisor(divisor), _divisorNegative(isNegative(divisor)) {
        const uint64_t d = magnitude(divisor);  // not 0: refused before
        const unsigned l = d == 1 ? 0u : 64u - static_cast<unsigned>(__builtin_clzll(d - 1));  // ceil(log2 d)
        const unsigned __int128 twoToL = static_cast<unsigned __int128>(1) << l;
        _multiplier = static_cast<uint64_t>(((static_cast<unsigned __int128>(1) << 64) * (twoToL - d)) / d + 1);
        _shift1 = l < 1 ? l : 1;
        _shift2 = l > 0 ? l - 1 : 0;
    }
    T operator()(T dividend) const {
        const uint64_t n = magnitude(dividend);
        const uint64_t t = static_cast<uint64_t>((static_cast<unsigned __int128>(_multiplier) * n) >> 64);
        const uint64_t q = (t + ((n - t) >> _shift1)) >> _shift2;
        return static_cast<T>(isNegative(dividend) != _divisorNegative ? uint64_t{0} - q : q);
    }

    T divisor() const { return _divisor; }

private:
    static bool isNegative(T value) {
        if constexpr (std::is_signed_v<T>) return value < 0;
        else return false;
    }
    static uint64_t magnitude(T value) {
        const uint64_t bits = static_cast<uint64_t>(value);  // sign-extended for negative values
        return isNegative(value) ? uint64_t{0} - bits : bits;
    }
    T _divisor;
    bool _divisorNegative;
    uint64_t _multiplier = 0;
    unsigned _shift1 = 0;
    unsigned _shift2 = 0;
};

template <typename E, size_t L> struct VectorOf {
    typedef E type __attribute__((vector_size(L * sizeof(E))));
};

// Integer division of a dense run by one divisor. 8-bit items of a long run look their quotient up
// in a table of all 256. 16- and 32-bit items go eight or four at a time through floating lanes
// (float for 16 bits, via int32; double for 32): an integer below 2^24 (2^53) divided in float
// (double) rounds to a value that truncates to the exact quotient, since a quotient that is no
// integer lies at least 1/|divisor| from one and the rounding error stays below that. MIN / -1,
// whose quotient does not fit, 64-bit items and the rest of a run go by multiplication.
template <typename T> ARRAY_WALK_DENSE_LOOP void divideDense(char* items, size_t n, const ScalarDivision<T>& divide) {
    size_t i = 0;
    if constexpr (sizeof(T) == 1) {
        if (n >= 256) {  // shorter runs do not repay the table
            T quotients[256];
            for (unsigned k = 0; k < 256; ++k) quotients[k] = divide(static_cast<T>(k));
            for (; i < n; ++i) store(items + i, quotients[load<uint8_t>(items + i)]);
        }
    } else if constexpr (sizeof(T) <= 4) {
        constexpr bool viaInt32 = sizeof(T) == 2;
        constexpr size_t L = viaInt32 ? 8 : 4;
        using F = std::conditional_t<viaInt32, float, double>;
        using Items = typename VectorOf<T, L>::type;
        using Wide = typename VectorOf<std::conditional_t<viaInt32, int32_t, T>, L>::type;
        using Values = typename VectorOf<F, L>::type;
        if (!(std::is_signed_v<T> && divide.divisor() == static_cast<T>(-1))) {
            Values divisors;
            for (size_t k = 0; k < L; ++k) divisors[k] = static_cast<F>(divide.divisor());
            for (; i + L <= n; i += L) {
                Items v;
                std::memcpy(&v, items + i * sizeof(T), sizeof v);
                const Values q = __builtin_convertvector(__builtin_convertvector(v, Wide), Values) / divisors;
                v = __builtin_convertvector(__builtin_convertvector(q, Wide), Items);
                std::memcpy(items + i * sizeof(T), &v, sizeof v);
            }
        }
    }
    for (; i < n; ++i) {
        char* item = items + i * sizeof(T);
        store(item, divide(load<T>(item)));
    }
}

template <Op op, typename T> void applyScalar(Array& array, const T& scalar) {
    array.must().haveValidDataTypeForSettingScalar<T>();
    if constexpr (std::is_same_v<T, bool>) {
        throw py::type_error(opName(op) + ": arithmetic is not defined for an array of bool");
    } else {
        requireWritable(array, opName(op));
        if constexpr (op == Op::Divide && std::is_integral_v<T>)
            if (scalar == 0)
                throw std::invalid_argument(opName(op) + ": division of an array of " + typeWord<T>() + " by zero");
        const T value = scalar;
        if constexpr (op == Op::Divide && std::is_integral_v<T>) {
            const ScalarDivision<T> divide(value);
            array::forEachRun(
                layoutOf(array), true, [&divide](const std::array<char*, 1>& p, const std::array<py::ssize_t, 1>& s, size_t n) {
                    if (dense<T>(s[0])) {
                        divideDense(p[0], n, divide);
                    } else {
                        char* item = p[0];
                        for (size_t i = 0; i < n; ++i, item += s[0]) store(item, divide(load<T>(item)));
                    }
                    return true;
                });
        } else {
            array::forEachRun(
                layoutOf(array), true, [value](const std::array<char*, 1>& p, const std::array<py::ssize_t, 1>& s, size_t n) {
                    if (dense<T>(s[0])) {
                        using V = typename LaneType<T>::type;
                        V lane;
                        std::memcpy(&lane, &value, sizeof lane);
                        applyDense<op, V>(p[0], nullptr, lane, n);
                    } else {
                        char* item = p[0];
                        for (size_t i = 0; i < n; ++i, item += s[0]) store(item, apply<op>(load<T>(item), value));
                    }
                    return true;
                });
        }
    }
}

// ------------------------------------------------------------------ array operations

// The bytes an array's items may touch.
std::pair<const char*, const char*> byteSpan(const Array& array) {
    const char* low = array::dataOf(array);
    const char* high = low;
    const std::vector<size_t> shape = array.shape();
    const std::vector<py::ssize_t> strides = array.strides();
    for (size_t d = 0; d < shape.size(); ++d) {
        const py::ssize_t reach = strides[d] * static_cast<py::ssize_t>(shape[d] - 1);
        if (reach < 0) low += reach;
        else high += reach;
    }
    return {low, high + array.pyArray().itemsize()};
}

// The operand's items must be read before the target's writes can reach them: the two share
// memory, and not item for item in the same place.
bool operandNeedsCopy(const Array& target, const Array& operand) {
    const auto [lowT, highT] = byteSpan(target);
    const auto [lowO, highO] = byteSpan(operand);
    if (!(lowT < highO && lowO < highT)) return false;
    if (target.pyArray().itemsize() != operand.pyArray().itemsize()) return true;
    const auto t = array::simplify(layoutOf(target), false);
    const auto o = array::simplify(layoutOf(operand), false);
    return !(t.data == o.data && t.shape == o.shape && t.strides == o.strides);
}

// n target items, targetStride bytes apart, combined with n items of the same type side by side.
template <Op op, typename T> void combineWithDense(char* target, py::ssize_t targetStride, const char* operand, size_t n) {
    if (dense<T>(targetStride)) {
        applyDense<op, T>(target, operand, T{}, n);
        return;
    }
    for (size_t i = 0; i < n; ++i, target += targetStride)
        store(target, apply<op>(load<T>(target), load<T>(operand + i * sizeof(T))));
}

using CombineWithDense = void (*)(char* target, py::ssize_t targetStride, const char* operand, size_t n);

// The target's items combined with the operand's, paired in logical order. An operand of another
// element type goes through a buffer of T, a chunk of each run at a time, so that only that
// conversion is compiled per pair of types and the arithmetic once per operation and target type.
template <typename T, typename S>
void combine(char* target, const std::vector<size_t>& targetShape, const std::vector<py::ssize_t>& targetStrides,
             char* operand, const std::vector<size_t>& operandShape, const std::vector<py::ssize_t>& operandStrides,
             CombineWithDense combineRun) {
    array::forEachRunPair(
        target, targetShape, targetStrides, operand, operandShape, operandStrides,
        [combineRun](const std::array<char*, 2>& p, const std::array<py::ssize_t, 2>& s, size_t n) {
            if constexpr (std::is_same_v<T, S>) {
                if (dense<T>(s[1])) {
                    combineRun(p[0], s[0], p[1], n);
                    return true;
                }
            }
            constexpr size_t kChunk = 1024;
            T converted[kChunk];
            for (size_t done = 0; done < n; done += kChunk) {
                const size_t m = std::min(kChunk, n - done);
                const char* item = p[1] + static_cast<py::ssize_t>(done) * s[1];
                for (size_t i = 0; i < m; ++i, item += s[1]) converted[i] = convertItem<T>(valueOf<S>(load<Stored<S>>(item)));
                combineRun(p[0] + static_cast<py::ssize_t>(done) * s[0], s[0], reinterpret_cast<const char*>(converted), m);
            }
            return true;
        });
}

// True when an operand item becomes 0 as an item of type T.
template <typename T, typename S> bool hasZeroDivisor(const Array& operand) {
    using SS = Stored<S>;
    return !array::forEachRun(
        layoutOf(operand), true, [](const std::array<char*, 1>& p, const std::array<py::ssize_t, 1>& s, size_t n) {
            const char* item = p[0];
            bool zero = false;
            for (size_t i = 0; i < n; ++i, item += s[0]) zero |= convertItem<T>(valueOf<S>(load<SS>(item))) == T{0};
            return !zero;
        });
}

template <typename T, typename S> std::vector<T> convertedCopy(const Array& operand) {
    std::vector<T> copy;
    copy.reserve(operand.size());
    array::Cursor cursor(array::dataOf(operand), operand.shape(), operand.strides());
    for (size_t i = 0; i < operand.size(); ++i) {
        copy.push_back(convertItem<T>(valueOf<S>(load<Stored<S>>(cursor.item()))));
        cursor.advance(1);
    }
    return copy;
}

[[noreturn]] void refuseZeroDivisor(Op op, const char* typeName) {
    throw std::invalid_argument(opName(op) + ": division by zero: an item of the divisor is 0 as " + typeName);
}

// How one operation combines items of T: the dense kernel, and whether a zero divisor is refused.
// The kernel is the only part compiled per operation; what walks, converts and copies the operand
// is compiled once per pair of types and serves all four operations.
template <typename T> struct Combination {
    Op op;
    CombineWithDense dense;
    bool refusesZero;
};

// Signed and unsigned integers of one width add, subtract and multiply alike (as unsigned lanes,
// wrapping): they share one kernel.
template <typename T> Combination<T> combinationOf(Op op) {
    using V = typename LaneType<T>::type;
    switch (op) {
        case Op::Add: return {op, &combineWithDense<Op::Add, V>, false};
        case Op::Subtract: return {op, &combineWithDense<Op::Subtract, V>, false};
        case Op::Multiply: return {op, &combineWithDense<Op::Multiply, V>, false};
        case Op::Divide: break;
    }
    return {op, &combineWithDense<Op::Divide, T>, std::is_integral_v<T>};
}

template <typename T> void applyCopy(Array& target, const std::vector<T>& copy, const Combination<T>& how) {
    if (how.refusesZero && std::find(copy.begin(), copy.end(), T{0}) != copy.end()) refuseZeroDivisor(how.op, typeWord<T>());
    combine<T, T>(array::dataOf(target), target.shape(), target.strides(),
                  reinterpret_cast<char*>(const_cast<T*>(copy.data())), {copy.size()},
                  {static_cast<py::ssize_t>(sizeof(T))}, how.dense);
}

template <typename T, typename S> void applyArrayTyped(Array& target, const Array& operand, const Combination<T>& how) {
    if (operandNeedsCopy(target, operand)) {
        applyCopy<T>(target, convertedCopy<T, S>(operand), how);
        return;
    }
    if constexpr (std::is_integral_v<T>)
        if (how.refusesZero && hasZeroDivisor<T, S>(operand)) refuseZeroDivisor(how.op, typeWord<T>());
    combine<T, S>(array::dataOf(target), target.shape(), target.strides(), array::dataOf(operand),
                  operand.shape(), operand.strides(), how.dense);
}

void applyArray(Op op, Array& target, const Array& operand) {
    const std::string name = opName(op);
    if (target.hasString() || operand.hasString())
        throw py::type_error(name + ": arithmetic is not defined for an array containing a string");
    if (target.size() != operand.size())
        throw std::invalid_argument(name + ": the arrays differ in size: " + std::to_string(target.size()) +
                              " items against " + std::to_string(operand.size()));
    if (target.size() == 0) return;
    dispatchElementType(target.pyArray().dtype(), [&](auto targetTag) {
        using T = typename decltype(targetTag)::type;
        if constexpr (std::is_same_v<T, bool>) {
            throw py::type_error(name + ": arithmetic is not defined for an array of bool");
        } else {
            requireWritable(target, name);
            const Combination<T> how = combinationOf<T>(op);
            dispatchElementType(operand.pyArray().dtype(), [&](auto operandTag) {
                using S = typename decltype(operandTag)::type;
                if constexpr (sameKindOrLower<T, S>)
                    applyArrayTyped<T, S>(target, operand, how);
                else
                    throw py::type_error(name + ": the operand's " + typeWord<S>() + " items do not go into an array of " +
                                         typeWord<T>() + " (numpy's same_kind rule): convert them first, for "
                                         "instance with numpy's round or trunc and astype");
            });
        }
    });
}

}  // namespace

template <typename T> void Array::Assertions::haveValidDataTypeForSettingScalar() const {
    if (_array->hasString()) throw py::type_error("cannot assign a scalar to an array containing a string");
    if (!_array->hasDataOfType<T>()) throw py::type_error(std::string("Wrong requested type ") + typeWord<T>());
}

template <typename T> Array& Array::operator=(const T& scalar) {
    must().haveValidDataTypeForSettingScalar<T>();
    requireWritable(*this, "operator=");
    fill<T>(*this, scalar);
    return *this;
}

template <typename T> Array& Array::operator+=(const T& scalar) {
    applyScalar<Op::Add>(*this, scalar);
    return *this;
}
template <typename T> Array& Array::operator-=(const T& scalar) {
    applyScalar<Op::Subtract>(*this, scalar);
    return *this;
}
template <typename T> Array& Array::operator*=(const T& scalar) {
    applyScalar<Op::Multiply>(*this, scalar);
    return *this;
}
template <typename T> Array& Array::operator/=(const T& scalar) {
    applyScalar<Op::Divide>(*this, scalar);
    return *this;
}

Array& Array::operator+=(const Array& other) {
    applyArray(Op::Add, *this, other);
    return *this;
}
Array& Array::operator-=(const Array& other) {
    applyArray(Op::Subtract, *this, other);
    return *this;
}
Array& Array::operator*=(const Array& other) {
    applyArray(Op::Multiply, *this, other);
    return *this;
}
Array& Array::operator/=(const Array& other) {
    applyArray(Op::Divide, *this, other);
    return *this;
}

#define CORE_INSTANTIATE_SCALAR_ARITHMETIC(T)                                   \
    template void Array::Assertions::haveValidDataTypeForSettingScalar<T>() const; \
    template Array& Array::operator= <T>(const T&);                            \
    template Array& Array::operator+= <T>(const T&);                           \
    template Array& Array::operator-= <T>(const T&);                           \
    template Array& Array::operator*= <T>(const T&);                           \
    template Array& Array::operator/= <T>(const T&);
CORE_FOR_EACH_ELEMENT_TYPE(CORE_INSTANTIATE_SCALAR_ARITHMETIC)
#undef CORE_INSTANTIATE_SCALAR_ARITHMETIC

}  // namespace core
