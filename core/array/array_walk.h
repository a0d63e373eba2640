#pragma once
// Library-internal: visits the items of one array, or of two arrays side by side, as runs
// (first item, byte stride, count), so the typed loops of comparison, assignment and arithmetic
// stay tight loops over raw buffers whatever the memory layout.
//
// Element-wise work on arrays of one shape may take the items in any order, so those layouts are
// first brought to memory order (negative strides flipped, dimensions sorted by stride) and their
// dense dimensions merged: a C- or Fortran-contiguous array becomes a single run. Arrays of
// different shapes are paired in logical row-major order, each walked by its own cursor.
#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <vector>

#include "array.h"

// The vector values below live in helpers and lambdas that are always inlined into the dense loops
// (ARRAY_WALK_INLINE): they never cross a call between code built with and without AVX, which pass
// such values differently, so GCC's note about that (-Wpsabi) does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace core::array {

using pybind11::ssize_t;

// How an item of element type T sits in memory. bool items are read as bytes: a numpy bool array
// can hold any byte, and reading one that is neither 0 nor 1 as a C++ bool is undefined.
template <typename T> using Stored = std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>;

template <typename T> inline T valueOf(Stored<T> stored) {
    if constexpr (std::is_same_v<T, bool>) return stored != 0;
    else return stored;
}

template <typename T> inline Stored<T> storedOf(T value) {
    if constexpr (std::is_same_v<T, bool>) return value ? 1 : 0;
    else return value;
}

// A run whose items lie side by side. Dense runs are read and written through memcpy (here and in
// Lanes), so numpy's unaligned arrays are handled alike.
template <typename S> inline bool dense(ssize_t stride) { return stride == static_cast<ssize_t>(sizeof(S)); }

template <typename S> inline S load(const char* item) {
    S value;
    std::memcpy(&value, item, sizeof(S));
    return value;
}

template <typename S> inline void store(char* item, S value) { std::memcpy(item, &value, sizeof(S)); }

// The loops over dense runs are compiled twice, for the x86-64 baseline and for AVX2 (which adds
// the 32-bit multiply and 64-bit compare that SSE2 lacks); the loader picks one for the processor.
#define ARRAY_WALK_DENSE_LOOP __attribute__((target_clones("avx2", "default")))
// Every function or lambda that a dense loop calls with vector arguments or results carries this:
// at any optimisation level it becomes part of the loop's AVX2 copy instead of a call into code
// built for the baseline, which would take and return the vectors in other registers.
#define ARRAY_WALK_INLINE __attribute__((always_inline))

// Thirty-two bytes of items of type S as one vector (GCC vector extension). The dense loops are
// written on these, so they handle several items per instruction whatever the optimizer's cost
// model would decide for a plain loop. Comparing two vectors gives a mask vector: -1 or 0 per lane.
template <typename S> struct Lanes {
    typedef S Vector __attribute__((vector_size(32)));
    static constexpr size_t count = 32 / sizeof(S);
    ARRAY_WALK_INLINE static Vector load(const char* items) {
        Vector v;
        std::memcpy(&v, items, sizeof v);
        return v;
    }
    ARRAY_WALK_INLINE static void store(char* items, const Vector& v) { std::memcpy(items, &v, sizeof v); }
    ARRAY_WALK_INLINE static Vector broadcast(S value) {
        Vector v;
        for (size_t i = 0; i < count; ++i) v[i] = value;
        return v;
    }
    template <typename Mask> ARRAY_WALK_INLINE static bool any(const Mask& mask) {
        bool set = false;
        for (size_t i = 0; i < count; ++i) set |= mask[i] != 0;
        return set;
    }
};

// K arrays of one shape: their first items and their byte strides.
template <size_t K> struct Layouts {
    std::array<char*, K> data;
    std::vector<size_t> shape;
    std::array<std::vector<ssize_t>, K> strides;
};

inline char* dataOf(const Array& array) {
    return static_cast<char*>(const_cast<void*>(array.pyArray().data()));
}

inline size_t itemCount(const std::vector<size_t>& shape) {
    size_t total = 1;
    for (size_t extent : shape) total *= extent;
    return total;
}

// Drops extent-1 dimensions, then (when `anyOrder`) flips the first array's negative strides and
// sorts the dimensions by its stride, largest first, applying the same to every array; finally
// merges neighbouring dimensions that every array steps through evenly.
template <size_t K> Layouts<K> simplify(Layouts<K> in, bool anyOrder) {
    Layouts<K> out;
    out.data = in.data;
    for (size_t d = 0; d < in.shape.size(); ++d) {
        if (in.shape[d] == 1) continue;
        out.shape.push_back(in.shape[d]);
        for (size_t k = 0; k < K; ++k) out.strides[k].push_back(in.strides[k][d]);
    }
    const size_t nd = out.shape.size();
    if (anyOrder && nd > 0) {
        for (size_t d = 0; d < nd; ++d) {
            if (out.strides[0][d] >= 0) continue;
            for (size_t k = 0; k < K; ++k) {
                out.data[k] += out.strides[k][d] * static_cast<ssize_t>(out.shape[d] - 1);
                out.strides[k][d] = -out.strides[k][d];
            }
        }
        std::vector<size_t> order(nd);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return out.strides[0][a] > out.strides[0][b]; });
        Layouts<K> sorted;
        sorted.data = out.data;
        for (size_t d : order) {
            sorted.shape.push_back(out.shape[d]);
            for (size_t k = 0; k < K; ++k) sorted.strides[k].push_back(out.strides[k][d]);
        }
        out = std::move(sorted);
    }
    if (nd > 1) {
        Layouts<K> merged;
        merged.data = out.data;
        merged.shape.push_back(out.shape[0]);
        for (size_t k = 0; k < K; ++k) merged.strides[k].push_back(out.strides[k][0]);
        for (size_t d = 1; d < nd; ++d) {
            bool even = true;
            for (size_t k = 0; k < K; ++k)
                even = even && merged.strides[k].back() == out.strides[k][d] * static_cast<ssize_t>(out.shape[d]);
            if (even) {
                merged.shape.back() *= out.shape[d];
                for (size_t k = 0; k < K; ++k) merged.strides[k].back() = out.strides[k][d];
            } else {
                merged.shape.push_back(out.shape[d]);
                for (size_t k = 0; k < K; ++k) merged.strides[k].push_back(out.strides[k][d]);
            }
        }
        out = std::move(merged);
    }
    return out;
}

// What a walk calls per run: the runs' first items, their byte strides and the count of items.
// Returning false stops the walk. The walks below are compiled once per number of arrays, the typed
// loops once per element type: one indirect call per run, none per item.
template <size_t K>
using RunFunction = bool (*)(void* context, const std::array<char*, K>& items, const std::array<ssize_t, K>& strides,
                             size_t count);

inline size_t magnitude(ssize_t stride) { return static_cast<size_t>(stride < 0 ? -stride : stride); }

// When the arrays disagree on memory order (one C-, the other Fortran-ordered, say), the
// innermost dimension, chosen by the first array, jumps through another array's memory: item by
// item each access would touch a new cache line. The dimension along which such an array is
// densest, if it is not the innermost one, is walked in tiles with the innermost one instead, so
// that the lines fetched for one row of a tile serve the next rows too. nd - 1 means no tiling.
template <size_t K> size_t tileDimension(const Layouts<K>& l) {
    const size_t nd = l.shape.size();
    for (size_t k = 1; k < K; ++k) {
        if (magnitude(l.strides[k][nd - 1]) < 64) continue;
        size_t densest = nd - 1;
        for (size_t d = 0; d + 1 < nd; ++d)
            if (magnitude(l.strides[k][d]) < magnitude(l.strides[k][densest])) densest = d;
        if (densest != nd - 1) return densest;
    }
    return nd - 1;
}

// The walk of walkRuns in tiles of kTileRows indices of dimension t by kTileItems items of the
// innermost dimension; the other dimensions are walked one index at a time around the tiles.
template <size_t K> bool walkTiles(const Layouts<K>& l, size_t t, RunFunction<K> run, void* context) {
    constexpr size_t kTileRows = 16;
    constexpr size_t kTileItems = 256;
    const size_t nd = l.shape.size();
    const size_t in = nd - 1;
    std::array<ssize_t, K> inner{};
    for (size_t k = 0; k < K; ++k) inner[k] = l.strides[k][in];
    std::vector<size_t> index(nd, 0);
    std::array<char*, K> base = l.data;
    for (;;) {
        for (size_t i0 = 0; i0 < l.shape[t]; i0 += kTileRows) {
            const size_t i1 = std::min(i0 + kTileRows, l.shape[t]);
            for (size_t j0 = 0; j0 < l.shape[in]; j0 += kTileItems) {
                const size_t count = std::min(kTileItems, l.shape[in] - j0);
                for (size_t i = i0; i < i1; ++i) {
                    std::array<char*, K> row;
                    for (size_t k = 0; k < K; ++k)
                        row[k] = base[k] + static_cast<ssize_t>(i) * l.strides[k][t] +
                                 static_cast<ssize_t>(j0) * inner[k];
                    if (!run(context, row, inner, count)) return false;
                }
            }
        }
        size_t d = in;
        for (;;) {
            if (d == 0) return true;
            --d;
            if (d == t) continue;
            for (size_t k = 0; k < K; ++k) base[k] += l.strides[k][d];
            if (++index[d] < l.shape[d]) break;
            for (size_t k = 0; k < K; ++k) base[k] -= l.strides[k][d] * static_cast<ssize_t>(l.shape[d]);
            index[d] = 0;
        }
    }
}

template <size_t K> bool walkRuns(const Layouts<K>& input, bool anyOrder, RunFunction<K> run, void* context) {
    if (itemCount(input.shape) == 0) return true;
    const Layouts<K> l = simplify(input, anyOrder);
    const size_t nd = l.shape.size();
    std::array<ssize_t, K> inner{};
    if (nd == 0) return run(context, l.data, inner, size_t{1});
    if (anyOrder && nd > 1) {
        const size_t t = tileDimension(l);
        if (t != nd - 1) return walkTiles(l, t, run, context);
    }
    for (size_t k = 0; k < K; ++k) inner[k] = l.strides[k][nd - 1];
    const size_t innerCount = l.shape[nd - 1];
    std::vector<size_t> index(nd, 0);
    std::array<char*, K> row = l.data;
    for (;;) {
        if (!run(context, row, inner, innerCount)) return false;
        size_t d = nd - 1;
        for (;;) {
            if (d == 0) return true;
            --d;
            for (size_t k = 0; k < K; ++k) row[k] += l.strides[k][d];
            if (++index[d] < l.shape[d]) break;
            for (size_t k = 0; k < K; ++k) row[k] -= l.strides[k][d] * static_cast<ssize_t>(l.shape[d]);
            index[d] = 0;
        }
    }
}

template <size_t K, typename Run> RunFunction<K> runFunctionOf() {
    return [](void* context, const std::array<char*, K>& items, const std::array<ssize_t, K>& strides, size_t count) {
        return (*static_cast<Run*>(context))(items, strides, count);
    };
}

// Calls run(items, strides, count) for each run of the K arrays (one shape), stopping early when
// it returns false; returns false then. Zero items: no call.
template <size_t K, typename Run> bool forEachRun(const Layouts<K>& layouts, bool anyOrder, Run&& run) {
    using R = std::remove_reference_t<Run>;
    return walkRuns<K>(layouts, anyOrder, runFunctionOf<K, R>(), const_cast<void*>(static_cast<const void*>(&run)));
}

// Walks one array in logical row-major order, run by run.
class Cursor {
public:
    Cursor(char* data, const std::vector<size_t>& shape, const std::vector<ssize_t>& strides) {
        Layouts<1> in{{data}, shape, {strides}};
        _layout = simplify(in, false);
        const size_t nd = _layout.shape.size();
        _index.assign(nd, 0);
        _row = _layout.data[0];
        _item = _row;
        _stride = nd ? _layout.strides[0][nd - 1] : 0;
        _runLength = nd ? _layout.shape[nd - 1] : 1;
        _left = _runLength;
    }
    char* item() const { return _item; }
    ssize_t stride() const { return _stride; }
    size_t left() const { return _left; }  // items left in the current run, the current one included
    // Moves n items on (n <= left()); an exhausted run moves to the next one.
    void advance(size_t n) {
        _item += _stride * static_cast<ssize_t>(n);
        _left -= n;
        if (_left != 0) return;
        const size_t nd = _layout.shape.size();
        size_t d = nd == 0 ? 0 : nd - 1;
        for (;;) {
            if (d == 0) break;  // past the end: nothing is read any more
            --d;
            _row += _layout.strides[0][d];
            if (++_index[d] < _layout.shape[d]) break;
            _row -= _layout.strides[0][d] * static_cast<ssize_t>(_layout.shape[d]);
            _index[d] = 0;
        }
        _item = _row;
        _left = _runLength;
    }

private:
    Layouts<1> _layout;
    std::vector<size_t> _index;
    char* _row = nullptr;
    char* _item = nullptr;
    ssize_t _stride = 0;
    size_t _runLength = 1;
    size_t _left = 1;
};

inline bool walkRunPairs(char* dataA, const std::vector<size_t>& shapeA, const std::vector<ssize_t>& stridesA,
                         char* dataB, const std::vector<size_t>& shapeB, const std::vector<ssize_t>& stridesB,
                         RunFunction<2> run, void* context) {
    if (shapeA == shapeB) {
        Layouts<2> both{{dataA, dataB}, shapeA, {stridesA, stridesB}};
        return walkRuns<2>(both, true, run, context);
    }
    size_t remaining = itemCount(shapeA);
    if (remaining == 0) return true;
    Cursor a(dataA, shapeA, stridesA);
    Cursor b(dataB, shapeB, stridesB);
    while (remaining > 0) {
        const size_t n = std::min(a.left(), b.left());
        if (!run(context, {a.item(), b.item()}, {a.stride(), b.stride()}, n)) return false;
        a.advance(n);
        b.advance(n);
        remaining -= n;
    }
    return true;
}

// Pairs the items of two arrays of the same number of items by logical position, calling
// run(items, strides, count) on stretches where both step evenly; stops early when it returns
// false, and returns false then. Arrays of one shape are walked in memory order.
template <typename Run>
bool forEachRunPair(char* dataA, const std::vector<size_t>& shapeA, const std::vector<ssize_t>& stridesA,
                    char* dataB, const std::vector<size_t>& shapeB, const std::vector<ssize_t>& stridesB,
                    Run&& run) {
    using R = std::remove_reference_t<Run>;
    return walkRunPairs(dataA, shapeA, stridesA, dataB, shapeB, stridesB, runFunctionOf<2, R>(),
                        const_cast<void*>(static_cast<const void*>(&run)));
}

}  // namespace core::array
