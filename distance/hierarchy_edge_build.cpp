// SPDX-License-Identifier: Apache-2.0
// The binary edge hierarchy over blocks of four edges: each part split into two of whole
// blocks at the least surface cost among bins of its edges' middles (in halves below
// HEURISTIC_LEVELS), down to leaves of one block, each with its reach box.
#include <emmintrin.h>  // SSE2 boxes of the split choice

#include <algorithm>  // std::min, std::max, std::clamp
#include <cmath>      // std::fabs, std::isfinite
#include <cstdint>
#include <limits>

#include "distance/hierarchy_build_internal.h"

namespace tarnix::hierarchy_build {
namespace {

/// Widening of a reach box, relative to its largest coordinate on the axis: far more than
/// the rounding of a 32-bit edge vector and of the 64-bit nearest point.
constexpr double REACH_WIDENING = 0x1p-20;

/// The reach box of a block's lanes: start, end and start + edge vector of each edge,
/// widened by REACH_WIDENING of the largest coordinate on each axis, rounded outward.
void fitReach(const EdgeBlock& block, std::uint32_t lanes, Vec3f* lo, Vec3f* hi) noexcept {
    double mn[3] = {INFINITE, INFINITE, INFINITE};
    double mx[3] = {-INFINITE, -INFINITE, -INFINITE};
    for (std::uint32_t l = 0; l < lanes; ++l) {
        double s[3] = {block.sx[l], block.sy[l], block.sz[l]};
        double d[3] = {block.dx[l], block.dy[l], block.dz[l]};
        double e[3] = {block.ex[l], block.ey[l], block.ez[l]};
        for (int a = 0; a < 3; ++a) {
            double sd = s[a] + d[a];
            mn[a] = std::min({mn[a], s[a], e[a], sd});
            mx[a] = std::max({mx[a], s[a], e[a], sd});
        }
    }
    float out[2][3];
    for (int a = 0; a < 3; ++a) {
        double size = std::max(std::fabs(mn[a]), std::fabs(mx[a]));
        out[0][a] = lowerFloat(mn[a] - size * REACH_WIDENING);
        out[1][a] = upperFloat(mx[a] + size * REACH_WIDENING);
    }
    *lo = Vec3f{out[0][0], out[0][1], out[0][2]};
    *hi = Vec3f{out[1][0], out[1][1], out[1][2]};
}

/// Half the surface of a box held as (x, y, z, -) rows, or 0 for an empty one, kept in
/// registers: the operations of halfSurface over Vec3f (hierarchy_edge_collapse.cpp).
inline double halfSurface(__m128 lo, __m128 hi) noexcept {
    if ((_mm_movemask_ps(_mm_cmple_ps(lo, hi)) & 7) != 7) return 0;
    const __m128d xy = _mm_sub_pd(_mm_cvtps_pd(hi), _mm_cvtps_pd(lo));
    const __m128d z =
        _mm_sub_sd(_mm_cvtps_pd(_mm_movehl_ps(hi, hi)), _mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
    const __m128d y = _mm_unpackhi_pd(xy, xy);
    const __m128d sum =
        _mm_add_sd(_mm_add_sd(_mm_mul_sd(xy, y), _mm_mul_sd(y, z)), _mm_mul_sd(z, xy));
    return _mm_cvtsd_f64(sum);
}

/// Below this level splits follow the surface heuristic; deeper, halving bounds the depth.
constexpr std::uint32_t HEURISTIC_LEVELS = 32;
/// Ranges of at least this many edges bin into two sets of bins in turn.
constexpr std::uint32_t TWO_BIN_SETS_MIN = 64;

}  // namespace

/// The longest axis of a box of middles (axis 0 for a point).
int longestMiddleAxis(const float mn[4], const float mx[4]) noexcept {
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (double(mx[a]) - double(mn[a]) > double(mx[axis]) - double(mn[axis])) axis = a;
    }
    return axis;
}

namespace {

void clearBins(SplitBins* bins) noexcept {
    for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < SPLIT_BINS; ++k) {
            bins->count[a][k] = 0;
            bins->min[a][k] = _mm_set1_ps(FLOAT_INFINITE);
            bins->max[a][k] = _mm_set1_ps(-FLOAT_INFINITE);
        }
    }
}

}  // namespace

void mergeBins(SplitBins* bins, const SplitBins& other) noexcept {
    for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < SPLIT_BINS; ++k) {
            bins->count[a][k] += other.count[a][k];
            bins->min[a][k] = _mm_min_ps(bins->min[a][k], other.min[a][k]);
            bins->max[a][k] = _mm_max_ps(bins->max[a][k], other.max[a][k]);
        }
    }
}

namespace {

/// Adds the item to the bins of its middles on every axis: per axis the bin binOf gives.
inline void binItem(const SplitItem& x, __m128 mn, __m128 scale, SplitBins* bins) noexcept {
    __m128 t = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(middleOf(x), mn), scale), _mm_setzero_ps());
    t = _mm_min_ps(t, _mm_set1_ps(float(SPLIT_BINS - 1)));
    const __m128i k = _mm_cvttps_epi32(t);
    const int at[3] = {_mm_cvtsi128_si32(k), _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1)),
                       _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 2))};
    const __m128 edgeMin = _mm_min_ps(startOf(x), endOf(x));
    const __m128 edgeMax = _mm_max_ps(startOf(x), endOf(x));
    for (int a = 0; a < 3; ++a) {
        ++bins->count[a][at[a]];
        bins->min[a][at[a]] = _mm_min_ps(bins->min[a][at[a]], edgeMin);
        bins->max[a][at[a]] = _mm_max_ps(bins->max[a][at[a]], edgeMax);
    }
}

}  // namespace

/// Bins items[lo, hi) on all three axes. Longer ranges alternate items between two sets
/// of bins merged at the end, so that items in the same bins one after the other do not
/// wait for each other's updates. Shorter ones set up only the boxes of the bins their
/// items fall in, which are the only boxes chooseSplit reads (those of bins that hold
/// items); such bins are not merged.
void binEdgesOf(const SplitItem* items, std::uint32_t lo, std::uint32_t hi, const float mn[4],
                const float scale[4], SplitBins* bins) noexcept {
    const __m128 mnv = _mm_loadu_ps(mn), scalev = _mm_loadu_ps(scale);
    std::uint32_t i = lo;
    if (hi - lo >= TWO_BIN_SETS_MIN) {
        clearBins(bins);
        SplitBins odd;
        clearBins(&odd);
        for (; i + 1 < hi; i += 2) {
            binItem(items[i], mnv, scalev, bins);
            binItem(items[i + 1], mnv, scalev, &odd);
        }
        mergeBins(bins, odd);
    } else {
        for (int a = 0; a < 3; ++a) {
            for (int k = 0; k < SPLIT_BINS; ++k) bins->count[a][k] = 0;
        }
        for (std::uint32_t j = lo; j < hi; ++j) {
            for (int a = 0; a < 3; ++a) {
                const float key = a == 0 ? keyOf<0>(items[j])
                                         : (a == 1 ? keyOf<1>(items[j]) : keyOf<2>(items[j]));
                const int k = binOf(key, mn[a], scale[a], SPLIT_BINS - 1);
                bins->min[a][k] = _mm_set1_ps(FLOAT_INFINITE);
                bins->max[a][k] = _mm_set1_ps(-FLOAT_INFINITE);
            }
        }
    }
    for (; i < hi; ++i) binItem(items[i], mnv, scalev, bins);
}

/// Bin scales of a part's middles, in 32 bits (0 on an axis of no or no finite extent).
void edgeScales(const EdgePart& p, float scale[4]) noexcept {
    for (int a = 0; a < 3; ++a) {
        const float extent = p.mx[a] - p.mn[a];
        scale[a] = extent > 0 && std::isfinite(extent) ? float(SPLIT_BINS) / extent : 0.0f;
    }
    scale[3] = 0;
}

/// The number of whole blocks of a range of `blocks` blocks that go below the split on
/// `*axis` (which comes in as the longest axis of the middles): the one of least surface
/// cost (the surface of each side's box times its blocks) among bin boundaries of the edge
/// middles, rounded to whole blocks. An empty bin leaves the box swept so far, and so its
/// surface, as it was.
std::uint32_t chooseSplit(const SplitBins& bins, const float scale[4], std::uint32_t blocks,
                          int* axis) noexcept {
    std::uint32_t chosen = blocks / 2;
    double least = INFINITE;
    const __m128 emptyMin = _mm_set1_ps(FLOAT_INFINITE);
    const __m128 emptyMax = _mm_set1_ps(-FLOAT_INFINITE);
    for (int a = 0; a < 3; ++a) {
        if (scale[a] == 0) continue;
        const std::uint32_t* count = bins.count[a];
        double below[SPLIT_BINS];
        std::uint32_t belowCount[SPLIT_BINS];
        __m128 boxMin = emptyMin, boxMax = emptyMax;
        std::uint32_t n = 0;
        double swept = 0;
        for (int k = 0; k < SPLIT_BINS - 1; ++k) {
            if (count[k] != 0) {
                boxMin = _mm_min_ps(boxMin, bins.min[a][k]);
                boxMax = _mm_max_ps(boxMax, bins.max[a][k]);
                n += count[k];
                swept = halfSurface(boxMin, boxMax);
            }
            below[k] = swept;
            belowCount[k] = n;
        }
        boxMin = emptyMin, boxMax = emptyMax;
        swept = 0;
        for (int k = SPLIT_BINS - 1; k > 0; --k) {
            if (count[k] != 0) {
                boxMin = _mm_min_ps(boxMin, bins.min[a][k]);
                boxMax = _mm_max_ps(boxMax, bins.max[a][k]);
                swept = halfSurface(boxMin, boxMax);
            }
            std::uint32_t left = (belowCount[k - 1] + 2) / 4;  // whole blocks, rounded
            if (left == 0 || left >= blocks) continue;
            double cost = below[k - 1] * double(left) + swept * double(blocks - left);
            if (cost < least) {
                least = cost;
                chosen = left;
                *axis = a;
            }
        }
    }
    return std::clamp<std::uint32_t>(chosen, 1, blocks - 1);
}

namespace {

/// The right child of the edge-hierarchy node over [lo, ...) split at `mid`: after the left
/// subtree, which has one leaf per block and so 2 (mid - lo) / 4 - 1 nodes.
std::uint32_t rightReachNode(std::uint32_t index, std::uint32_t lo, std::uint32_t mid) noexcept {
    return index + 2 * ((mid - lo) / 4);
}

}  // namespace

void edgeHalves(const EdgePart& p, SplitItem* items, std::uint32_t mid, const MiddleBox& below,
                const MiddleBox& above, EdgePart* left, EdgePart* right) noexcept {
    *left = EdgePart{p.lo, mid, p.level + 1, p.index + 1, items, {}, {}};
    *right = EdgePart{mid, p.hi, p.level + 1, rightReachNode(p.index, p.lo, mid), items, {}, {}};
    below.store(left->mn, left->mx);
    above.store(right->mn, right->mx);
}

namespace {

/// Splits a part into two of whole blocks: by the surface heuristic, or in halves below
/// HEURISTIC_LEVELS, in the order of the middles on the split's axis.
void splitEdgePart(Builder* b, const EdgePart& p, EdgePart* left, EdgePart* right) noexcept {
    const std::uint32_t lo = p.lo, hi = p.hi;
    int axis = longestMiddleAxis(p.mn, p.mx);
    MiddleBox below, above;
    if (p.level >= HEURISTIC_LEVELS) {
        const std::uint32_t mid = lo + 4 * ((hi - lo + 7) / 8);
        selectOnAxis<MiddleBefore>(p.items + lo, p.items + mid, p.items + hi, axis);
        for (std::uint32_t i = lo; i < mid; ++i) below.add(p.items[i]);
        for (std::uint32_t i = mid; i < hi; ++i) above.add(p.items[i]);
        edgeHalves(p, p.items, mid, below, above, left, right);
        return;
    }
    float scale[4];
    edgeScales(p, scale);
    SplitBins bins;
    binEdgesOf(p.items, lo, hi, p.mn, scale, &bins);
    const std::uint32_t target = 4 * chooseSplit(bins, scale, (hi - lo + 3) / 4, &axis);
    const Cut cut = makeCut(axis, p.mn[axis], scale[axis], SPLIT_BINS, bins.count[axis], target);
    SplitItem* dst = otherArray(*b, p.items);
    std::uint32_t at[3] = {lo, lo + cut.n0, lo + cut.n0 + cut.n1};
    scatterItems(p.items, dst, lo, hi, cut, at, &below, &above);
    finishCut<MiddleBefore>(dst, lo, cut, target, &below, &above);
    edgeHalves(p, dst, lo + target, below, above, left, right);
}

void fillLane(const Builder& b, const SplitItem& x, EdgeBlock* block, std::uint32_t l) noexcept {
    const Vec3f& d = b.set->edgeVectors[x.edge];
    block->sx[l] = x.start[0];
    block->sy[l] = x.start[1];
    block->sz[l] = x.start[2];
    block->dx[l] = d.x;
    block->dy[l] = d.y;
    block->dz[l] = d.z;
    block->w[l] = x.w;
    block->ex[l] = x.end[0];
    block->ey[l] = x.end[1];
    block->ez[l] = x.end[2];
}

/// The block of items[lo, hi), at most four, as the leaf `index`.
void buildReachLeaf(Builder* b, const SplitItem* items, std::uint32_t index, std::uint32_t lo,
                    std::uint32_t hi, const std::uint32_t* clusterOf) noexcept {
    std::uint32_t k = lo / 4;
    EdgeBlock* block = &b->h->blocks[k];
    for (std::uint32_t l = 0; l < 4; ++l) {
        if (lo + l < hi) {
            const SplitItem& x = items[lo + l];
            fillLane(*b, x, block, l);
            block->cluster[l] = b->position[clusterOf[x.edge]];
        } else {
            block->w[l] = std::numeric_limits<float>::quiet_NaN();  // gives no value
            block->cluster[l] = NO_CLUSTER;
        }
    }
    ReachNode* node = &b->pairs[index];
    fitReach(*block, hi - lo, &node->min, &node->max);
    node->first = k;
    node->count = 1;
}

}  // namespace

void joinReach(Builder* b, std::uint32_t index, std::uint32_t right) noexcept {
    const ReachNode& l = b->pairs[index + 1];
    const ReachNode& r = b->pairs[right];
    b->pairs[index] = ReachNode{lesser(l.min, r.min), greater(l.max, r.max), right, 0};
}

/// The subtree over a part, its nodes in pre-order from the part's node on. Splits keep
/// every lower part a whole number of blocks, so every leaf starts at a multiple of four and
/// blocks follow the leaves' order.
void buildReachNode(Builder* b, const EdgePart& p, const std::uint32_t* clusterOf,
                    std::uint32_t* depth) noexcept {
    *depth = std::max(*depth, p.level);
    if (p.hi - p.lo <= 4) {
        buildReachLeaf(b, p.items, p.index, p.lo, p.hi, clusterOf);
        return;
    }
    EdgePart left, right;
    splitEdgePart(b, p, &left, &right);
    buildReachNode(b, left, clusterOf, depth);
    buildReachNode(b, right, clusterOf, depth);
    joinReach(b, p.index, right.index);
}

}  // namespace tarnix::hierarchy_build
