// SPDX-License-Identifier: Apache-2.0
// The nearest-edge query through two hierarchies, exact to the bit.
//
// Why the answer equals the cluster search's (searchClusters), for a finite spot whose
// coordinates are at most SPOT_LIMIT in size, in a set whose cluster centres and radii are
// finite. Write U_i = sqrt(squaredDistance(spot, center_i)) + radius_i and
// L_i = sqrt(squaredDistance(spot, center_i)) - radius_i for the search's sphere bounds, and
// d_i for the least edge distance of cluster i (as pointEdgeDistance computes it).
//
// The search returns the least of U_first and of the d_j of the clusters it measures, where
// "first" is the cluster with the least U (the lowest index among equals); it measures the
// first cluster and every other cluster whose L_j is not above its running result.
//
// Main path. Let R* be the least edge distance of all edges. If no U_i is below R*, the
// search never returns less than R*. If moreover some cluster j with d_j = R* has L_j not
// above R*, the search cannot pass over j (its running result never goes below R*), so it
// returns R* exactly. Both conditions fail only where a cluster's 32-bit sphere does not hold
// its edges, which rounding allows near the sphere's surface.
//
// The walk that finds R* also rules out U_i below R*, without a pass over the centres, when
// every cluster has a radius not below 0 and a "sure" edge (finite edge vector and inverse
// squared length: its projection parameter is finite for every bounded spot, so it always
// gives a value). The build takes, per cluster, rho_i = the greatest distance from its centre
// to a start, end or start + edge vector of its edges, M_i = their largest coordinate size,
// and X_i = max(0, rho_i - radius_i) + M_i * 2^-45 + 1e-150 (rounded up generously), and
// X = the greatest X_i. Any computed nearest point q of an edge of cluster i lies within
// 2^-50 M_i of the segment from start to start + edge vector, or is an end vertex, so it is
// within rho_i + 2^-50 M_i of the centre; the computed edge distance is at most
// |spot - q| (1 + 5u) and the computed U_i at least (|spot - c_i| + radius_i)(1 - 6u)
// (u = 2^-53, radius_i >= 0), each give or take 1e-160 for underflow. So if U_i < R*, every
// edge of cluster i that gives a value, its sure edge among them, has a computed distance
// at most W(R*) = (R* + X)(1 + 2^-44). The walk passes over only boxes and lanes that cannot
// reach W(best) (best never below R*), and takes U of the cluster of every lane it measures
// within that threshold; no U_i is below R* when none of those is.
//
// First-cluster path, for those spots:
// 1. The first cluster is found exactly. Every operation in U_i (subtraction, square, sum,
//    square root, sum) is correctly rounded and therefore monotone in its operands. A centre
//    node keeps the box of the centres below it and their least radius; the same operations
//    on the point of that box nearest to the spot, plus the least radius, give a value not
//    above U_i for any cluster below, in floating point and not only in real numbers. A walk
//    that passes over a node only when that value is above the best U found (or equal to it
//    with no lower index below) therefore finds the search's first cluster.
// 2. With R1 = min(U_first, d_first), the search's running result after its first cluster,
//    let R' = min(R1, the least edge distance outside the first cluster). The search returns
//    neither less than R' nor more than R1. So R' = R1 means it returns R1; otherwise, if a
//    cluster j with d_j = R' has L_j not above R', it returns R'.
// 3. Else the search is replayed on the clusters it can measure. Its running result never
//    exceeds R1, so it measures no cluster j with L_j above R1; a walk of the centre
//    hierarchy lists every other cluster with L_j not above R1 (a centre node keeps the
//    greatest radius below it, and the same operations as L_j on the box point nearest to
//    the spot, less that radius, give a value not above L_j for any cluster below, by the
//    monotony of step 1), and the search's own loop over them, in index order from R1,
//    gives its answer. Only when more than CANDIDATES_MAX are listed does the spot go to
//    the cluster search itself.
//
// Least edge distances are found by branch and bound over boxes that hold every point an edge
// distance can be measured to (the start and end vertices and start + edge vector, widened by
// REACH_WIDENING of their size, in the build, for the rounding of the edge vector and of the
// nearest point).
// A box whose exact squared gap to the spot is above the pass-over threshold of the best
// distance found (see REACH_SLACK) holds no edge whose computed distance is at or below it:
// the threshold exceeds the best distance squared by far more than the relative rounding of
// the squares, sums and square roots on the edge's side (and REACH_FLOOR covers underflow).
// The box tests bound that gap from below in 32-bit floats (see "Box tests" below). The same
// threshold lets a block skip the square roots of lanes that cannot reach the best.
//
// Everything else goes to the cluster search: spots with a coordinate that is not finite or
// above SPOT_LIMIT (where the floats next to the spot would no longer be finite), and
// sets with a cluster whose centre or radius is not finite (they get no hierarchy). Edges
// with a non-finite edge vector and an inverse squared length of 0 or NaN never give a value
// (their projection parameter or their nearest point is NaN), so they are left out of the
// blocks; a set with any other non-finite edge data gets no hierarchy.
//
// The edge kernels (edge_kernels.h) give pointEdgeDistance's squared distances bit for bit.
//
// Seeded walks. The first-cluster path's walk measures first the block that held the main
// walk's nearest edge. This changes no answer:
// - Its computed distances are edge distances of the set, each one of the values whose least
//   the walk finds, so best stays at or above the walk's result R (the least computed edge
//   distance below the start value, outside the skipped cluster).
// - The walk passes over a box or lane only when it cannot reach the threshold of best, and
//   best never goes below R, so every block holding a lane at R is still measured and every
//   such lane admitted, whatever was measured first; measuring a block twice repeats minima
//   and "or"s. The result R is the same, and so is whether some lane at R has a sphere lower
//   bound not above it. Ties between equal distances are the same ties: the walk keeps the
//   value, not the edge.
//
// Near-block lists. A render asks about a spot and then about bump samples a tiny step from
// it. A thread's query memory keeps the spot of its last walk (the anchor, p0) and the least
// edge distance that walk found; when a later spot p lies within a quarter of that distance
// of p0, the memory lists, once, every block whose reach box has an exact gap to p0 of at most
// a reach B (a walk with the fixed pass-over threshold of B, which is at least B squared;
// B is chosen from that distance and |p - p0| but any B would do), and p is answered from
// the listed blocks alone when that is sure to be the main path's answer:
// - Let R be the least computed distance of the listed lanes from p, and Wc = W(R) as
//   computed (R itself without the edge check of upper bounds). A box holding a lane whose
//   computed distance from p is at most Wc has an exact squared gap to p of at most the
//   pass-over threshold of Wc (the fact the walk rests on), so an exact gap of at most
//   Wc (1 + 2^-40) + 2e-150, and, gaps changing no faster than the spot, an exact gap to p0
//   of at most that plus |p - p0|. Every such block is listed when
//   ((Wc + D) (1 + 2^-38)) + 1e-140 <= B, D = (|p - p0| computed) (1 + 2^-40) + 1e-150 being
//   above the exact |p - p0|, and that is what p's answer checks.
// - Then the listed lanes hold every lane the walk from p would need: the least computed
//   edge distance of all edges (at or below R, hence listed, hence R itself), every lane at
//   it, and every lane within W(R), so the sure edge of any cluster whose U is below R. The
//   main path's two conditions are judged as the walk judges them, and when they hold, R is
//   the cluster search's answer; when they fail, the spot takes the walk.
// - A list belongs to the hierarchy its memory names, and only the set's own hierarchy keeps
//   lists; the set's hierarchy changes only when the set is released, which empties every
//   memory. A query memory is touched only by the thread that owns it.
//
// Margins. A spot's samples (a bump's six, a texel's grid) mostly keep the nearest edges of
// the spot. Every main walk from a spot p0 near a thread's anchor that the anchor's list
// cannot answer (a spot after its first near one) leaves in its memory a few blocks K
// (the blocks it measured that hold a lane which may come within a little more than W of
// its nearest distance, at most MARGIN_BLOCKS) and a margin G: below the exact distance from
// p0 to every point that the distance of any lane outside K can be measured to. Every lane
// lies in a block the walk measured or below a box it passed over; a passed-over box holds
// every such point of the lanes below it, and its box-test sum bounds its exact squared gap
// from below (see "Box tests"); each lane of a measured block gets a bound of its own from
// its segment (laneGapBelow). G is the least of the bounds outside K, rounded down. So that
// G may lie above the nearest distance, the recording walk descends into every box that may
// come within a share MARGIN_SHARE beyond W of its best (never less than the walk itself
// needs); measuring more blocks changes no answer (see "Seeded walks": the result is the
// least of all lanes, and the two conditions are facts about the lanes at it and within W,
// whatever else is measured). A later spot p is answered from K alone when that is sure to
// be the main path's answer, as a near-block list answers with K for the list and G for its
// reach:
// - Let R be the least computed distance of K's lanes from p and Wc = W(R) as computed (R
//   itself without the edge check of upper bounds). Any lane whose computed distance from p
//   is at most Wc is measured to a point q with |p - q| at most Wc (1 + 2^-40) + 2e-150
//   (the fact the walk rests on), so |p0 - q| is below ((Wc + D) (1 + 2^-38)) + 1e-140, D
//   the bound on |p - p0| of the lists. When that is not above G, no lane outside K has
//   such a point: each one's computed distance from p is above Wc, so above R.
// - Then K holds every lane the walk from p would need: the least computed distance of all
//   edges (R itself), every lane at it, and every lane within W(R), so the sure edge of any
//   cluster whose U is below R. The main path's two conditions are judged on K as the walk
//   judges them (by edges, or the centre walk's check); when they hold, R is the walk's
//   answer, hence the cluster search's; when not, the spot takes the lists and the walk.
//   Twice the step from p0 is what a margin must leave above the nearest distance: R may
//   grow by D and every other distance shrink by D.
// - Ties between equal edges in different blocks are answered when both blocks are in K;
//   when one lies outside, G is at most their distance and the spot takes the walk.
// - A margin belongs to the hierarchy its memory names, as a list does, and only the set's
//   own hierarchy keeps margins.

#include <emmintrin.h>  // SSE2 box tests and sorting network

#include <algorithm>  // std::sort
#include <bit>        // std::bit_cast
#include <cmath>      // std::sqrt, std::fabs

#include "distance/cluster_hierarchy.h"
#include "distance/edge_distance.h"
#include "distance/hierarchy_internal.h"

namespace tarnix {
namespace {

/// Largest spot coordinate the query answers itself: squares of differences with any
/// 32-bit coordinate stay far from overflow, and the floats next to the spot, which the box
/// tests take, are finite.
constexpr double SPOT_LIMIT = 1e38;
/// A box or block is passed over when its squared gap (or least squared edge distance) is
/// above ((best + REACH_SLACK)^2 * REACH_GROWTH) + REACH_FLOOR, computed in that order: the
/// margins cover the rounding of every square, sum and square root on either side, and
/// underflow, with room to spare.
constexpr double REACH_SLACK = 1e-160;
constexpr double REACH_GROWTH = 1.0 + 0x1p-40;
constexpr double REACH_FLOOR = 1e-300;

// Geometry helpers

double clampTo(double v, float lo, float hi) noexcept {
    if (v < double(lo)) return double(lo);
    if (v > double(hi)) return double(hi);
    return v;
}

/// The squared distance from the spot to the nearest point of the box of centres below `n`.
double squaredCenterGap(const CenterNode& n, const Vec3d& spot) noexcept {
    Vec3d q{clampTo(spot.x, n.centerMin.x, n.centerMax.x),
            clampTo(spot.y, n.centerMin.y, n.centerMax.y),
            clampTo(spot.z, n.centerMin.z, n.centerMax.z)};
    return squaredDistance(spot, q);
}

/// The cluster search's two sphere bounds of a cluster, in its own operations.
double sphereUpper(const HierarchyCluster& c, const Vec3d& spot) noexcept {
    return std::sqrt(squaredDistance(spot, c.center)) + double(c.radius);
}

double sphereLower(const HierarchyCluster& c, const Vec3d& spot) noexcept {
    return std::sqrt(squaredDistance(spot, c.center)) - double(c.radius);
}

bool isBoundedSpot(const Vec3d& spot) noexcept {
    return std::fabs(spot.x) <= SPOT_LIMIT && std::fabs(spot.y) <= SPOT_LIMIT &&
           std::fabs(spot.z) <= SPOT_LIMIT;
}

// Query

struct StackEntry {
    std::uint32_t node;
    double bound;
};

struct FirstCluster {
    double upper;
    std::uint32_t index;     // in the set's clusters; NO_CLUSTER while none is found
    std::uint32_t position;  // in the hierarchy
};

/// Whether a cluster with upper bound `upper` and index `index` comes before `best` in the
/// cluster search's order: a lower bound, or an equal one at a lower index. The search
/// starts from NO_DISTANCE and takes only bounds strictly below it.
bool precedes(double upper, std::uint32_t index, const FirstCluster& best) noexcept {
    if (upper < best.upper) return true;
    return upper == best.upper && best.index != NO_CLUSTER && index < best.index;
}

/// Not above U_i of any cluster below `n`: the same operations as U_i, on the box point
/// nearest to the spot, with the least radius below.
double nodeUpperFloor(const CenterNode& n, const Vec3d& spot) noexcept {
    return std::sqrt(squaredCenterGap(n, spot)) + double(n.radiusMin);
}

/// The cluster the cluster search measures first, with its upper bound.
FirstCluster findFirstCluster(const ClusterHierarchy* h, const Vec3d& spot) noexcept {
    FirstCluster best{NO_DISTANCE, NO_CLUSTER, 0};
    const CenterNode* nodes = h->centerNodes;
    StackEntry stack[STACK_SIZE];
    int top = 0;
    stack[top++] = StackEntry{0, nodeUpperFloor(nodes[0], spot)};
    while (top > 0) {
        StackEntry e = stack[--top];
        const CenterNode& node = nodes[e.node];
        if (!precedes(e.bound, node.leastIndex, best)) continue;
        if (node.count != 0) {
            for (std::uint32_t p = node.first; p < node.first + node.count; ++p) {
                const HierarchyCluster& c = h->clusters[p];
                double upper = sphereUpper(c, spot);
                if (precedes(upper, c.index, best)) best = FirstCluster{upper, c.index, p};
            }
            continue;
        }
        std::uint32_t a = e.node + 1;
        std::uint32_t b = node.first;
        double boundA = nodeUpperFloor(nodes[a], spot);
        double boundB = nodeUpperFloor(nodes[b], spot);
        // The more promising child goes on top.
        bool bFirst = boundB < boundA;
        stack[top++] = bFirst ? StackEntry{a, boundA} : StackEntry{b, boundB};
        stack[top++] = bFirst ? StackEntry{b, boundB} : StackEntry{a, boundA};
    }
    return best;
}

/// Not above L_i of any cluster below `n` (see step 3 of the first-cluster path).
double nodeLowerFloor(const CenterNode& n, const Vec3d& spot) noexcept {
    return std::sqrt(squaredCenterGap(n, spot)) - double(n.radiusMax);
}

/// Clusters the replay of step 3 takes at most, from the stack.
constexpr std::uint32_t CANDIDATES_MAX = 1024;

/// Step 3 of the first-cluster path: the cluster search's answer from the clusters other
/// than `first` whose L is not above `r1`, the search's running result after `first`. False
/// when they are more than CANDIDATES_MAX.
bool searchCandidates(const ObjectEdgeSet* set, const ClusterHierarchy* h, const Vec3d& spot,
                      const FirstCluster& first, double r1, double* answer) noexcept {
    struct Listed {
        std::uint32_t index;  // in the set's clusters
        double lower;         // L, as the search computes it (the copy's sphere is the set's)
    };
    Listed listed[CANDIDATES_MAX];
    std::uint32_t count = 0;
    std::uint32_t stack[STACK_SIZE];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const std::uint32_t index = stack[--top];
        const CenterNode& node = h->centerNodes[index];
        if (!(nodeLowerFloor(node, spot) <= r1)) continue;
        if (node.count == 0) {
            stack[top++] = node.first;
            stack[top++] = index + 1;
            continue;
        }
        for (std::uint32_t p = node.first; p < node.first + node.count; ++p) {
            const HierarchyCluster& c = h->clusters[p];
            if (c.index == first.index) continue;
            const double lower = sphereLower(c, spot);
            if (!(lower <= r1)) continue;
            if (count == CANDIDATES_MAX) return false;
            listed[count++] = Listed{c.index, lower};
        }
    }
    std::sort(listed, listed + count,
              [](const Listed& a, const Listed& b) { return a.index < b.index; });
    // The search's own test and step, in its order.
    double result = r1;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!(listed[i].lower <= result)) continue;
        double found = searchCluster(set, spot, listed[i].index);
        if (result > found) result = found;
    }
    *answer = result;
    return true;
}

/// Whether every cluster below `node` has U_i at or above `bound`, without a square root:
/// U_i >= sqrt(s) + radiusMin for the squared distance s to the centre box, and
/// sqrt(s) >= bound - radiusMin holds whenever s >= (bound - radiusMin)^2 with the margins
/// of the pass-over threshold (the one subtraction is correctly rounded, so its relative
/// error is tiny even when the two are close).
bool holdsNoUpperBoundBelow(const CenterNode& node, const Vec3d& spot, double bound) noexcept {
    double rest = bound - double(node.radiusMin);
    if (rest <= 0) return true;
    return squaredCenterGap(node, spot) >= (rest * rest) * REACH_GROWTH + REACH_FLOOR;
}

/// Whether some cluster's sphere upper bound is below `bound`.
bool hasUpperBoundBelow(const ClusterHierarchy* h, const Vec3d& spot, double bound,
                        FastQueryTrace* trace) noexcept {
    std::uint32_t stack[STACK_SIZE];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        std::uint32_t index = stack[--top];
        const CenterNode& node = h->centerNodes[index];
        if (holdsNoUpperBoundBelow(node, spot, bound)) continue;
        if (trace != nullptr) ++trace->centerNodesVisited;
        if (node.count == 0) {
            stack[top++] = node.first;
            stack[top++] = index + 1;
            continue;
        }
        for (std::uint32_t p = node.first; p < node.first + node.count; ++p) {
            if (sphereUpper(h->clusters[p], spot) < bound) return true;
        }
    }
    return false;
}

/// Whether sphereLower(cluster, spot) <= d, mostly without its square root. With
/// t = d + r computed and s the centre's squared distance as sphereLower computes it: when
/// s (1 + 2^-40) <= (t^2) (1 - 2^-40), all computed, then s (1 + 2^-53)^2 <= (d + r)^2 (the
/// margins take far more than the few roundings of t, its square and the two products), so
/// the computed square root, at most sqrt(s) (1 + 2^-53), is at most d + r, the exact
/// difference with r at most d, and its rounding, d being a double, too. A t below 1e-100
/// (where its square may lose bits) and every other case take sphereLower itself.
bool lowerNotAbove(const HierarchyCluster& cluster, const Vec3d& spot, double d) noexcept {
    const double squared = squaredDistance(spot, cluster.center);
    const double t = d + double(cluster.radius);
    if (t >= 1e-100 && squared * (1.0 + 0x1p-40) <= (t * t) * (1.0 - 0x1p-40)) return true;
    return std::sqrt(squared) - double(cluster.radius) <= d;
}

/// No block of the hierarchy.
constexpr std::uint32_t NO_BLOCK = UINT32_MAX;

struct NearestEdge {
    double distance;      // the least distance found; the start value while none is below
    std::uint32_t block;  // the block that gave it; NO_BLOCK while none did
    bool surelySearched;  // a cluster at that distance has a sphere lower bound not above it
    // The least U of the clusters of lanes within the widened threshold. Where the clusters'
    // U were deferred (DeferredUppers), the least of those at or above `distance` may be
    // missing: it is then only sure to be below `distance` exactly when some U is, which is
    // all its readers ask.
    double leastUpper;
};

/// Clusters whose U a measure of listed blocks takes at its end, against its final distance,
/// rather than one by one as their lanes are admitted (see settleUppers).
constexpr std::uint32_t DEFERRED_MAX = 32;

struct DeferredUppers {
    std::uint32_t count;
    std::uint32_t position[DEFERRED_MAX];  // in the hierarchy's clusters
};

/// Squared gaps and squared edge distances above this cannot give `best` or less.
double passOverAbove(double best) noexcept {
    double slack = best + REACH_SLACK;
    return (slack * slack) * REACH_GROWTH + REACH_FLOOR;
}

/// W(best) as computed: the distance up to which lanes can belong to a cluster whose U is
/// below `best`.
double widened(double best, double upperSlack) noexcept {
    return (best + upperSlack) * (1.0 + 0x1p-44);
}

/// The pass-over threshold of W(best).
double passOverAboveWidened(double best, double upperSlack) noexcept {
    return passOverAbove(widened(best, upperSlack));
}

// Box tests of the edge walk, in 32-bit floats: four children per instruction, and no
// conversion of the node's rows. They only ever err towards taking a child, by this
// reasoning. Per axis the spot is bracketed by the floats just below and above it (pLo, pHi),
// and box bounds and brackets are never subnormal, so no operand depends on a thread's
// treatment of subnormals. The gap lo - pHi (or pLo - hi) is not above the exact gap to the
// spot, and its rounding errs by at most 2^-23 of the result (or flushes a tiny result to
// zero). Scaled by the hierarchy's power of two 2^k and shrunk by 1 - 2^-20, the rounded
// product is not above the exact scaled gap. The sum of the three rounded squares is then at
// most (1 + 2^-23)^3 times the exact scaled squared gap (overflow to infinity is only
// possible when that exceeds every finite float). The walk passes over a box when this sum
// is above T = threshold * 4^k * (1 + 2^-18), rounded to a float (infinite beyond the
// largest float, 2^-100 when smaller), so its exact squared gap is above the threshold.

/// A spot as the box tests see it: per axis the floats just below and above it, each in
/// all four lanes.
struct BoxSpot {
    __m128 below[3];
    __m128 above[3];
};

BoxSpot boxSpot(const Vec3d& spot) noexcept {
    const double p[3] = {spot.x, spot.y, spot.z};
    BoxSpot out;
    for (int a = 0; a < 3; ++a) {
        out.below[a] = _mm_set1_ps(lowerFloat(p[a]));
        out.above[a] = _mm_set1_ps(upperFloat(p[a]));
    }
    return out;
}

/// The float threshold T of the box tests for a walk threshold (see above).
float gapThreshold(const ClusterHierarchy* h, double threshold) noexcept {
    double t = (threshold * h->thresholdScale) * (1.0 + 0x1p-18);
    if (!(t < FLOAT_MAX)) return FLOAT_INFINITE;
    if (t < 0x1p-100) return 0x1p-100f;
    return static_cast<float>(t);
}

/// Per child of the node, the scaled squared gap from the spot (see above); infinite for an
/// empty box.
__m128 scaledSquaredGaps(const ReachNode4& n, const BoxSpot& spot, __m128 shrink) noexcept {
    const float* lo[3] = {n.minX, n.minY, n.minZ};
    const float* hi[3] = {n.maxX, n.maxY, n.maxZ};
    const __m128 zero = _mm_setzero_ps();
    __m128 squares[3];
    for (int a = 0; a < 3; ++a) {
        __m128 before = _mm_sub_ps(_mm_load_ps(lo[a]), spot.above[a]);
        __m128 beyond = _mm_sub_ps(spot.below[a], _mm_load_ps(hi[a]));
        __m128 gap = _mm_mul_ps(_mm_max_ps(_mm_max_ps(before, beyond), zero), shrink);
        squares[a] = _mm_mul_ps(gap, gap);
    }
    return _mm_add_ps(_mm_add_ps(squares[0], squares[1]), squares[2]);
}

/// The kernel a walk is compiled with: the hierarchy's own, chosen per block, or one inlined
/// into a walk compiled for its instructions as a whole.
enum class WalkKernel : std::uint8_t { Chosen, Avx, Avx512 };

template <WalkKernel KERNEL>
void measureBlock(const ClusterHierarchy* h, const EdgeBlock& block, const Vec3d& spot,
                  double squared[4]) noexcept {
    if constexpr (KERNEL == WalkKernel::Avx512) {
        squaredAvx512(block, spot, squared);
    } else if constexpr (KERNEL == WalkKernel::Avx) {
        squaredAvx(block, spot, squared);
    } else {
        squaredEdgeDistances(block, spot, h->kernel, squared);
    }
}

/// Takes the measured edges of block `index` into `best`, but those of the cluster at
/// position `skip`. With WIDENED, the threshold admits W(best) and every admitted lane's
/// cluster gives its U. The block's nearest lane is taken first, so the others face its
/// threshold and most need no square root.
/// With `deferred`, the U of admitted lanes' clusters go into it while it has room, to be
/// settled at the end (settleUppers); the sphere lower bound of a lane at the best distance
/// is then sphereLower, the same operations as from the centre distance.
template <bool WIDENED>
void takeBlock(const ClusterHierarchy* h, std::uint32_t index, const double squared[4],
               const Vec3d& spot, std::uint32_t skip, double start, NearestEdge* best,
               double* threshold, float* limit, DeferredUppers* deferred = nullptr) noexcept {
    const EdgeBlock& block = h->blocks[index];
    bool takes[4];
    double least = INFINITE;
    for (int l = 0; l < 4; ++l) {
        std::uint32_t position = block.cluster[l];
        takes[l] = position != skip && position != NO_CLUSTER;
        least = takes[l] && squared[l] < least ? squared[l] : least;
    }
    if (least > *threshold) return;
    double nearest = std::sqrt(least);
    if (nearest < best->distance) {
        best->distance = nearest;
        best->block = index;
        best->surelySearched = false;
        *threshold =
            WIDENED ? passOverAboveWidened(nearest, h->upperSlack) : passOverAbove(nearest);
        *limit = gapThreshold(h, *threshold);
    }
    unsigned admitted = 0;
    for (int l = 0; l < 4; ++l) admitted |= unsigned(takes[l] && squared[l] <= *threshold) << l;
    std::uint32_t measuredCluster = NO_CLUSTER;
    double centerDistance = 0;
    bool centered = false;  // centerDistance is that of measuredCluster
    for (; admitted != 0; admitted &= admitted - 1) {
        int l = __builtin_ctz(admitted);
        const HierarchyCluster& cluster = h->clusters[block.cluster[l]];
        if (WIDENED && block.cluster[l] != measuredCluster) {
            measuredCluster = block.cluster[l];
            if (deferred != nullptr && deferred->count < DEFERRED_MAX) {
                deferred->position[deferred->count++] = measuredCluster;
                centered = false;
            } else {
                centerDistance = std::sqrt(squaredDistance(spot, cluster.center));
                centered = true;
                double upper = centerDistance + double(cluster.radius);
                if (upper < best->leastUpper) best->leastUpper = upper;
            }
        }
        // Every lane at the best distance counts: one whose cluster's sphere lower bound is
        // not above it makes the search measure that cluster.
        if (best->surelySearched || !(best->distance < start)) continue;
        double d = squared[l] == least ? nearest : std::sqrt(squared[l]);
        if (d != best->distance) continue;
        if (WIDENED && !centered) {
            best->surelySearched = lowerNotAbove(cluster, spot, d);
            continue;
        }
        double lower =
            WIDENED ? centerDistance - double(cluster.radius) : sphereLower(cluster, spot);
        best->surelySearched = lower <= d;
    }
}

/// Measures block `index` and takes its edges into `best` (see takeBlock).
template <bool WIDENED, WalkKernel KERNEL>
void considerBlock(const ClusterHierarchy* h, std::uint32_t index, const Vec3d& spot,
                   std::uint32_t skip, double start, NearestEdge* best, double* threshold,
                   float* limit) noexcept {
    double squared[4];
    measureBlock<KERNEL>(h, h->blocks[index], spot, squared);
    takeBlock<WIDENED>(h, index, squared, spot, skip, start, best, threshold, limit);
}

/// Takes the deferred clusters' U into best->leastUpper, against the final distance D: a
/// cluster whose U is sure not to be below D is passed over, and every other one's U is
/// computed as takeBlock computes it. Passing over is sure when r >= D (U, the rounded sum of
/// a square root not below 0 and r, is then at least r, and the sum's rounding keeps that),
/// or when the centre's squared distance s is at least (D - r)^2 with the margins of the
/// pass-over threshold: the computed D - r is within half a unit of the exact difference,
/// so s exceeds (D - r)^2 (1 + 2^-41) and its rounded square root exceeds D - r, so the
/// rounded sum with r is at least D (see holdsNoUpperBoundBelow, the same test). So some
/// deferred U is below D exactly when the least one computed is, and leastUpper is below D
/// exactly when it would be with every U computed as its lane was admitted.
void settleUppers(const ClusterHierarchy* h, const Vec3d& spot, const DeferredUppers& deferred,
                  NearestEdge* best) noexcept {
    const double bound = best->distance;
    for (std::uint32_t i = 0; i < deferred.count; ++i) {
        const HierarchyCluster& cluster = h->clusters[deferred.position[i]];
        const double rest = bound - double(cluster.radius);
        if (rest <= 0) continue;
        const double squared = squaredDistance(spot, cluster.center);
        if (squared >= (rest * rest) * REACH_GROWTH + REACH_FLOOR) continue;
        const double upper = std::sqrt(squared) + double(cluster.radius);
        if (upper < best->leastUpper) best->leastUpper = upper;
    }
}

struct GapEntry {
    std::uint32_t node;
    float bound;  // the node's scaled squared gap
};

/// Sort keys of a node's children: the bits of the scaled squared gap (a float not below 0,
/// so its bits order as the values do, as signed words too) with the child's slot in the
/// lowest two bits. A child that is missing or lies beyond the limit gets NO_KEY and sorts
/// last. Clearing the two bits lowers the gap a key stands for by a few units in the last
/// place, which only lets a pushed child be taken more readily.
constexpr std::int32_t NO_KEY = 0x7fffffff;

void orderKeys(std::int32_t& a, std::int32_t& b) noexcept {
    std::int32_t lo = a < b ? a : b;
    std::int32_t hi = a < b ? b : a;
    a = lo;
    b = hi;
}

float keyBound(std::int32_t key) noexcept { return std::bit_cast<float>(key & ~3); }

/// Takes the children of `node` whose gap is not above `limit`, nearest first: the nearest
/// becomes `*next`, the others are pushed so that the second nearest is popped first.
/// Answers whether any child was taken. The order is found by a sorting network and the
/// push writes three entries whatever the count, so no branch depends on the gaps.
bool takeNearChildren(const ReachNode4& node, __m128 gaps, float limit, GapEntry* stack, int* top,
                      std::uint32_t* next) noexcept {
    __m128i present = _mm_loadu_si128(reinterpret_cast<const __m128i*>(node.present));
    __m128i near = _mm_and_si128(_mm_castps_si128(_mm_cmple_ps(gaps, _mm_set1_ps(limit))), present);
    int taken = __builtin_popcount(unsigned(_mm_movemask_ps(_mm_castsi128_ps(near))));
    if (taken == 0) return false;
    __m128i keys = _mm_or_si128(_mm_and_si128(_mm_castps_si128(gaps), _mm_set1_epi32(~3)),
                                _mm_setr_epi32(0, 1, 2, 3));
    keys = _mm_or_si128(keys, _mm_andnot_si128(near, _mm_set1_epi32(NO_KEY)));
    std::int32_t key[4] = {_mm_cvtsi128_si32(keys), _mm_cvtsi128_si32(_mm_shuffle_epi32(keys, 1)),
                           _mm_cvtsi128_si32(_mm_shuffle_epi32(keys, 2)),
                           _mm_cvtsi128_si32(_mm_shuffle_epi32(keys, 3))};
    orderKeys(key[0], key[1]);
    orderKeys(key[2], key[3]);
    orderKeys(key[0], key[2]);
    orderKeys(key[1], key[3]);
    orderKeys(key[1], key[2]);
    *next = node.child[key[0] & 3];
    // The pushed entries are the last taken - 1 of (key[3], key[2], key[1]); the slots
    // beyond them are written and left above the top.
    const std::int32_t pushed[6] = {key[3], key[2], key[1], key[0], key[0], key[0]};
    const std::int32_t* from = pushed + (4 - taken);
    for (int j = 0; j < 3; ++j) {
        stack[*top + j] = GapEntry{node.child[from[j] & 3], keyBound(from[j])};
    }
    *top += taken - 1;
    return true;
}

// Margins (see "Margins" at the top of this file)

/// Share of the best distance a recording walk looks beyond it.
constexpr double MARGIN_SHARE = 0.03125;

/// The reach a recording walk descends to around its best distance `best`: at least W(best)
/// (best itself without the edge check of upper bounds), so never less than the walk needs.
double marginReach(const ClusterHierarchy* h, double best) noexcept {
    const double reach = h->upperBoundsByEdges ? widened(best, h->upperSlack) : best;
    return reach * (1.0 + MARGIN_SHARE);
}

/// Blocks a recording walk lists at most; a walk that measures more leaves no margin.
constexpr std::uint32_t MEASURED_MAX = 48;

/// What a main walk passed over and measured, for the margin of its nearest edge.
struct WalkRecord {
    float passedOver;  // the least scaled squared gap (box-test sum) of what it passed over
    std::uint32_t measuredCount;  // MEASURED_MAX + 1 once more were measured
    std::uint32_t measured[MEASURED_MAX];
};

void recordMeasured(WalkRecord* record, std::uint32_t block) noexcept {
    if (record->measuredCount < MEASURED_MAX) {
        record->measured[record->measuredCount++] = block;
    } else {
        record->measuredCount = MEASURED_MAX + 1;
    }
}

/// Keeps the least box-test sum of the node's children that are there and not taken.
void recordPassedOver(WalkRecord* record, const ReachNode4& node, __m128 gaps,
                      float limit) noexcept {
    const __m128 present =
        _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(node.present)));
    const __m128 passed = _mm_andnot_ps(_mm_cmple_ps(gaps, _mm_set1_ps(limit)), present);
    const __m128 kept =
        _mm_or_ps(_mm_and_ps(passed, gaps), _mm_andnot_ps(passed, _mm_set1_ps(FLOAT_INFINITE)));
    __m128 least = _mm_min_ps(kept, _mm_shuffle_ps(kept, kept, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
    const float value = _mm_cvtss_f32(least);
    if (value < record->passedOver) record->passedOver = value;
}

/// Branch and bound for the least edge distance below `start`, outside the cluster at
/// position `skip` (NO_CLUSTER for none). Block `seed` is measured first when it is one of
/// the hierarchy's (see the top of this file). The walk descends into the nearest child it
/// takes and keeps the others on a stack with their gaps.
template <bool WIDENED, WalkKernel KERNEL, bool RECORD = false>
NearestEdge walkEdges(const ClusterHierarchy* h, const Vec3d& spot, std::uint32_t skip,
                      double start, std::uint32_t seed, FastQueryTrace* trace,
                      WalkRecord* record = nullptr) noexcept {
    NearestEdge best{start, NO_BLOCK, false, INFINITE};
    if (h->blockCount == 0) return best;
    double threshold = WIDENED ? passOverAboveWidened(start, h->upperSlack) : passOverAbove(start);
    float limit = gapThreshold(h, threshold);
    if (seed < h->blockCount) {
        if (trace != nullptr) ++trace->seedsMeasured;
        considerBlock<WIDENED, KERNEL>(h, seed, spot, skip, start, &best, &threshold, &limit);
    }
    const BoxSpot box = boxSpot(spot);
    const __m128 shrink = _mm_set1_ps(h->gapShrink);
    const ReachNode4* nodes = h->reachNodes;
    GapEntry stack[STACK_SIZE];
    int top = 0;
    std::uint32_t index = 0;
    // A recording walk descends into the boxes within the margin reach of its best (never
    // below its own limit), which only adds blocks to measure (see "Margins"), until it has
    // measured more than a margin can take.
    float descent = RECORD ? gapThreshold(h, passOverAbove(marginReach(h, best.distance))) : limit;
    for (;;) {
        if (trace != nullptr) ++trace->nodesVisited;
        bool descend = false;
        if ((index & REACH_LEAF) != 0) {
            if (trace != nullptr) ++trace->blocksMeasured;
            if constexpr (RECORD) {
                recordMeasured(record, index & ~REACH_LEAF);
                const double before = best.distance;
                considerBlock<WIDENED, KERNEL>(h, index & ~REACH_LEAF, spot, skip, start, &best,
                                               &threshold, &limit);
                // Once too many blocks are measured for a margin, the walk is its own again.
                if (record->measuredCount > MEASURED_MAX) {
                    descent = limit;
                } else if (best.distance != before) {
                    descent = gapThreshold(h, passOverAbove(marginReach(h, best.distance)));
                }
            } else {
                considerBlock<WIDENED, KERNEL>(h, index & ~REACH_LEAF, spot, skip, start, &best,
                                               &threshold, &limit);
                descent = limit;
            }
        } else {
            const ReachNode4& node = nodes[index];
            const __m128 gaps = scaledSquaredGaps(node, box, shrink);
            if constexpr (RECORD) recordPassedOver(record, node, gaps, descent);
            descend = takeNearChildren(node, gaps, descent, stack, &top, &index);
        }
        if (descend) continue;
        for (;;) {
            if (top == 0) return best;
            --top;
            if (stack[top].bound <= descent) break;
            if constexpr (RECORD) {
                if (stack[top].bound < record->passedOver) record->passedOver = stack[top].bound;
            }
        }
        index = stack[top].node;
    }
}

/// The walks compiled for AVX and for AVX-512 as a whole, so that their kernels are inlined.
template <bool WIDENED, bool RECORD>
__attribute__((target("avx"), flatten)) NearestEdge walkEdgesAvx(
    const ClusterHierarchy* h, const Vec3d& spot, std::uint32_t skip, double start,
    std::uint32_t seed, FastQueryTrace* trace, WalkRecord* record) noexcept {
    return walkEdges<WIDENED, WalkKernel::Avx, RECORD>(h, spot, skip, start, seed, trace, record);
}

template <bool WIDENED, bool RECORD>
__attribute__((target(TARNIX_AVX512_TARGET), flatten)) NearestEdge walkEdgesAvx512(
    const ClusterHierarchy* h, const Vec3d& spot, std::uint32_t skip, double start,
    std::uint32_t seed, FastQueryTrace* trace, WalkRecord* record) noexcept {
    return walkEdges<WIDENED, WalkKernel::Avx512, RECORD>(h, spot, skip, start, seed, trace,
                                                          record);
}

template <bool WIDENED, bool RECORD = false>
NearestEdge findNearestEdge(const ClusterHierarchy* h, const Vec3d& spot, std::uint32_t skip,
                            double start, std::uint32_t seed, FastQueryTrace* trace,
                            WalkRecord* record = nullptr) noexcept {
    switch (h->kernel) {
        case EdgeKernel::Avx512:
            return walkEdgesAvx512<WIDENED, RECORD>(h, spot, skip, start, seed, trace, record);
        case EdgeKernel::Avx:
            return walkEdgesAvx<WIDENED, RECORD>(h, spot, skip, start, seed, trace, record);
        case EdgeKernel::Sse2:
        case EdgeKernel::Scalar:
            break;
    }
    return walkEdges<WIDENED, WalkKernel::Chosen, RECORD>(h, spot, skip, start, seed, trace,
                                                          record);
}

// Near-block lists (see the top of this file)

/// Every block that a walk with the fixed pass-over threshold `threshold` reaches, into
/// `blocks`; false when they are more than NEAR_BLOCKS.
bool listNearBlocks(const ClusterHierarchy* h, const Vec3d& spot, double threshold,
                    std::uint32_t* blocks, std::uint32_t* count) noexcept {
    *count = 0;
    if (h->blockCount == 0) return true;
    const float limit = gapThreshold(h, threshold);
    const BoxSpot box = boxSpot(spot);
    const __m128 shrink = _mm_set1_ps(h->gapShrink);
    GapEntry stack[STACK_SIZE];
    int top = 0;
    std::uint32_t index = 0;
    for (;;) {
        if ((index & REACH_LEAF) != 0) {
            if (*count == NEAR_BLOCKS) return false;
            blocks[(*count)++] = index & ~REACH_LEAF;
        } else {
            const ReachNode4& node = h->reachNodes[index];
            if (takeNearChildren(node, scaledSquaredGaps(node, box, shrink), limit, stack, &top,
                                 &index)) {
                continue;
            }
        }
        // Every pushed child passed the fixed limit.
        if (top == 0) return true;
        index = stack[--top].node;
    }
}

/// The listed blocks' edges, measured as the walk measures them. The AVX-512 kernel measures
/// them two blocks at a time; the blocks are then taken in their listed order, so whatever
/// the kernel, `best` goes through the same steps.
template <bool WIDENED, WalkKernel KERNEL>
NearestEdge measureBlocks(const ClusterHierarchy* h, const Vec3d& spot, const std::uint32_t* blocks,
                          std::uint32_t count) noexcept {
    NearestEdge best{NO_DISTANCE, NO_BLOCK, false, INFINITE};
    double threshold =
        WIDENED ? passOverAboveWidened(NO_DISTANCE, h->upperSlack) : passOverAbove(NO_DISTANCE);
    float limit = gapThreshold(h, threshold);
    DeferredUppers deferred;
    deferred.count = 0;
    std::uint32_t i = 0;
    if constexpr (KERNEL == WalkKernel::Avx512) {
        for (; i + 1 < count; i += 2) {
            double squared[8];
            squaredPairAvx512(h->blocks[blocks[i]], h->blocks[blocks[i + 1]], spot, squared);
            takeBlock<WIDENED>(h, blocks[i], squared, spot, NO_CLUSTER, NO_DISTANCE, &best,
                               &threshold, &limit, &deferred);
            takeBlock<WIDENED>(h, blocks[i + 1], squared + 4, spot, NO_CLUSTER, NO_DISTANCE, &best,
                               &threshold, &limit, &deferred);
        }
    }
    for (; i < count; ++i) {
        double squared[4];
        measureBlock<KERNEL>(h, h->blocks[blocks[i]], spot, squared);
        takeBlock<WIDENED>(h, blocks[i], squared, spot, NO_CLUSTER, NO_DISTANCE, &best, &threshold,
                           &limit, &deferred);
    }
    settleUppers(h, spot, deferred, &best);
    return best;
}

template <bool WIDENED>
__attribute__((target("avx"), flatten)) NearestEdge measureBlocksAvx(const ClusterHierarchy* h,
                                                                     const Vec3d& spot,
                                                                     const std::uint32_t* blocks,
                                                                     std::uint32_t count) noexcept {
    return measureBlocks<WIDENED, WalkKernel::Avx>(h, spot, blocks, count);
}

template <bool WIDENED>
__attribute__((target(TARNIX_AVX512_TARGET), flatten)) NearestEdge measureBlocksAvx512(
    const ClusterHierarchy* h, const Vec3d& spot, const std::uint32_t* blocks,
    std::uint32_t count) noexcept {
    return measureBlocks<WIDENED, WalkKernel::Avx512>(h, spot, blocks, count);
}

/// The blocks `blocks` measured through the hierarchy's kernel, as measureBlocks measures.
template <bool WIDENED>
NearestEdge measureKept(const ClusterHierarchy* h, const Vec3d& spot, const std::uint32_t* blocks,
                        std::uint32_t count) {
    switch (h->kernel) {
        case EdgeKernel::Avx512:
            return measureBlocksAvx512<WIDENED>(h, spot, blocks, count);
        case EdgeKernel::Avx:
            return measureBlocksAvx<WIDENED>(h, spot, blocks, count);
        case EdgeKernel::Sse2:
        case EdgeKernel::Scalar:
            break;
    }
    return measureBlocks<WIDENED, WalkKernel::Chosen>(h, spot, blocks, count);
}

template <bool WIDENED>
NearestEdge measureListed(const ClusterHierarchy* h, const Vec3d& spot, const QueryMemory& memory) {
    switch (h->kernel) {
        case EdgeKernel::Avx512:
            return measureBlocksAvx512<WIDENED>(h, spot, memory.nearBlocks, memory.nearCount);
        case EdgeKernel::Avx:
            return measureBlocksAvx<WIDENED>(h, spot, memory.nearBlocks, memory.nearCount);
        case EdgeKernel::Sse2:
        case EdgeKernel::Scalar:
            break;
    }
    return measureBlocks<WIDENED, WalkKernel::Chosen>(h, spot, memory.nearBlocks, memory.nearCount);
}

/// Above the exact distance between two bounded spots.
double distanceAbove(const Vec3d& a, const Vec3d& b) noexcept {
    return (std::sqrt(squaredDistance(a, b)) * (1.0 + 0x1p-40)) + 1e-150;
}

/// The reach a list must cover for lanes up to `reach` from a spot `away` from its anchor.
double coveringReach(double reach, double away) noexcept {
    return ((reach + away) * (1.0 + 0x1p-38)) + 1e-140;
}

/// Spots within this fraction of the anchor's answer are answered from the list.
constexpr double NEAR_SHARE = 0.25;

/// Lists the blocks around the memory's anchor for spots up to about twice `away` from it.
void makeNearList(const ClusterHierarchy* h, QueryMemory* memory, double away) noexcept {
    double value = memory->anchorValue + 2.0 * away;
    double reach = h->upperBoundsByEdges ? widened(value, h->upperSlack) : value;
    memory->nearReach = coveringReach(reach, 2.0 * away);
    std::uint32_t count = 0;
    bool listed = listNearBlocks(h, memory->anchor, passOverAbove(memory->nearReach),
                                 memory->nearBlocks, &count);
    memory->nearCount = listed ? count : FAILED_NEAR_LIST;
}

enum class NearAnswer : std::uint8_t {
    Answered,  // from the anchor's list
    Near,      // near the anchor, but the list cannot answer: the walk answers
    Away,      // not near the anchor: the walk answers and becomes the anchor
};

/// Whether the listed blocks' measure `nearest` at `spot`, `away` (distanceAbove) from the
/// anchor, is the main path's answer (see "Near-block lists" at the top of this file); the
/// answer goes to `answer`. The single and the joint list answers judge through this test.
bool judgeNearAnchor(const ClusterHierarchy* h, const Vec3d& spot, const QueryMemory& memory,
                     const NearestEdge& nearest, double away, FastQueryTrace* trace,
                     double* answer) noexcept {
    const bool byEdges = h->upperBoundsByEdges;
    if (!(nearest.distance < NO_DISTANCE) || !nearest.surelySearched) return false;
    double reach = byEdges ? widened(nearest.distance, h->upperSlack) : nearest.distance;
    if (!(coveringReach(reach, away) <= memory.nearReach)) return false;
    bool upperBelow = byEdges ? nearest.leastUpper < nearest.distance
                              : hasUpperBoundBelow(h, spot, nearest.distance, trace);
    if (upperBelow) return false;
    if (trace != nullptr) trace->answeredFromList = true;
    *answer = nearest.distance;
    return true;
}

NearAnswer answerNearAnchor(const ClusterHierarchy* h, const Vec3d& spot, QueryMemory* memory,
                            FastQueryTrace* trace, double* answer) noexcept {
    if (memory->anchorHierarchy != h) return NearAnswer::Away;
    // A NaN anchor is near no spot.
    const double away = distanceAbove(spot, memory->anchor);
    if (!(away <= NEAR_SHARE * memory->anchorValue)) return NearAnswer::Away;
    if (memory->nearCount == NO_NEAR_LIST) makeNearList(h, memory, away);
    if (memory->nearCount == FAILED_NEAR_LIST) return NearAnswer::Near;
    const bool byEdges = h->upperBoundsByEdges;
    const NearestEdge nearest =
        byEdges ? measureListed<true>(h, spot, *memory) : measureListed<false>(h, spot, *memory);
    return judgeNearAnchor(h, spot, *memory, nearest, away, trace, answer) ? NearAnswer::Answered
                                                                           : NearAnswer::Near;
}

/// Below the exact squared gap from the walk's spot to every box the walk passed over: the
/// box-test sum is at most (1 + 2^-23)^3 times the exact squared gap scaled by 4^k (see "Box
/// tests"); an infinite sum stands for one above every finite float.
double passedOverSquaredBelow(const ClusterHierarchy* h, float passedOver) noexcept {
    if (!(passedOver >= 0)) return 0;
    const double sum = passedOver < FLOAT_MAX ? double(passedOver) : FLOAT_MAX;
    return (sum * (1.0 - 0x1p-20)) / h->thresholdScale;
}

/// Below the exact distance from `spot` to every point that the distance of lane `lane` of
/// `block` can be measured to. Those points are its start s, its end e, and computed points
/// q = s + t d (d the edge vector, t in [0, 1]), each coordinate of which lies within
/// 2^-51 (|s| + |d|) of the segment's point s + t d; so they lie within
/// delta = 2^-49 (|s| + |d|) of the segment S from s to s + d, or are e. For a = spot - s,
/// the distance to S is at least the distance to its line, |a x d| / |d|, and at least the
/// excess of the position along the line, a . d / |d|, beyond [0, |d|], and its square is the
/// sum of their squares. In doubles, a's differences, the cross and dot products err by far
/// less than 2^-46 |a| |d| (and the square roots and quotients by a few units), which the
/// bounds take off; 1e-150 covers underflow. A lane whose edge vector is not finite or of no
/// length gets 0 (its distance would need another reckoning, and such lanes are rare).
double laneGapBelow(const EdgeBlock& block, int lane, const Vec3d& spot) noexcept {
    const double s[3] = {block.sx[lane], block.sy[lane], block.sz[lane]};
    const double d[3] = {block.dx[lane], block.dy[lane], block.dz[lane]};
    const Vec3d e{block.ex[lane], block.ey[lane], block.ez[lane]};
    const double a[3] = {spot.x - s[0], spot.y - s[1], spot.z - s[2]};
    const double lengthSquared = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
    if (!(lengthSquared > 0 && lengthSquared < INFINITE)) return 0;
    const double length = std::sqrt(lengthSquared);
    const double reach = std::sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]);
    const double slack = (reach * length) * 0x1p-46;
    const double cross[3] = {a[1] * d[2] - a[2] * d[1], a[2] * d[0] - a[0] * d[2],
                             a[0] * d[1] - a[1] * d[0]};
    const double crossNorm =
        std::sqrt((cross[0] * cross[0] + cross[1] * cross[1]) + cross[2] * cross[2]);
    const double line =
        std::max(0.0, crossNorm * (1.0 - 0x1p-50) - slack) / length * (1.0 - 0x1p-50);
    const double along = ((a[0] * d[0] + a[1] * d[1]) + a[2] * d[2]) / length;
    const double excess = std::max({0.0, -along, along - length}) - (reach + length) * 0x1p-45;
    const double beyond = std::max(0.0, excess);
    const double toSegment = std::sqrt(line * line + beyond * beyond) * (1.0 - 0x1p-48);
    const double sSize = std::sqrt((s[0] * s[0] + s[1] * s[1]) + s[2] * s[2]);
    const double delta = (sSize + length) * 0x1p-48;
    const double toEnd = std::sqrt(squaredDistance(spot, e)) * (1.0 - 0x1p-48);
    const double gap = std::min(toSegment - delta, toEnd) - 1e-150;
    return gap > 0 ? gap : 0;
}

/// The margin of a main walk from `spot` whose nearest distance is `least`: the blocks it
/// measured that hold a lane which may lie within the margin reach of `least` (at most
/// MARGIN_BLOCKS of them, the nearest by their lanes' bounds), and below the exact distance
/// from `spot` to every point that the distance of any lane outside them can be measured
/// to. Every block the walk did not measure lies below a box it passed over, whose gap is
/// bounded through the box test; every lane of a measured block has its own bound
/// (laneGapBelow). No margin (a count of 0) when the walk found nothing or measured too much.
void keepMargin(const ClusterHierarchy* h, const Vec3d& spot, double least,
                const WalkRecord& record, QueryMemory* memory) noexcept {
    memory->marginCount = 0;
    if (!(least < NO_DISTANCE) || record.measuredCount > MEASURED_MAX) return;
    // The square root errs by half a unit, and 1 - 2^-40 takes off far more.
    double outside =
        (std::sqrt(passedOverSquaredBelow(h, record.passedOver)) * (1.0 - 0x1p-40)) - 1e-150;
    struct Bounded {
        double bound;  // the least bound of the block's lanes
        std::uint32_t block;
    };
    Bounded bounded[MEASURED_MAX];
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < record.measuredCount; ++i) {
        const EdgeBlock& block = h->blocks[record.measured[i]];
        double bound = INFINITE;
        for (int l = 0; l < 4; ++l) {
            if (block.cluster[l] != NO_CLUSTER)
                bound = std::min(bound, laneGapBelow(block, l, spot));
        }
        bounded[count++] = Bounded{bound, record.measured[i]};
    }
    std::sort(bounded, bounded + count,
              [](const Bounded& a, const Bounded& b) { return a.bound < b.bound; });
    const double reach = marginReach(h, least);
    std::uint32_t kept = 0;
    while (kept < count && kept < MARGIN_BLOCKS && bounded[kept].bound <= reach) ++kept;
    if (kept < count) outside = std::min(outside, bounded[kept].bound);
    if (kept == 0 || !(outside > 0)) return;
    memory->marginSpot = spot;
    memory->marginGap = outside;
    for (std::uint32_t k = 0; k < kept; ++k) memory->marginBlocks[k] = bounded[k].block;
    memory->marginCount = kept;
}

// Joint margin answers: several spots (a bump's six samples) from one margin

/// `x` in the lower four lanes, `y` in the upper four.
__attribute__((target(TARNIX_AVX512_TARGET))) inline __m512d both(double x, double y) noexcept {
    return _mm512_set_pd(y, y, y, y, x, x, x, x);
}

/// squaredAvx512 of one block for two spots at once: `squared` gets the four lanes for `a`,
/// then the four for `b` (the halves of each 512-bit operation are the two spots).
__attribute__((target(TARNIX_AVX512_TARGET))) inline void squaredTwoSpotsAvx512(
    const EdgeBlock& k, const Vec3d& a, const Vec3d& b, double squared[8]) noexcept {
    squaredLanesAvx512(k, k, both(a.x, b.x), both(a.y, b.y), both(a.z, b.z), squared);
}

/// The kept blocks measured for `count` spots in one pass over the blocks: each block's
/// lanes are measured for every spot (two spots per instruction with AVX-512), then taken
/// into each spot's own `best`, threshold and limit. Per spot, the squared distances are the
/// bits measureBlocks measures (the kernels agree bit for bit, see edge_kernels.h) and the
/// blocks are taken in the same order from the same start, so `best[s]` goes through the
/// same steps as measureBlocks for spot s and ends the same.
template <bool WIDENED, WalkKernel KERNEL>
void measureBlocksJointly(const ClusterHierarchy* h, const Vec3d* spots, std::uint32_t count,
                          const std::uint32_t* blocks, std::uint32_t blockCount,
                          NearestEdge* best) noexcept {
    double threshold[JOINT_SPOTS_MAX];
    float limit[JOINT_SPOTS_MAX];
    DeferredUppers deferred[JOINT_SPOTS_MAX];
    for (std::uint32_t s = 0; s < count; ++s) {
        deferred[s].count = 0;
        best[s] = NearestEdge{NO_DISTANCE, NO_BLOCK, false, INFINITE};
        threshold[s] =
            WIDENED ? passOverAboveWidened(NO_DISTANCE, h->upperSlack) : passOverAbove(NO_DISTANCE);
        limit[s] = gapThreshold(h, threshold[s]);
    }
    for (std::uint32_t b = 0; b < blockCount; ++b) {
        const EdgeBlock& block = h->blocks[blocks[b]];
        double squared[JOINT_SPOTS_MAX][4];
        std::uint32_t s = 0;
        if constexpr (KERNEL == WalkKernel::Avx512) {
            for (; s + 1 < count; s += 2) {
                double pair[8];
                squaredTwoSpotsAvx512(block, spots[s], spots[s + 1], pair);
                for (int l = 0; l < 4; ++l) {
                    squared[s][l] = pair[l];
                    squared[s + 1][l] = pair[4 + l];
                }
            }
        }
        for (; s < count; ++s) measureBlock<KERNEL>(h, block, spots[s], squared[s]);
        for (s = 0; s < count; ++s) {
            takeBlock<WIDENED>(h, blocks[b], squared[s], spots[s], NO_CLUSTER, NO_DISTANCE,
                               &best[s], &threshold[s], &limit[s], &deferred[s]);
        }
    }
    for (std::uint32_t s = 0; s < count; ++s) settleUppers(h, spots[s], deferred[s], &best[s]);
}

template <bool WIDENED>
__attribute__((target("avx"), flatten)) void measureBlocksJointlyAvx(
    const ClusterHierarchy* h, const Vec3d* spots, std::uint32_t count, const std::uint32_t* blocks,
    std::uint32_t blockCount, NearestEdge* best) noexcept {
    measureBlocksJointly<WIDENED, WalkKernel::Avx>(h, spots, count, blocks, blockCount, best);
}

template <bool WIDENED>
__attribute__((target(TARNIX_AVX512_TARGET), flatten)) void measureBlocksJointlyAvx512(
    const ClusterHierarchy* h, const Vec3d* spots, std::uint32_t count, const std::uint32_t* blocks,
    std::uint32_t blockCount, NearestEdge* best) noexcept {
    measureBlocksJointly<WIDENED, WalkKernel::Avx512>(h, spots, count, blocks, blockCount, best);
}

/// measureBlocksJointly through the hierarchy's kernel.
template <bool WIDENED>
void measureKeptJointly(const ClusterHierarchy* h, const Vec3d* spots, std::uint32_t count,
                        const std::uint32_t* blocks, std::uint32_t blockCount,
                        NearestEdge* best) noexcept {
    switch (h->kernel) {
        case EdgeKernel::Avx512:
            measureBlocksJointlyAvx512<WIDENED>(h, spots, count, blocks, blockCount, best);
            return;
        case EdgeKernel::Avx:
            measureBlocksJointlyAvx<WIDENED>(h, spots, count, blocks, blockCount, best);
            return;
        case EdgeKernel::Sse2:
        case EdgeKernel::Scalar:
            break;
    }
    measureBlocksJointly<WIDENED, WalkKernel::Chosen>(h, spots, count, blocks, blockCount, best);
}

/// Whether the kept blocks' measure `nearest` at `spot`, `away` (distanceAbove) from the
/// margin's spot and within its margin, is the main path's answer (see "Margins" at the top
/// of this file); the answer goes to `answer`. Both the single and the joint margin answers
/// judge through this one test.
bool judgeByMargin(const ClusterHierarchy* h, const Vec3d& spot, const QueryMemory& memory,
                   const NearestEdge& nearest, double away, FastQueryTrace* trace,
                   double* answer) noexcept {
    const bool byEdges = h->upperBoundsByEdges;
    if (!(nearest.distance < NO_DISTANCE) || !nearest.surelySearched) return false;
    const double reach = byEdges ? widened(nearest.distance, h->upperSlack) : nearest.distance;
    if (!(coveringReach(reach, away) <= memory.marginGap)) return false;
    const bool upperBelow = byEdges ? nearest.leastUpper < nearest.distance
                                    : hasUpperBoundBelow(h, spot, nearest.distance, trace);
    if (upperBelow) return false;
    if (trace != nullptr) trace->answeredByMargin = true;
    *answer = nearest.distance;
    return true;
}

/// The answer at `spot` from the blocks kept around the memory's last main walk, when that
/// is sure to be the main path's answer (see "Margins" at the top of this file).
bool answerByMargin(const ClusterHierarchy* h, const Vec3d& spot, const QueryMemory& memory,
                    FastQueryTrace* trace, double* answer) noexcept {
    if (memory.marginHierarchy != h || memory.marginCount == 0) return false;
    const double away = distanceAbove(spot, memory.marginSpot);
    // A NaN spot or margin spot fails here too.
    if (!(away < memory.marginGap)) return false;
    const bool byEdges = h->upperBoundsByEdges;
    const NearestEdge nearest =
        byEdges ? measureKept<true>(h, spot, memory.marginBlocks, memory.marginCount)
                : measureKept<false>(h, spot, memory.marginBlocks, memory.marginCount);
    return judgeByMargin(h, spot, memory, nearest, away, trace, answer);
}

void anchorAt(QueryMemory* memory, const ClusterHierarchy* h, const Vec3d& spot,
              double least) noexcept {
    memory->anchor = spot;
    memory->anchorValue = least;
    memory->anchorHierarchy = h;
    memory->nearCount = NO_NEAR_LIST;
}

double answerBySearch(ObjectEdgeSet* set, const Vec3d& spot, QueryMemory* memory,
                      FastQueryTrace* trace) noexcept {
    if (trace != nullptr) trace->fellBack = true;
    return searchClusters(set, spot, memory);
}

/// The first-cluster path (see the top of this file), its walk seeded with `seed`.
double answerFromFirstCluster(ObjectEdgeSet* set, const ClusterHierarchy* h, const Vec3d& spot,
                              QueryMemory* memory, std::uint32_t seed,
                              FastQueryTrace* trace) noexcept {
    if (trace != nullptr) trace->tookFirstCluster = true;
    FirstCluster first = findFirstCluster(h, spot);
    if (first.index == NO_CLUSTER) return answerBySearch(set, spot, memory, trace);
    double r1 = first.upper;
    double found = searchCluster(set, spot, first.index);
    if (r1 > found) r1 = found;
    NearestEdge nearer = findNearestEdge<false>(h, spot, first.position, r1, seed, trace);
    if (!(nearer.distance < r1)) return r1;
    if (nearer.surelySearched) return nearer.distance;
    double answer;
    if (trace != nullptr) trace->replayedCandidates = true;
    if (searchCandidates(set, h, spot, first, r1, &answer)) return answer;
    return answerBySearch(set, spot, memory, trace);
}

/// The main path, then the first-cluster path. `least` is the least edge distance the main
/// walk found (the answer may be a sphere's upper bound below it).
/// With `margins`, the walk's margin goes into it.
double answerByWalk(ObjectEdgeSet* set, const ClusterHierarchy* h, const Vec3d& spot,
                    QueryMemory* memory, FastQueryTrace* trace, double* least,
                    QueryMemory* margins) noexcept {
    const bool byEdges = h->upperBoundsByEdges;
    NearestEdge nearest;
    if (margins != nullptr) {
        WalkRecord record;
        record.passedOver = FLOAT_INFINITE;
        record.measuredCount = 0;
        nearest = byEdges ? findNearestEdge<true, true>(h, spot, NO_CLUSTER, NO_DISTANCE, NO_BLOCK,
                                                        trace, &record)
                          : findNearestEdge<false, true>(h, spot, NO_CLUSTER, NO_DISTANCE, NO_BLOCK,
                                                         trace, &record);
        keepMargin(h, spot, nearest.distance, record, margins);
        margins->marginHierarchy = h;
    } else {
        nearest = byEdges
                      ? findNearestEdge<true>(h, spot, NO_CLUSTER, NO_DISTANCE, NO_BLOCK, trace)
                      : findNearestEdge<false>(h, spot, NO_CLUSTER, NO_DISTANCE, NO_BLOCK, trace);
    }
    *least = nearest.distance;
    if (nearest.distance < NO_DISTANCE && nearest.surelySearched) {
        bool upperBelow = byEdges ? nearest.leastUpper < nearest.distance
                                  : hasUpperBoundBelow(h, spot, nearest.distance, trace);
        if (!upperBelow) return nearest.distance;
    }
    return answerFromFirstCluster(set, h, spot, memory, nearest.block, trace);
}

}  // namespace

double fastNearestEdgeDistance(ObjectEdgeSet* set, const ClusterHierarchy* hierarchy,
                               const Vec3d& spot, QueryMemory* memory,
                               FastQueryTrace* trace) noexcept {
    if (trace != nullptr) *trace = FastQueryTrace{};
    // Memory. The walks and the replay on listed clusters allocate nothing; only
    // answerBySearch runs the cluster search, and that makes the thread's scratch array on its
    // first run, so a thread whose spots never fall back keeps none. Where memory has run out,
    // the cluster search answers edge by edge (which can differ from its own answer by
    // rounding in the spheres), but the walks and the replay still give its answer with its
    // array: the query's answer depends on memory only for the spots that fall back, and is
    // then the cluster search's own, array or not.
    if (!isBoundedSpot(spot)) return answerBySearch(set, spot, memory, trace);
    // Only the set's own hierarchy keeps lists, in memory only this thread touches.
    QueryMemory* lists = memory != nullptr && hierarchy == set->hierarchy ? memory : nullptr;
    NearAnswer near = NearAnswer::Away;
    double answer;
    if (lists != nullptr) {
        if (answerByMargin(hierarchy, spot, *lists, trace, &answer)) return answer;
        near = answerNearAnchor(hierarchy, spot, lists, trace, &answer);
        if (near == NearAnswer::Answered) return answer;
    }
    double least;
    // Only a walk near the anchor that its list could not answer keeps a margin: the spots
    // after it are likely near it too, while a walk away from the anchor may well be a lone
    // spot, which the wider walk would only slow.
    QueryMemory* margins = near == NearAnswer::Near ? lists : nullptr;
    answer = answerByWalk(set, hierarchy, spot, memory, trace, &least, margins);
    if (lists != nullptr && near == NearAnswer::Away) anchorAt(lists, hierarchy, spot, least);
    return answer;
}

// Each spot the joint query answers itself is answered by the margin as it stands before
// the first spot, or else by the anchor's list (made, when it is not yet, for the first
// spot near the anchor that the margin left, as the single query would make it for that
// spot), with the kept or listed blocks measured as answerByMargin and answerNearAnchor
// measure them (see measureBlocksJointly) and judged by the same tests (judgeByMargin,
// judgeNearAnchor): that answer is the main path's, hence the cluster search's, whatever the
// memory held, so it is the single query's answer too. Every other spot takes the single
// query itself, in the spots' order. The memory may end other than after the single queries
// in turn (a walk's new margin answers only the spots after it), which changes which path
// later spots take but no answer.
void fastNearestEdgeDistances(ObjectEdgeSet* set, const ClusterHierarchy* hierarchy,
                              const Vec3d* spots, std::uint32_t count, QueryMemory* memory,
                              double* distances, FastQueryTrace* traces) noexcept {
    if (count > JOINT_SPOTS_MAX) {
        for (std::uint32_t i = 0; i < count; ++i) {
            distances[i] = fastNearestEdgeDistance(set, hierarchy, spots[i], memory,
                                                   traces != nullptr ? &traces[i] : nullptr);
        }
        return;
    }
    bool answered[JOINT_SPOTS_MAX] = {};
    QueryMemory* lists = memory != nullptr && hierarchy == set->hierarchy ? memory : nullptr;
    if (lists != nullptr && lists->marginHierarchy == hierarchy && lists->marginCount != 0) {
        Vec3d inside[JOINT_SPOTS_MAX];
        double away[JOINT_SPOTS_MAX];
        std::uint32_t which[JOINT_SPOTS_MAX];
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Spots the single query hands to the cluster search are left to it.
            if (!isBoundedSpot(spots[i])) continue;
            const double a = distanceAbove(spots[i], lists->marginSpot);
            if (!(a < lists->marginGap)) continue;
            inside[n] = spots[i];
            away[n] = a;
            which[n++] = i;
        }
        NearestEdge nearest[JOINT_SPOTS_MAX];
        if (n != 0) {
            if (hierarchy->upperBoundsByEdges) {
                measureKeptJointly<true>(hierarchy, inside, n, lists->marginBlocks,
                                         lists->marginCount, nearest);
            } else {
                measureKeptJointly<false>(hierarchy, inside, n, lists->marginBlocks,
                                          lists->marginCount, nearest);
            }
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t i = which[k];
            FastQueryTrace* trace = traces != nullptr ? &traces[i] : nullptr;
            if (trace != nullptr) *trace = FastQueryTrace{};
            answered[i] = judgeByMargin(hierarchy, inside[k], *lists, nearest[k], away[k], trace,
                                        &distances[i]);
            if (answered[i] && trace != nullptr) trace->answeredJointly = true;
        }
    }
    if (lists != nullptr && lists->anchorHierarchy == hierarchy) {
        Vec3d inside[JOINT_SPOTS_MAX];
        double away[JOINT_SPOTS_MAX];
        std::uint32_t which[JOINT_SPOTS_MAX];
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (answered[i] || !isBoundedSpot(spots[i])) continue;
            // A NaN anchor is near no spot.
            const double a = distanceAbove(spots[i], lists->anchor);
            if (!(a <= NEAR_SHARE * lists->anchorValue)) continue;
            inside[n] = spots[i];
            away[n] = a;
            which[n++] = i;
        }
        if (n != 0 && lists->nearCount == NO_NEAR_LIST) makeNearList(hierarchy, lists, away[0]);
        if (n != 0 && lists->nearCount != FAILED_NEAR_LIST) {
            NearestEdge nearest[JOINT_SPOTS_MAX];
            if (hierarchy->upperBoundsByEdges) {
                measureKeptJointly<true>(hierarchy, inside, n, lists->nearBlocks, lists->nearCount,
                                         nearest);
            } else {
                measureKeptJointly<false>(hierarchy, inside, n, lists->nearBlocks, lists->nearCount,
                                          nearest);
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t i = which[k];
                FastQueryTrace* trace = traces != nullptr ? &traces[i] : nullptr;
                if (trace != nullptr) *trace = FastQueryTrace{};
                answered[i] = judgeNearAnchor(hierarchy, inside[k], *lists, nearest[k], away[k],
                                              trace, &distances[i]);
                if (answered[i] && trace != nullptr) trace->answeredJointly = true;
            }
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (answered[i]) continue;
        distances[i] = fastNearestEdgeDistance(set, hierarchy, spots[i], memory,
                                               traces != nullptr ? &traces[i] : nullptr);
    }
}

}  // namespace tarnix
