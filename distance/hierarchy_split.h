// SPDX-License-Identifier: Apache-2.0
// Private to the hierarchy's build: the binned split both hierarchies share. The items the
// splits move and the orders they select by; the bins and cuts that place a range's items
// below and above its split without sorting it, and the boxes of each side.
#pragma once

#include <emmintrin.h>  // SSE2 boxes and bins

#include <algorithm>  // std::nth_element, std::clamp
#include <cstdint>

#include "base/vec.h"
#include "distance/hierarchy_internal.h"

namespace tarnix::hierarchy_build {

// What the splits move

/// A measured edge, for the choice of splits and for its block: its end vertices and the
/// inverse of its squared length. The build moves these whole, so that each pass over a part
/// of the edges reads memory in order and a leaf gathers only the edge's vector. Its box and
/// middle come from the end vertices: min(s, t) + max(s, t) is s + t on every axis.
struct SplitItem {
    alignas(16) float start[3];
    float w;
    float end[3];
    std::uint32_t edge;
};

/// A cluster's centre and index, moved whole by the centre hierarchy's splits.
struct CenterItem {
    Vec3f center;
    std::uint32_t index;
};

// The orders the splits select by, one per axis, each with the item's number breaking ties.
// An axis fixed at compile time makes each comparison two loads and compares; the results,
// and so every selection, are those of the same comparison with the axis read at run time.

template <int A>
struct CenterBefore {
    bool operator()(const CenterItem& x, const CenterItem& y) const noexcept {
        const float cx = A == 0 ? x.center.x : (A == 1 ? x.center.y : x.center.z);
        const float cy = A == 0 ? y.center.x : (A == 1 ? y.center.y : y.center.z);
        return cx < cy || (cx == cy && x.index < y.index);
    }
};

/// Middles compare as the sums they halve: two floats' sum in 64 bits is far above the
/// subnormal doubles, so halving it is exact and keeps every comparison.
template <int A>
struct MiddleBefore {
    bool operator()(const SplitItem& x, const SplitItem& y) const noexcept {
        const double mx = double(x.start[A]) + double(x.end[A]);
        const double my = double(y.start[A]) + double(y.end[A]);
        return mx < my || (mx == my && x.edge < y.edge);
    }
};

/// std::nth_element of [first, last) around `nth` in the order `Before<axis>`.
template <template <int> class Before, typename Item>
void selectOnAxis(Item* first, Item* nth, Item* last, int axis) noexcept {
    if (axis == 0) {
        std::nth_element(first, nth, last, Before<0>{});
    } else if (axis == 1) {
        std::nth_element(first, nth, last, Before<1>{});
    } else {
        std::nth_element(first, nth, last, Before<2>{});
    }
}

/// The keys the splits bin by: a centre's coordinate (the one its order compares first),
/// and an edge's middle in 32 bits (monotone in the sum its order compares first).
template <int A>
double keyOf(const CenterItem& x) noexcept {
    return double(A == 0 ? x.center.x : (A == 1 ? x.center.y : x.center.z));
}

template <int A>
float keyOf(const SplitItem& x) noexcept {
    return (x.start[A] + x.end[A]) * 0.5f;
}

// Splits by bins
//
// A split puts the `target` first items of a range, in its axis' order, below it. The
// build finds them without sorting or selecting the whole range: the keys on the axis fall
// in bins, the truncation of (key - mn) * scale clamped to the bins, which is monotone in
// the key, so each bin holds a stretch of the order. The bins' counts give the bins wholly
// below the target and the one it falls in (none when it falls between bins); one pass
// moves the items below, in and above those into their places in the other array, and a
// selection within the one bin finishes the split. The items below the split are then the
// same set as a selection over the whole range would give, whatever the order in which the
// pass meets them.

inline int binOf(double key, double mn, double scale, int last) noexcept {
    const int k = _mm_cvttsd_si32(_mm_set_sd((key - mn) * scale));
    return std::clamp(k, 0, last);
}

/// The same in 32 bits, clamped before the conversion (a NaN goes to bin 0), for edge
/// middles: an edge's key is the rounded half of its end vertices' sum on the axis, which
/// rounding keeps monotone in the exact sum that MiddleBefore compares (an overflow to an
/// infinity included), so these bins too hold stretches of the order.
inline int binOf(float key, float mn, float scale, int last) noexcept {
    const __m128 t = _mm_max_ss(_mm_set_ss((key - mn) * scale), _mm_setzero_ps());
    return _mm_cvttss_si32(_mm_min_ss(t, _mm_set_ss(float(last))));
}

/// Where a split cuts its range's bins on its axis.
struct Cut {
    int axis;
    double mn;
    double scale;
    int last;          // the highest bin
    int j0;            // bins below j0 go below the split, bins from j1 on above it,
    int j1;            // and the bins between (one or none) are selected in
    std::uint32_t n0;  // the items in bins below j0
    std::uint32_t n1;  // and in [j0, j1)
    float mnF;         // mn and scale in 32 bits, for edges
    float scaleF;
};

inline Cut makeCut(int axis, double mn, double scale, int bins, const std::uint32_t* count,
                   std::uint32_t target) noexcept {
    Cut c{axis, mn, scale, bins - 1, 0, 0, 0, 0, float(mn), float(scale)};
    std::uint32_t below = 0;
    int j = 0;
    while (below < target) below += count[j++];
    c.j1 = j;
    if (below == target) {
        c.j0 = j;
        c.n0 = below;
    } else {
        c.j0 = j - 1;
        c.n1 = count[j - 1];
        c.n0 = below - c.n1;
    }
    return c;
}

/// The box of edge middles, in 32 bits, as (x, y, z, 0) rows.
struct MiddleBox {
    __m128 low = _mm_set1_ps(FLOAT_INFINITE);
    __m128 high = _mm_set1_ps(-FLOAT_INFINITE);

    void add(const SplitItem& x) noexcept;
    void merge(const MiddleBox& o) noexcept {
        low = _mm_min_ps(o.low, low);
        high = _mm_max_ps(o.high, high);
    }
    void store(float mn[4], float mx[4]) const noexcept {
        _mm_storeu_ps(mn, low);
        _mm_storeu_ps(mx, high);
    }
};

/// An item's end vertices as (x, y, z, 0) rows.
inline __m128 startOf(const SplitItem& x) noexcept {
    const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));  // the w lane off
    return _mm_and_ps(_mm_load_ps(x.start), xyz);
}

inline __m128 endOf(const SplitItem& x) noexcept {
    const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));  // the edge lane off
    return _mm_and_ps(_mm_load_ps(x.end), xyz);
}

/// The middle of an item's edge, 0.5 (s + t) per axis in 32 bits from its end vertices,
/// as an (x, y, z, 0) row.
inline __m128 middleOf(const SplitItem& x) noexcept {
    return _mm_mul_ps(_mm_add_ps(startOf(x), endOf(x)), _mm_set1_ps(0.5f));
}

inline void MiddleBox::add(const SplitItem& x) noexcept {
    const __m128 c = middleOf(x);
    low = _mm_min_ps(c, low);
    high = _mm_max_ps(c, high);
}

/// The box of cluster centres, as (x, y, z, 0) rows: _mm_min_ps(c, m) is (c < m ? c : m),
/// std::min(m, c), and _mm_max_ps(c, m) std::max(m, c), as lesser and greater give it.
struct CenterBox {
    __m128 low = _mm_set1_ps(FLOAT_INFINITE);
    __m128 high = _mm_set1_ps(-FLOAT_INFINITE);

    void add(const CenterItem& x) noexcept {
        static_assert(sizeof(CenterItem) == 16, "a centre and its index fill one row");
        const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));  // index lane off
        const __m128 c = _mm_and_ps(_mm_loadu_ps(&x.center.x), xyz);
        low = _mm_min_ps(c, low);
        high = _mm_max_ps(c, high);
    }
    void merge(const CenterBox& o) noexcept {
        low = _mm_min_ps(o.low, low);
        high = _mm_max_ps(o.high, high);
    }
    void store(Vec3f* mn, Vec3f* mx) const noexcept {
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, low);
        _mm_store_ps(h, high);
        *mn = Vec3f{l[0], l[1], l[2]};
        *mx = Vec3f{h[0], h[1], h[2]};
    }
};

template <int A>
inline int binOfKey(const CenterItem& x, const Cut& cut) noexcept {
    return binOf(keyOf<A>(x), cut.mn, cut.scale, cut.last);
}

template <int A>
inline int binOfKey(const SplitItem& x, const Cut& cut) noexcept {
    return binOf(keyOf<A>(x), cut.mnF, cut.scaleF, cut.last);
}

/// Moves items [from, to) of `src` to their side of the cut in `dst`, at the cursors `at`
/// (below, selected in, above), and takes the boxes of those below and above.

template <int A, typename Item, typename Box>
void scatterOn(const Item* src, Item* dst, std::uint32_t from, std::uint32_t to, const Cut& cut,
               std::uint32_t at[3], Box* below, Box* above) noexcept {
    // Per side its cursor and box; the box of the items selected in is not used.
    std::uint32_t next[3] = {at[0], at[1], at[2]};
    Box boxes[3] = {*below, Box{}, *above};
    for (std::uint32_t i = from; i < to; ++i) {
        const Item& x = src[i];
        const int k = binOfKey<A>(x, cut);
        const int side = int(k >= cut.j0) + int(k >= cut.j1);
        dst[next[side]++] = x;
        boxes[side].add(x);
    }
    at[0] = next[0], at[1] = next[1], at[2] = next[2];
    *below = boxes[0];
    *above = boxes[2];
}

template <typename Item, typename Box>
void scatterItems(const Item* src, Item* dst, std::uint32_t from, std::uint32_t to, const Cut& cut,
                  std::uint32_t at[3], Box* below, Box* above) noexcept {
    if (cut.axis == 0) {
        scatterOn<0>(src, dst, from, to, cut, at, below, above);
    } else if (cut.axis == 1) {
        scatterOn<1>(src, dst, from, to, cut, at, below, above);
    } else {
        scatterOn<2>(src, dst, from, to, cut, at, below, above);
    }
}

/// After the scatter of [lo, hi) into `items`: the selection within the cut's bin, so that
/// the first `target` items are those of the order, and their boxes.
template <template <int> class Before, typename Item, typename Box>
void finishCut(Item* items, std::uint32_t lo, const Cut& cut, std::uint32_t target, Box* below,
               Box* above) noexcept {
    if (cut.n1 == 0) return;
    Item* first = items + lo + cut.n0;
    Item* last = first + cut.n1;
    Item* nth = items + lo + target;
    selectOnAxis<Before>(first, nth, last, cut.axis);
    for (Item* x = first; x < nth; ++x) below->add(*x);
    for (Item* x = nth; x < last; ++x) above->add(*x);
}

}  // namespace tarnix::hierarchy_build
