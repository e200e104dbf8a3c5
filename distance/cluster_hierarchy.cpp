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
//    cluster j with d_j = R' has L_j not above R', it returns R'. Else the spot is answered
//    by the cluster search itself.
//
// Least edge distances are found by branch and bound over boxes that hold every point an edge
// distance can be measured to (the start and end vertices and start + edge vector, widened by
// REACH_WIDENING of their size for the rounding of the edge vector and of the nearest point).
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
// The edge kernels compute pointEdgeDistance's squared distance lane by lane with the same
// operations in the same order (no fused multiply-add: the build has -ffp-contract=off), and
// a distance is the square root of one lane, or of the least lane, which is the same since
// the square root is monotone.
#include "distance/cluster_hierarchy.h"

#include <emmintrin.h>  // SSE2, the x86-64 baseline
#include <immintrin.h>  // AVX, chosen at run time

#include <algorithm>  // std::nth_element, std::min, std::max
#include <bit>        // std::bit_cast
#include <cmath>      // std::sqrt, std::isfinite, std::nextafter
#include <limits>

#include "base/alloc.h"

namespace tarnix {
namespace {

constexpr std::uint32_t NO_CLUSTER = NO_HIERARCHY_CLUSTER;
constexpr double INFINITE = std::numeric_limits<double>::infinity();
constexpr float FLOAT_INFINITE = std::numeric_limits<float>::infinity();
/// Largest spot coordinate the query answers itself: squares of differences with any
/// 32-bit coordinate stay far from overflow, and the floats next to the spot, which the box
/// tests take, are finite.
constexpr double SPOT_LIMIT = 1e38;
/// Widening of a reach box, relative to its largest coordinate on the axis: far more than
/// the rounding of a 32-bit edge vector and of the 64-bit nearest point.
constexpr double REACH_WIDENING = 0x1p-20;
/// A box or block is passed over when its squared gap (or least squared edge distance) is
/// above ((best + REACH_SLACK)^2 * REACH_GROWTH) + REACH_FLOOR, computed in that order: the
/// margins cover the rounding of every square, sum and square root on either side, and
/// underflow, with room to spare.
constexpr double REACH_SLACK = 1e-160;
constexpr double REACH_GROWTH = 1.0 + 0x1p-40;
constexpr double REACH_FLOOR = 1e-300;
/// Room for a depth-first walk: at most one pending sibling per level of a binary walk and
/// three of the four-way one; splits keep the depth near log2 of the count (halving below
/// HEURISTIC_LEVELS), and the build refuses deeper hierarchies.
constexpr int STACK_SIZE = 200;

// Geometry helpers

double clampTo(double v, float lo, float hi) noexcept {
    if (v < double(lo)) return double(lo);
    if (v > double(hi)) return double(hi);
    return v;
}

/// Not above U_i of any cluster whose centre lies in [lo, hi] and whose radius is at least
/// `radiusMin`: the same operations as U_i, on the box point nearest to the spot.
double upperBoundFloor(const Vec3f& lo, const Vec3f& hi, float radiusMin,
                       const Vec3d& spot) noexcept {
    Vec3d q{clampTo(spot.x, lo.x, hi.x), clampTo(spot.y, lo.y, hi.y), clampTo(spot.z, lo.z, hi.z)};
    return std::sqrt(squaredDistance(spot, q)) + double(radiusMin);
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

bool isFinite(const Vec3f& v) noexcept {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Edge kernels

void squaredScalar(const EdgeBlock& block, const Vec3d& p, double squared[4]) noexcept {
    for (int l = 0; l < 4; ++l) {
        Vec3d s{block.sx[l], block.sy[l], block.sz[l]};
        Vec3d d{block.dx[l], block.dy[l], block.dz[l]};
        double t =
            (((p.x - s.x) * d.x + (p.y - s.y) * d.y) + (p.z - s.z) * d.z) * double(block.w[l]);
        Vec3d q;
        if (t < 0) {
            q = s;
        } else if (t > 1) {
            q = Vec3d{block.ex[l], block.ey[l], block.ez[l]};
        } else if (t >= 0 && t <= 1) {
            q = Vec3d{s.x + t * d.x, s.y + t * d.y, s.z + t * d.z};
        } else {
            squared[l] = INFINITE;
            continue;
        }
        squared[l] = squaredDistance(p, q);
    }
}

__m128d select2(__m128d mask, __m128d a, __m128d b) noexcept {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

/// Two lanes of the scalar kernel: the same operations, in the same order. `f` holds the
/// fields s, d, w, e of the two lanes.
__m128d squaredPair(__m128d px, __m128d py, __m128d pz, const __m128d f[10]) noexcept {
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    __m128d ax = _mm_sub_pd(px, f[0]);
    __m128d ay = _mm_sub_pd(py, f[1]);
    __m128d az = _mm_sub_pd(pz, f[2]);
    __m128d dot =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(ax, f[3]), _mm_mul_pd(ay, f[4])), _mm_mul_pd(az, f[5]));
    __m128d t = _mm_mul_pd(dot, f[6]);
    __m128d before = _mm_cmplt_pd(t, zero);
    __m128d beyond = _mm_cmpgt_pd(t, one);
    __m128d valued = _mm_cmpord_pd(t, t);
    __m128d qx =
        select2(before, f[0], select2(beyond, f[7], _mm_add_pd(f[0], _mm_mul_pd(t, f[3]))));
    __m128d qy =
        select2(before, f[1], select2(beyond, f[8], _mm_add_pd(f[1], _mm_mul_pd(t, f[4]))));
    __m128d qz =
        select2(before, f[2], select2(beyond, f[9], _mm_add_pd(f[2], _mm_mul_pd(t, f[5]))));
    __m128d gx = _mm_sub_pd(px, qx);
    __m128d gy = _mm_sub_pd(py, qy);
    __m128d gz = _mm_sub_pd(pz, qz);
    __m128d squared =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(gx, gx), _mm_mul_pd(gy, gy)), _mm_mul_pd(gz, gz));
    return select2(valued, squared, _mm_set1_pd(INFINITE));
}

void squaredSse2(const EdgeBlock& k, const Vec3d& p, double squared[4]) noexcept {
    const float* rows[10] = {k.sx, k.sy, k.sz, k.dx, k.dy, k.dz, k.w, k.ex, k.ey, k.ez};
    __m128d lo[10];
    __m128d hi[10];
    for (int f = 0; f < 10; ++f) {
        __m128 row = _mm_loadu_ps(rows[f]);
        lo[f] = _mm_cvtps_pd(row);
        hi[f] = _mm_cvtps_pd(_mm_movehl_ps(row, row));
    }
    __m128d px = _mm_set1_pd(p.x);
    __m128d py = _mm_set1_pd(p.y);
    __m128d pz = _mm_set1_pd(p.z);
    _mm_storeu_pd(squared, squaredPair(px, py, pz, lo));
    _mm_storeu_pd(squared + 2, squaredPair(px, py, pz, hi));
}

__attribute__((target("avx"))) void squaredAvx(const EdgeBlock& k, const Vec3d& p,
                                               double squared[4]) noexcept {
    const __m256d px = _mm256_set1_pd(p.x);
    const __m256d py = _mm256_set1_pd(p.y);
    const __m256d pz = _mm256_set1_pd(p.z);
    __m256d sx = _mm256_cvtps_pd(_mm_loadu_ps(k.sx));
    __m256d sy = _mm256_cvtps_pd(_mm_loadu_ps(k.sy));
    __m256d sz = _mm256_cvtps_pd(_mm_loadu_ps(k.sz));
    __m256d dx = _mm256_cvtps_pd(_mm_loadu_ps(k.dx));
    __m256d dy = _mm256_cvtps_pd(_mm_loadu_ps(k.dy));
    __m256d dz = _mm256_cvtps_pd(_mm_loadu_ps(k.dz));
    __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(k.w));
    __m256d ax = _mm256_sub_pd(px, sx);
    __m256d ay = _mm256_sub_pd(py, sy);
    __m256d az = _mm256_sub_pd(pz, sz);
    __m256d dot = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ax, dx), _mm256_mul_pd(ay, dy)),
                                _mm256_mul_pd(az, dz));
    __m256d t = _mm256_mul_pd(dot, w);
    __m256d before = _mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_LT_OQ);
    __m256d beyond = _mm256_cmp_pd(t, _mm256_set1_pd(1.0), _CMP_GT_OQ);
    __m256d valued = _mm256_cmp_pd(t, t, _CMP_ORD_Q);
    __m256d ex = _mm256_cvtps_pd(_mm_loadu_ps(k.ex));
    __m256d ey = _mm256_cvtps_pd(_mm_loadu_ps(k.ey));
    __m256d ez = _mm256_cvtps_pd(_mm_loadu_ps(k.ez));
    // blendv(a, b, mask) takes b where the mask is set.
    __m256d qx = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_add_pd(sx, _mm256_mul_pd(t, dx)), ex, beyond), sx, before);
    __m256d qy = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_add_pd(sy, _mm256_mul_pd(t, dy)), ey, beyond), sy, before);
    __m256d qz = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_add_pd(sz, _mm256_mul_pd(t, dz)), ez, beyond), sz, before);
    __m256d gx = _mm256_sub_pd(px, qx);
    __m256d gy = _mm256_sub_pd(py, qy);
    __m256d gz = _mm256_sub_pd(pz, qz);
    __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy)),
                                _mm256_mul_pd(gz, gz));
    _mm256_storeu_pd(squared, _mm256_blendv_pd(_mm256_set1_pd(INFINITE), sum, valued));
}

// Build: edge data

enum class EdgeUse : std::uint8_t { Measured, NeverValued, Unsupported };

EdgeUse classifyEdge(const ObjectEdgeSet* set, std::uint32_t e) noexcept {
    const Vec3f& s = set->vertices[set->edges[e].start];
    const Vec3f& t = set->vertices[set->edges[e].end];
    const Vec3f& d = set->edgeVectors[e];
    float w = set->edgeInvLengthSq[e];
    if (isFinite(d)) return isFinite(s) && isFinite(t) ? EdgeUse::Measured : EdgeUse::Unsupported;
    // With a non-finite component of d the dot product is infinite or NaN, never finite; so
    // t is NaN (times 0 or NaN), or 0 with a NaN nearest point (0 times infinity).
    return w == 0.0f || std::isnan(w) ? EdgeUse::NeverValued : EdgeUse::Unsupported;
}

/// The number of measured edges, or false when the set has data the fast query does not
/// answer exactly.
bool countMeasuredEdges(const ObjectEdgeSet* set, std::uint32_t* measured) noexcept {
    if (set->clusters == nullptr) return false;
    std::uint64_t n = 0;
    for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
        const EdgeCluster* c = set->clusters[k];
        if (c == nullptr || !isFinite(c->center) || !std::isfinite(c->radius)) return false;
        for (std::uint32_t i = 0; i < c->count; ++i) {
            EdgeUse use = classifyEdge(set, c->edgeIndices[i]);
            if (use == EdgeUse::Unsupported) return false;
            n += use == EdgeUse::Measured;
        }
    }
    *measured = static_cast<std::uint32_t>(n);
    return true;
}

// Build: boxes

constexpr double FLOAT_MAX = std::numeric_limits<float>::max();

/// The greatest float not above v, and the least float not below it (v finite).
float roundDown(double v) noexcept {
    if (v > FLOAT_MAX) return float(FLOAT_MAX);
    if (v < -FLOAT_MAX) return -FLOAT_INFINITE;
    float f = static_cast<float>(v);
    return double(f) > v ? std::nextafter(f, -FLOAT_INFINITE) : f;
}

float roundUp(double v) noexcept {
    if (v > FLOAT_MAX) return FLOAT_INFINITE;
    if (v < -FLOAT_MAX) return -float(FLOAT_MAX);
    float f = static_cast<float>(v);
    return double(f) < v ? std::nextafter(f, FLOAT_INFINITE) : f;
}

constexpr float FLOAT_MIN_NORMAL = std::numeric_limits<float>::min();

/// roundDown and roundUp, moved further out past any subnormal result, so that box tests
/// read no subnormal operand (a thread may treat those as zero).
float lowerFloat(double v) noexcept {
    float f = roundDown(v);
    if (f != 0 && std::fabs(f) < FLOAT_MIN_NORMAL) f = f > 0 ? 0.0f : -FLOAT_MIN_NORMAL;
    return f;
}

float upperFloat(double v) noexcept {
    float f = roundUp(v);
    if (f != 0 && std::fabs(f) < FLOAT_MIN_NORMAL) f = f < 0 ? 0.0f : FLOAT_MIN_NORMAL;
    return f;
}

float axisOf(const Vec3f& v, int a) noexcept { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

Vec3f lesser(const Vec3f& a, const Vec3f& b) noexcept {
    return Vec3f{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

Vec3f greater(const Vec3f& a, const Vec3f& b) noexcept {
    return Vec3f{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

constexpr Vec3f EMPTY_MIN{FLOAT_INFINITE, FLOAT_INFINITE, FLOAT_INFINITE};
constexpr Vec3f EMPTY_MAX{-FLOAT_INFINITE, -FLOAT_INFINITE, -FLOAT_INFINITE};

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

// Build: the hierarchy over cluster centres

/// A measured edge and where it lies, for the choice of splits. The build moves these
/// whole, so that each pass over a part of the edges reads memory in order.
struct SplitItem {
    alignas(16) float min[4];  // box of its end vertices (x, y, z, and 0)
    alignas(16) float max[4];
    Vec3d middle;
    std::uint32_t edge;
};

struct Builder {
    const ObjectEdgeSet* set;
    ClusterHierarchy* h;
    std::uint32_t* order;     // cluster indices in centre-hierarchy order
    std::uint32_t* position;  // per cluster index, its position in that order
    SplitItem* items;         // measured edges, in block order once the build is done
    ReachNode* pairs;         // the binary edge hierarchy
    std::uint32_t pairCount;
    std::uint32_t depth;  // deepest level reached by either hierarchy
};

void mergeCenters(CenterNode* n, const Vec3f& lo, const Vec3f& hi, float radius,
                  std::uint32_t index) noexcept {
    n->centerMin = lesser(n->centerMin, lo);
    n->centerMax = greater(n->centerMax, hi);
    n->radiusMin = std::min(n->radiusMin, radius);
    n->leastIndex = std::min(n->leastIndex, index);
}

void placeCluster(Builder* b, std::uint32_t position) noexcept {
    std::uint32_t index = b->order[position];
    const EdgeCluster* cluster = b->set->clusters[index];
    b->h->clusters[position] = HierarchyCluster{cluster->center, cluster->radius, index};
    b->position[index] = position;
}

void splitCenters(Builder* b, std::uint32_t lo, std::uint32_t mid, std::uint32_t hi) noexcept {
    const ObjectEdgeSet* set = b->set;
    Vec3f mn = EMPTY_MIN, mx = EMPTY_MAX;
    for (std::uint32_t i = lo; i < hi; ++i) {
        mn = lesser(mn, set->clusters[b->order[i]]->center);
        mx = greater(mx, set->clusters[b->order[i]]->center);
    }
    int axis = longestAxis(mn, mx);
    std::nth_element(b->order + lo, b->order + mid, b->order + hi,
                     [set, axis](std::uint32_t x, std::uint32_t y) noexcept {
                         float cx = axisOf(set->clusters[x]->center, axis);
                         float cy = axisOf(set->clusters[y]->center, axis);
                         return cx < cy || (cx == cy && x < y);
                     });
}

/// The subtree over positions [lo, hi) of `order`; median splits on the longest axis of
/// the centres keep the depth at about log2 of the count.
std::uint32_t buildCenterNode(Builder* b, std::uint32_t lo, std::uint32_t hi,
                              std::uint32_t level) noexcept {
    b->depth = std::max(b->depth, level);
    std::uint32_t index = b->h->centerNodeCount++;
    b->h->centerNodes[index] = CenterNode{EMPTY_MIN, EMPTY_MAX, FLOAT_INFINITE, NO_CLUSTER, 0, 0};
    if (hi - lo <= HIERARCHY_LEAF_CLUSTERS) {
        CenterNode* node = &b->h->centerNodes[index];
        node->first = lo;
        node->count = hi - lo;
        for (std::uint32_t p = lo; p < hi; ++p) {
            placeCluster(b, p);
            const HierarchyCluster& c = b->h->clusters[p];
            mergeCenters(node, c.center, c.center, c.radius, c.index);
        }
        return index;
    }
    std::uint32_t mid = lo + (hi - lo) / 2;
    splitCenters(b, lo, mid, hi);
    std::uint32_t left = buildCenterNode(b, lo, mid, level + 1);
    std::uint32_t right = buildCenterNode(b, mid, hi, level + 1);
    CenterNode* node = &b->h->centerNodes[index];
    node->first = right;
    for (std::uint32_t child : {left, right}) {
        const CenterNode& c = b->h->centerNodes[child];
        mergeCenters(node, c.centerMin, c.centerMax, c.radiusMin, c.leastIndex);
    }
    return index;
}

// Build: the hierarchy over edges

double middleOf(const ObjectEdgeSet* set, std::uint32_t e, int axis) noexcept {
    return 0.5 * (double(axisOf(set->vertices[set->edges[e].start], axis)) +
                  double(axisOf(set->vertices[set->edges[e].end], axis)));
}

double axisOf(const Vec3d& v, int a) noexcept { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

/// Half the surface of a box, or 0 for an empty one.
double halfSurface(const Vec3f& lo, const Vec3f& hi) noexcept {
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) return 0;
    double x = double(hi.x) - double(lo.x);
    double y = double(hi.y) - double(lo.y);
    double z = double(hi.z) - double(lo.z);
    return x * y + y * z + z * x;
}

/// The same for a box held as (x, y, z, -) rows.
double halfSurface(__m128 lo, __m128 hi) noexcept {
    alignas(16) float l[4], h[4];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    return halfSurface(Vec3f{l[0], l[1], l[2]}, Vec3f{h[0], h[1], h[2]});
}

/// Bins per axis for the choice of a split.
constexpr int SPLIT_BINS = 16;
/// Below this level splits follow the surface heuristic; deeper, halving bounds the depth.
constexpr std::uint32_t HEURISTIC_LEVELS = 32;

/// The box of the middles of edges[lo, hi), and its longest axis (axis 0 for a point).
int middleBox(const Builder& b, std::uint32_t lo, std::uint32_t hi, double mn[3],
              double mx[3]) noexcept {
    for (int a = 0; a < 3; ++a) mn[a] = INFINITE, mx[a] = -INFINITE;
    for (std::uint32_t i = lo; i < hi; ++i) {
        const Vec3d& m = b.items[i].middle;
        const double c[3] = {m.x, m.y, m.z};
        for (int a = 0; a < 3; ++a) {
            mn[a] = std::min(mn[a], c[a]);
            mx[a] = std::max(mx[a], c[a]);
        }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (mx[a] - mn[a] > mx[axis] - mn[axis]) axis = a;
    }
    return axis;
}

/// The number of whole blocks of edges[lo, hi) that go below the split on `*axis`: the one
/// of least surface cost (the surface of each side's box times its blocks) among bin
/// boundaries of the edge middles, rounded to whole blocks.
std::uint32_t chooseSplit(const Builder& b, std::uint32_t lo, std::uint32_t hi,
                          int* axis) noexcept {
    const std::uint32_t blocks = (hi - lo + 3) / 4;
    double mn[3], mx[3];
    *axis = middleBox(b, lo, hi, mn, mx);
    std::uint32_t chosen = blocks / 2;
    double least = INFINITE;
    // One pass bins every edge on all three axes; boxes are rows of four floats.
    const __m128 emptyMin = _mm_set1_ps(FLOAT_INFINITE);
    const __m128 emptyMax = _mm_set1_ps(-FLOAT_INFINITE);
    std::uint32_t count[3][SPLIT_BINS] = {};
    __m128 binMin[3][SPLIT_BINS], binMax[3][SPLIT_BINS];
    double scale[3];
    for (int a = 0; a < 3; ++a) {
        double extent = mx[a] - mn[a];
        scale[a] = extent > 0 && std::isfinite(extent) ? SPLIT_BINS / extent : 0;
        for (int k = 0; k < SPLIT_BINS; ++k) binMin[a][k] = emptyMin, binMax[a][k] = emptyMax;
    }
    for (std::uint32_t i = lo; i < hi; ++i) {
        const SplitItem& x = b.items[i];
        const double c[3] = {x.middle.x, x.middle.y, x.middle.z};
        const __m128 edgeMin = _mm_loadu_ps(x.min);
        const __m128 edgeMax = _mm_loadu_ps(x.max);
        for (int a = 0; a < 3; ++a) {
            int k = std::clamp(int((c[a] - mn[a]) * scale[a]), 0, SPLIT_BINS - 1);
            ++count[a][k];
            binMin[a][k] = _mm_min_ps(binMin[a][k], edgeMin);
            binMax[a][k] = _mm_max_ps(binMax[a][k], edgeMax);
        }
    }
    for (int a = 0; a < 3; ++a) {
        if (scale[a] == 0) continue;
        double below[SPLIT_BINS];
        std::uint32_t belowCount[SPLIT_BINS];
        __m128 boxMin = emptyMin, boxMax = emptyMax;
        std::uint32_t n = 0;
        for (int k = 0; k < SPLIT_BINS - 1; ++k) {
            boxMin = _mm_min_ps(boxMin, binMin[a][k]);
            boxMax = _mm_max_ps(boxMax, binMax[a][k]);
            n += count[a][k];
            below[k] = halfSurface(boxMin, boxMax);
            belowCount[k] = n;
        }
        boxMin = emptyMin, boxMax = emptyMax;
        for (int k = SPLIT_BINS - 1; k > 0; --k) {
            boxMin = _mm_min_ps(boxMin, binMin[a][k]);
            boxMax = _mm_max_ps(boxMax, binMax[a][k]);
            std::uint32_t left = (belowCount[k - 1] + 2) / 4;  // whole blocks, rounded
            if (left == 0 || left >= blocks) continue;
            double cost =
                below[k - 1] * double(left) + halfSurface(boxMin, boxMax) * double(blocks - left);
            if (cost < least) {
                least = cost;
                chosen = left;
                *axis = a;
            }
        }
    }
    return std::clamp<std::uint32_t>(chosen, 1, blocks - 1);
}

/// Splits edges[lo, hi) into two parts of whole blocks and answers where the upper one
/// starts: by the surface heuristic, or in halves below HEURISTIC_LEVELS.
std::uint32_t splitEdges(Builder* b, std::uint32_t lo, std::uint32_t hi,
                         std::uint32_t level) noexcept {
    int axis = 0;
    std::uint32_t mid;
    if (level < HEURISTIC_LEVELS) {
        mid = lo + 4 * chooseSplit(*b, lo, hi, &axis);
    } else {
        mid = lo + 4 * ((hi - lo + 7) / 8);
        double mn[3], mx[3];
        axis = middleBox(*b, lo, hi, mn, mx);
    }
    std::nth_element(b->items + lo, b->items + mid, b->items + hi,
                     [axis](const SplitItem& x, const SplitItem& y) noexcept {
                         double mx = axisOf(x.middle, axis);
                         double my = axisOf(y.middle, axis);
                         return mx < my || (mx == my && x.edge < y.edge);
                     });
    return mid;
}

void fillLane(const Builder& b, std::uint32_t e, EdgeBlock* block, std::uint32_t l) noexcept {
    const ObjectEdgeSet* set = b.set;
    const Vec3f& s = set->vertices[set->edges[e].start];
    const Vec3f& t = set->vertices[set->edges[e].end];
    const Vec3f& d = set->edgeVectors[e];
    block->sx[l] = s.x;
    block->sy[l] = s.y;
    block->sz[l] = s.z;
    block->dx[l] = d.x;
    block->dy[l] = d.y;
    block->dz[l] = d.z;
    block->w[l] = set->edgeInvLengthSq[e];
    block->ex[l] = t.x;
    block->ey[l] = t.y;
    block->ez[l] = t.z;
}

/// The block of edges[lo, hi), at most four, as the leaf `index`.
void buildReachLeaf(Builder* b, std::uint32_t index, std::uint32_t lo, std::uint32_t hi,
                    const std::uint32_t* clusterOf) noexcept {
    std::uint32_t k = lo / 4;
    EdgeBlock* block = &b->h->blocks[k];
    for (std::uint32_t l = 0; l < 4; ++l) {
        if (lo + l < hi) {
            std::uint32_t e = b->items[lo + l].edge;
            fillLane(*b, e, block, l);
            block->cluster[l] = b->position[clusterOf[e]];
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

/// The subtree over edges[lo, hi). Splits keep every lower part a whole number of blocks,
/// so every leaf starts at a multiple of four and blocks follow the leaves' order.
std::uint32_t buildReachNode(Builder* b, std::uint32_t lo, std::uint32_t hi, std::uint32_t level,
                             const std::uint32_t* clusterOf) noexcept {
    b->depth = std::max(b->depth, level);
    std::uint32_t index = b->pairCount++;
    if (hi - lo <= 4) {
        buildReachLeaf(b, index, lo, hi, clusterOf);
        return index;
    }
    std::uint32_t mid = splitEdges(b, lo, hi, level);
    std::uint32_t left = buildReachNode(b, lo, mid, level + 1, clusterOf);
    std::uint32_t right = buildReachNode(b, mid, hi, level + 1, clusterOf);
    const ReachNode& l = b->pairs[left];
    const ReachNode& r = b->pairs[right];
    b->pairs[index] = ReachNode{lesser(l.min, r.min), greater(l.max, r.max), right, 0};
    return index;
}

double surface(const ReachNode& n) noexcept { return halfSurface(n.min, n.max); }

/// The children of the four-way node over the binary node `pair`: its two children, with the
/// inner one of the largest surface replaced by its own two children while there is room.
int gatherKids(const Builder& b, std::uint32_t pair, std::uint32_t kids[4]) noexcept {
    if (b.pairs[pair].count != 0) {
        kids[0] = pair;  // a root that is a single block
        return 1;
    }
    int n = 0;
    kids[n++] = pair + 1;
    kids[n++] = b.pairs[pair].first;
    while (n < 4) {
        int widest = -1;
        for (int i = 0; i < n; ++i) {
            const ReachNode& k = b.pairs[kids[i]];
            if (k.count == 0 && (widest < 0 || surface(k) > surface(b.pairs[kids[widest]]))) {
                widest = i;
            }
        }
        if (widest < 0) break;
        std::uint32_t inner = kids[widest];
        kids[widest] = inner + 1;
        kids[n++] = b.pairs[inner].first;
    }
    return n;
}

std::uint32_t countQuads(const Builder& b, std::uint32_t pair) noexcept {
    std::uint32_t kids[4];
    int n = gatherKids(b, pair, kids);
    std::uint32_t count = 1;
    for (int i = 0; i < n; ++i) {
        if (b.pairs[kids[i]].count == 0) count += countQuads(b, kids[i]);
    }
    return count;
}

std::uint32_t collapsePair(Builder* b, std::uint32_t pair) noexcept {
    std::uint32_t index = b->h->reachNodeCount++;
    std::uint32_t kids[4];
    int n = gatherKids(*b, pair, kids);
    for (int i = 0; i < 4; ++i) {
        const ReachNode& k = i < n ? b->pairs[kids[i]] : ReachNode{EMPTY_MIN, EMPTY_MAX, 0, 1};
        std::uint32_t child = REACH_NONE;
        if (i < n) child = k.count != 0 ? (k.first | REACH_LEAF) : collapsePair(b, kids[i]);
        ReachNode4* node = &b->h->reachNodes[index];
        node->minX[i] = k.min.x;
        node->minY[i] = k.min.y;
        node->minZ[i] = k.min.z;
        node->maxX[i] = k.max.x;
        node->maxY[i] = k.max.y;
        node->maxZ[i] = k.max.z;
        node->child[i] = child;
        node->present[i] = i < n ? ~std::uint32_t(0) : 0;
    }
    return index;
}

/// Room for `quads` four-way nodes, aligned to a cache line.
bool allocateQuads(ClusterHierarchy* h, std::uint32_t quads) noexcept {
    h->reachMemory = allocArray<unsigned char>((std::size_t(quads) + 1) * sizeof(ReachNode4));
    if (h->reachMemory == nullptr) return false;
    auto address = reinterpret_cast<std::uintptr_t>(h->reachMemory);
    address = (address + 63) & ~std::uintptr_t(63);
    h->reachNodes = reinterpret_cast<ReachNode4*>(address);
    return true;
}

// Build: the whole

/// The power of two the box tests scale gaps by: one that brings the largest extent of the
/// root box near 1, so that squares of gaps near the edges neither overflow nor vanish.
void chooseGapScale(const ReachNode& root, ClusterHierarchy* h) noexcept {
    double extent =
        std::max({double(root.max.x) - double(root.min.x), double(root.max.y) - double(root.min.y),
                  double(root.max.z) - double(root.min.z)});
    int k = 0;
    if (extent > 0 && std::isfinite(extent)) k = std::clamp(-std::ilogb(extent), -120, 120);
    h->gapShrink = std::ldexp(1.0f - 0x1p-20f, k);
    h->thresholdScale = std::ldexp(1.0, 2 * k);
}

bool allocateHierarchy(ClusterHierarchy* h, std::uint32_t clusters, std::uint32_t blocks) noexcept {
    h->clusterCount = clusters;
    h->blockCount = blocks;
    // Leaves hold two to four clusters (all of them when there are fewer than five).
    h->centerNodes = allocArray<CenterNode>(std::size_t(clusters) + 1);
    h->clusters = allocArray<HierarchyCluster>(clusters);
    h->blocks = allocArray<EdgeBlock>(blocks);
    return h->centerNodes != nullptr && h->clusters != nullptr && h->blocks != nullptr;
}

/// The margin X_i of one cluster (see the top of this file), or a negative value when the
/// cluster has no sure edge or a negative radius.
double upperSlackOf(const ObjectEdgeSet* set, const EdgeCluster* cluster) noexcept {
    const Vec3f& c = cluster->center;
    double reach = 0;
    double size = std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    bool sure = false;
    for (std::uint32_t i = 0; i < cluster->count; ++i) {
        std::uint32_t e = cluster->edgeIndices[i];
        if (classifyEdge(set, e) != EdgeUse::Measured) continue;
        const Vec3f& s = set->vertices[set->edges[e].start];
        const Vec3f& t = set->vertices[set->edges[e].end];
        const Vec3f& d = set->edgeVectors[e];
        sure = sure || std::isfinite(set->edgeInvLengthSq[e]);
        Vec3d sd{double(s.x) + double(d.x), double(s.y) + double(d.y), double(s.z) + double(d.z)};
        for (const Vec3d& q : {Vec3d{s.x, s.y, s.z}, Vec3d{t.x, t.y, t.z}, sd}) {
            reach = std::max(reach, std::sqrt(squaredDistance(q, c)));
            size = std::max({size, std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)});
        }
    }
    if (!sure || !(cluster->radius >= 0)) return -1;
    double excess = std::max(0.0, reach * (1.0 + 0x1p-40) - double(cluster->radius));
    return (excess + size * 0x1p-45 + 1e-150) * (1.0 + 0x1p-40);
}

/// Sets the hierarchy's upper-bound margin, or leaves the check to the centre hierarchy.
void measureUpperSlack(const ObjectEdgeSet* set, ClusterHierarchy* h) noexcept {
    h->upperBoundsByEdges = true;
    h->upperSlack = 0;
    for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
        double slack = upperSlackOf(set, set->clusters[k]);
        if (!(slack >= 0)) h->upperBoundsByEdges = false;
        h->upperSlack = std::max(h->upperSlack, slack);
    }
    if (!std::isfinite(h->upperSlack)) h->upperBoundsByEdges = false;
}

/// Per edge, the index of its cluster; measured edges listed in `b->items`.
void listEdges(Builder* b, std::uint32_t* clusterOf) noexcept {
    const ObjectEdgeSet* set = b->set;
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
        const EdgeCluster* c = set->clusters[k];
        for (std::uint32_t i = 0; i < c->count; ++i) {
            std::uint32_t e = c->edgeIndices[i];
            clusterOf[e] = k;
            if (classifyEdge(set, e) != EdgeUse::Measured) continue;
            const Vec3f& from = set->vertices[set->edges[e].start];
            const Vec3f& to = set->vertices[set->edges[e].end];
            Vec3f lo = lesser(from, to), hi = greater(from, to);
            b->items[n++] =
                SplitItem{{lo.x, lo.y, lo.z, 0.0f},
                          {hi.x, hi.y, hi.z, 0.0f},
                          Vec3d{middleOf(set, e, 0), middleOf(set, e, 1), middleOf(set, e, 2)},
                          e};
        }
    }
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

double nodeUpperFloor(const CenterNode& n, const Vec3d& spot) noexcept {
    return upperBoundFloor(n.centerMin, n.centerMax, n.radiusMin, spot);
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

/// Whether every cluster below `node` has U_i at or above `bound`, without a square root:
/// U_i >= sqrt(s) + radiusMin for the squared distance s to the centre box, and
/// sqrt(s) >= bound - radiusMin holds whenever s >= (bound - radiusMin)^2 with the margins
/// of the pass-over threshold (the one subtraction is correctly rounded, so its relative
/// error is tiny even when the two are close).
bool holdsNoUpperBoundBelow(const CenterNode& node, const Vec3d& spot, double bound) noexcept {
    double rest = bound - double(node.radiusMin);
    if (rest <= 0) return true;
    Vec3d q{clampTo(spot.x, node.centerMin.x, node.centerMax.x),
            clampTo(spot.y, node.centerMin.y, node.centerMax.y),
            clampTo(spot.z, node.centerMin.z, node.centerMax.z)};
    return squaredDistance(spot, q) >= (rest * rest) * REACH_GROWTH + REACH_FLOOR;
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

struct NearestEdge {
    double distance;      // the least distance found; the start value while none is below
    bool surelySearched;  // a cluster at that distance has a sphere lower bound not above it
    double leastUpper;    // the least U of the clusters of lanes within the widened threshold
};

/// Squared gaps and squared edge distances above this cannot give `best` or less.
double passOverAbove(double best) noexcept {
    double slack = best + REACH_SLACK;
    return (slack * slack) * REACH_GROWTH + REACH_FLOOR;
}

/// The same for W(best), the distance up to which lanes can belong to a cluster whose U is
/// below `best`.
double passOverAboveWidened(double best, double upperSlack) noexcept {
    return passOverAbove((best + upperSlack) * (1.0 + 0x1p-44));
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

/// Takes the block's edges into `best`, but those of the cluster at position `skip`. With
/// WIDENED, the threshold admits W(best) and every admitted lane's cluster gives its U. AVX
/// measures with the Avx kernel, else with the hierarchy's own. The block's nearest lane
/// is taken first, so the others face its threshold and most need no square root.
template <bool WIDENED, bool AVX>
void considerBlock(const ClusterHierarchy* h, const EdgeBlock& block, const Vec3d& spot,
                   std::uint32_t skip, double start, NearestEdge* best, double* threshold,
                   float* limit) noexcept {
    double squared[4];
    if constexpr (AVX) {
        squaredAvx(block, spot, squared);
    } else {
        squaredEdgeDistances(block, spot, h->kernel, squared);
    }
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
        best->surelySearched = false;
        *threshold =
            WIDENED ? passOverAboveWidened(nearest, h->upperSlack) : passOverAbove(nearest);
        *limit = gapThreshold(h, *threshold);
    }
    unsigned admitted = 0;
    for (int l = 0; l < 4; ++l) admitted |= unsigned(takes[l] && squared[l] <= *threshold) << l;
    std::uint32_t measuredCluster = NO_CLUSTER;
    double centerDistance = 0;
    for (; admitted != 0; admitted &= admitted - 1) {
        int l = __builtin_ctz(admitted);
        const HierarchyCluster& cluster = h->clusters[block.cluster[l]];
        if (WIDENED && block.cluster[l] != measuredCluster) {
            measuredCluster = block.cluster[l];
            centerDistance = std::sqrt(squaredDistance(spot, cluster.center));
            double upper = centerDistance + double(cluster.radius);
            if (upper < best->leastUpper) best->leastUpper = upper;
        }
        // Every lane at the best distance counts: one whose cluster's sphere lower bound is
        // not above it makes the search measure that cluster.
        if (best->surelySearched || !(best->distance < start)) continue;
        double d = squared[l] == least ? nearest : std::sqrt(squared[l]);
        if (d != best->distance) continue;
        double lower =
            WIDENED ? centerDistance - double(cluster.radius) : sphereLower(cluster, spot);
        best->surelySearched = lower <= d;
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

/// Branch and bound for the least edge distance below `start`, outside the cluster at
/// position `skip` (NO_CLUSTER for none). The walk descends into the nearest child it takes
/// and keeps the others on a stack with their gaps.
template <bool WIDENED, bool AVX>
NearestEdge walkEdges(const ClusterHierarchy* h, const Vec3d& spot, std::uint32_t skip,
                      double start, FastQueryTrace* trace) noexcept {
    NearestEdge best{start, false, INFINITE};
    if (h->blockCount == 0) return best;
    double threshold = WIDENED ? passOverAboveWidened(start, h->upperSlack) : passOverAbove(start);
    float limit = gapThreshold(h, threshold);
    const BoxSpot box = boxSpot(spot);
    const __m128 shrink = _mm_set1_ps(h->gapShrink);
    const ReachNode4* nodes = h->reachNodes;
    GapEntry stack[STACK_SIZE];
    int top = 0;
    std::uint32_t index = 0;
    for (;;) {
        if (trace != nullptr) ++trace->nodesVisited;
        bool descend = false;
        if ((index & REACH_LEAF) != 0) {
            if (trace != nullptr) ++trace->blocksMeasured;
            considerBlock<WIDENED, AVX>(h, h->blocks[index & ~REACH_LEAF], spot, skip, start, &best,
                                        &threshold, &limit);
        } else {
            const ReachNode4& node = nodes[index];
            descend = takeNearChildren(node, scaledSquaredGaps(node, box, shrink), limit, stack,
                                       &top, &index);
        }
        if (descend) continue;
        for (;;) {
            if (top == 0) return best;
            --top;
            if (stack[top].bound <= limit) break;
        }
        index = stack[top].node;
    }
}

/// The walk compiled for AVX as a whole, so that its kernels are inlined.
template <bool WIDENED>
__attribute__((target("avx"), flatten)) NearestEdge walkEdgesAvx(const ClusterHierarchy* h,
                                                                 const Vec3d& spot,
                                                                 std::uint32_t skip, double start,
                                                                 FastQueryTrace* trace) noexcept {
    return walkEdges<WIDENED, true>(h, spot, skip, start, trace);
}

template <bool WIDENED>
NearestEdge findNearestEdge(const ClusterHierarchy* h, const Vec3d& spot, std::uint32_t skip,
                            double start, FastQueryTrace* trace) noexcept {
    if (h->kernel == EdgeKernel::Avx) return walkEdgesAvx<WIDENED>(h, spot, skip, start, trace);
    return walkEdges<WIDENED, false>(h, spot, skip, start, trace);
}

double answerBySearch(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot,
                      FastQueryTrace* trace) noexcept {
    if (trace != nullptr) trace->fellBack = true;
    return searchClusters(set, spot, slot);
}

/// The first-cluster path (see the top of this file).
double answerFromFirstCluster(ObjectEdgeSet* set, const ClusterHierarchy* h, const Vec3d& spot,
                              std::int32_t slot, FastQueryTrace* trace) noexcept {
    if (trace != nullptr) trace->tookFirstCluster = true;
    FirstCluster first = findFirstCluster(h, spot);
    if (first.index == NO_CLUSTER) return answerBySearch(set, spot, slot, trace);
    double r1 = first.upper;
    double found = searchCluster(set, spot, first.index);
    if (r1 > found) r1 = found;
    NearestEdge nearer = findNearestEdge<false>(h, spot, first.position, r1, trace);
    if (!(nearer.distance < r1)) return r1;
    if (nearer.surelySearched) return nearer.distance;
    return answerBySearch(set, spot, slot, trace);
}

}  // namespace

// Kernels

bool processorRunsAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

void squaredEdgeDistances(const EdgeBlock& block, const Vec3d& spot, EdgeKernel kernel,
                          double squared[4]) noexcept {
    switch (kernel) {
        case EdgeKernel::Avx:
            squaredAvx(block, spot, squared);
            return;
        case EdgeKernel::Sse2:
            squaredSse2(block, spot, squared);
            return;
        case EdgeKernel::Scalar:
            break;
    }
    squaredScalar(block, spot, squared);
}

// Build and release

ClusterHierarchy* buildClusterHierarchy(const ObjectEdgeSet* set) noexcept {
    std::uint32_t measured = 0;
    if (set == nullptr || set->clusterCount == 0 || !countMeasuredEdges(set, &measured)) {
        return nullptr;
    }
    auto* h = allocRecord<ClusterHierarchy>();
    if (h == nullptr) return nullptr;
    Builder b{set, h, nullptr, nullptr, nullptr, nullptr, 0, 0};
    bool made = allocateHierarchy(h, set->clusterCount, (measured + 3) / 4);
    b.order = allocArray<std::uint32_t>(set->clusterCount);
    b.position = allocArray<std::uint32_t>(set->clusterCount);
    b.items = allocArray<SplitItem>(measured);
    b.pairs = allocArray<ReachNode>(2 * std::size_t(h->blockCount));
    auto* clusterOf = allocArray<std::uint32_t>(set->edgeCount);
    if (made && b.order != nullptr && b.position != nullptr && b.items != nullptr &&
        b.pairs != nullptr && clusterOf != nullptr) {
        h->kernel = processorRunsAvx() ? EdgeKernel::Avx : EdgeKernel::Sse2;
        for (std::uint32_t k = 0; k < set->clusterCount; ++k) b.order[k] = k;
        buildCenterNode(&b, 0, set->clusterCount, 0);
        listEdges(&b, clusterOf);
        measureUpperSlack(set, h);
        if (measured > 0) {
            buildReachNode(&b, 0, measured, 0, clusterOf);
            chooseGapScale(b.pairs[0], h);
            made = allocateQuads(h, countQuads(b, 0));
            if (made) collapsePair(&b, 0);
        }
    } else {
        made = false;
    }
    freeMemory(clusterOf);
    freeMemory(b.pairs);
    freeMemory(b.items);
    freeMemory(b.position);
    freeMemory(b.order);
    // The binary walks keep at most one pending sibling per level, the four-way walk three
    // (with no more levels than the binary hierarchy has).
    if (!made || 3 * b.depth + 4 > STACK_SIZE) {
        releaseClusterHierarchy(h);
        return nullptr;
    }
    return h;
}

void releaseClusterHierarchy(ClusterHierarchy* hierarchy) noexcept {
    if (hierarchy == nullptr) return;
    freeMemory(hierarchy->centerNodes);
    freeMemory(hierarchy->clusters);
    freeMemory(hierarchy->reachMemory);
    freeMemory(hierarchy->blocks);
    freeMemory(hierarchy);
}

std::size_t clusterHierarchyBytes(const ClusterHierarchy* hierarchy) noexcept {
    if (hierarchy == nullptr) return 0;
    // As allocateHierarchy and allocateQuads size them.
    std::size_t quads = hierarchy->reachMemory != nullptr ? hierarchy->reachNodeCount + 1 : 0;
    return sizeof(ClusterHierarchy) +
           (std::size_t(hierarchy->clusterCount) + 1) * sizeof(CenterNode) +
           std::size_t(hierarchy->clusterCount) * sizeof(HierarchyCluster) +
           quads * sizeof(ReachNode4) + std::size_t(hierarchy->blockCount) * sizeof(EdgeBlock);
}

// Query

double fastNearestEdgeDistance(ObjectEdgeSet* set, const ClusterHierarchy* hierarchy,
                               const Vec3d& spot, std::int32_t slot,
                               FastQueryTrace* trace) noexcept {
    if (trace != nullptr) *trace = FastQueryTrace{};
    // The slot's scratch array is made on its first query, as the cluster search makes it,
    // so the set holds the same memory whichever search answers.
    // Without its array the cluster search answers edge by edge, which can differ from its
    // own answer by rounding in the spheres; answer as it does.
    if (hasThreadSlot(slot) && slotScratch(set, slot) == nullptr) return searchAllEdges(set, spot);
    if (!isBoundedSpot(spot)) return answerBySearch(set, spot, slot, trace);
    if (hierarchy->upperBoundsByEdges) {
        NearestEdge nearest =
            findNearestEdge<true>(hierarchy, spot, NO_CLUSTER, NO_DISTANCE, trace);
        if (nearest.distance < NO_DISTANCE && nearest.surelySearched &&
            !(nearest.leastUpper < nearest.distance)) {
            return nearest.distance;
        }
    } else {
        NearestEdge nearest =
            findNearestEdge<false>(hierarchy, spot, NO_CLUSTER, NO_DISTANCE, trace);
        if (nearest.distance < NO_DISTANCE && nearest.surelySearched &&
            !hasUpperBoundBelow(hierarchy, spot, nearest.distance, trace)) {
            return nearest.distance;
        }
    }
    return answerFromFirstCluster(set, hierarchy, spot, slot, trace);
}

}  // namespace tarnix
