// SPDX-License-Identifier: Apache-2.0
// The centre hierarchy over cluster centres: each part split in halves in the order of its
// centres on their box's longest axis (a count in bins and a selection within one, or a
// selection over the whole of a small part), down to leaves of HIERARCHY_LEAF_CLUSTERS at most.
#include <algorithm>  // std::min, std::max
#include <cmath>      // std::isfinite
#include <cstdint>

#include "distance/hierarchy_build_internal.h"

namespace tarnix::hierarchy_build {
namespace {

float axisOf(const Vec3f& v, int a) noexcept { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

/// The longest axis of a box (axis 0 for an empty one).
int longestAxis(const Vec3f& lo, const Vec3f& hi) noexcept {
    int best = 0;
    for (int a = 1; a < 3; ++a) {
        if (double(axisOf(hi, a)) - double(axisOf(lo, a)) >
            double(axisOf(hi, best)) - double(axisOf(lo, best))) {
            best = a;
        }
    }
    return best;
}

/// The scale of bins over [mn, mn + extent): 0 (all in bin 0) for an extent that is 0 or
/// not finite.
double binScale(int bins, double extent) noexcept {
    return extent > 0 && std::isfinite(extent) ? bins / extent : 0;
}

/// Ranges up to this many clusters split by a selection over the whole range.
constexpr std::uint32_t CENTER_SELECT_MAX = 16;

void mergeCenters(CenterNode* n, const Vec3f& lo, const Vec3f& hi, float radiusMin, float radiusMax,
                  std::uint32_t index) noexcept {
    n->centerMin = lesser(n->centerMin, lo);
    n->centerMax = greater(n->centerMax, hi);
    n->radiusMin = std::min(n->radiusMin, radiusMin);
    n->radiusMax = std::max(n->radiusMax, radiusMax);
    n->leastIndex = std::min(n->leastIndex, index);
}

void placeCluster(Builder* b, const CenterItem* items, std::uint32_t position) noexcept {
    std::uint32_t index = items[position].index;
    const EdgeCluster* cluster = b->set->clusters[index];
    b->h->clusters[position] = HierarchyCluster{cluster->center, cluster->radius, index};
    b->position[index] = position;
}

}  // namespace

/// Nodes of the centre hierarchy over `n` clusters. Ranges split in halves, so at every
/// level their sizes are one of two neighbours a and a + 1, a = n / 2^level, and the count
/// follows from the deepest level up.
std::uint32_t centerNodesOver(std::uint32_t n) noexcept {
    std::uint64_t sizes[40];
    int levels = 0;
    for (std::uint64_t a = n; levels == 0 || sizes[levels - 1] > HIERARCHY_LEAF_CLUSTERS - 1;
         a /= 2) {
        sizes[levels++] = a;
    }
    std::uint64_t low = 1, high = 1;  // nodes over sizes a and a + 1 of the level below
    for (int k = levels - 2; k >= 0; --k) {
        const std::uint64_t base = sizes[k + 1];
        auto over = [&](std::uint64_t m) {
            if (m <= HIERARCHY_LEAF_CLUSTERS) return std::uint64_t{1};
            const std::uint64_t left = m / 2, right = m - m / 2;
            return 1 + (left == base ? low : high) + (right == base ? low : high);
        };
        const std::uint64_t nextLow = over(sizes[k]), nextHigh = over(sizes[k] + 1);
        low = nextLow;
        high = nextHigh;
    }
    return static_cast<std::uint32_t>(low);
}

void joinCenters(Builder* b, std::uint32_t index, std::uint32_t right) noexcept {
    CenterNode* node = &b->h->centerNodes[index];
    *node = CenterNode{EMPTY_MIN, EMPTY_MAX, FLOAT_INFINITE, -FLOAT_INFINITE, NO_CLUSTER, right, 0};
    for (std::uint32_t child : {index + 1, right}) {
        const CenterNode& c = b->h->centerNodes[child];
        mergeCenters(node, c.centerMin, c.centerMax, c.radiusMin, c.radiusMax, c.leastIndex);
    }
}

/// The bins of a centre split: on the longest axis of the part's centres.
void centerFrame(const CenterPart& p, int* axis, double* mn, double* scale) noexcept {
    *axis = longestAxis(p.mn, p.mx);
    *mn = double(axisOf(p.mn, *axis));
    *scale = binScale(CENTER_BINS, double(axisOf(p.mx, *axis)) - *mn);
}

void countCenters(const CenterItem* items, std::uint32_t from, std::uint32_t to, int axis,
                  double mn, double scale, std::uint32_t count[CENTER_BINS]) noexcept {
    for (int k = 0; k < CENTER_BINS; ++k) count[k] = 0;
    for (std::uint32_t i = from; i < to; ++i) {
        const Vec3f& c = items[i].center;
        const float v = axis == 0 ? c.x : (axis == 1 ? c.y : c.z);
        ++count[binOf(double(v), mn, scale, CENTER_BINS - 1)];
    }
}

/// The halves of a part, with their boxes, from the boxes of the two sides.
void centerHalves(const CenterPart& p, CenterItem* items, std::uint32_t mid, const CenterBox& below,
                  const CenterBox& above, CenterPart* left, CenterPart* right) noexcept {
    const std::uint32_t rightIndex = p.index + 1 + centerNodesOver(mid - p.lo);
    *left = CenterPart{p.lo, mid, p.level + 1, p.index + 1, items, {}, {}};
    *right = CenterPart{mid, p.hi, p.level + 1, rightIndex, items, {}, {}};
    below.store(&left->mn, &left->mx);
    above.store(&right->mn, &right->mx);
}

namespace {

/// Splits a part in halves: the lower half of the order on the longest axis of its centres
/// below, the upper above. Median splits keep the depth at about log2 of the count.
void splitCenterPart(Builder* b, const CenterPart& p, CenterPart* left,
                     CenterPart* right) noexcept {
    const std::uint32_t mid = p.lo + (p.hi - p.lo) / 2;
    int axis;
    double mn, scale;
    centerFrame(p, &axis, &mn, &scale);
    CenterBox below, above;
    if (p.hi - p.lo <= CENTER_SELECT_MAX) {
        selectOnAxis<CenterBefore>(p.items + p.lo, p.items + mid, p.items + p.hi, axis);
        for (std::uint32_t i = p.lo; i < mid; ++i) below.add(p.items[i]);
        for (std::uint32_t i = mid; i < p.hi; ++i) above.add(p.items[i]);
        centerHalves(p, p.items, mid, below, above, left, right);
        return;
    }
    std::uint32_t count[CENTER_BINS];
    countCenters(p.items, p.lo, p.hi, axis, mn, scale, count);
    const Cut cut = makeCut(axis, mn, scale, CENTER_BINS, count, mid - p.lo);
    CenterItem* dst = otherArray(*b, p.items);
    std::uint32_t at[3] = {p.lo, p.lo + cut.n0, p.lo + cut.n0 + cut.n1};
    scatterItems(p.items, dst, p.lo, p.hi, cut, at, &below, &above);
    finishCut<CenterBefore>(dst, p.lo, cut, mid - p.lo, &below, &above);
    centerHalves(p, dst, mid, below, above, left, right);
}

}  // namespace

/// The subtree over a part, its nodes in pre-order from the part's node on.
void buildCenterNode(Builder* b, const CenterPart& p, std::uint32_t* depth) noexcept {
    *depth = std::max(*depth, p.level);
    if (p.hi - p.lo <= HIERARCHY_LEAF_CLUSTERS) {
        CenterNode* node = &b->h->centerNodes[p.index];
        *node = CenterNode{EMPTY_MIN,  EMPTY_MAX, FLOAT_INFINITE, -FLOAT_INFINITE,
                           NO_CLUSTER, p.lo,      p.hi - p.lo};
        for (std::uint32_t q = p.lo; q < p.hi; ++q) {
            placeCluster(b, p.items, q);
            const HierarchyCluster& c = b->h->clusters[q];
            mergeCenters(node, c.center, c.center, c.radius, c.radius, c.index);
        }
        return;
    }
    CenterPart left, right;
    splitCenterPart(b, p, &left, &right);
    buildCenterNode(b, left, depth);
    buildCenterNode(b, right, depth);
    joinCenters(b, p.index, right.index);
}

}  // namespace tarnix::hierarchy_build
