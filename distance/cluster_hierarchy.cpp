// The nearest-edge query through a hierarchy over the clusters, exact to the bit.
//
// Why the answer equals the cluster search's (searchClusters), for a finite spot whose
// coordinates are at most SPOT_LIMIT in size, in a set whose cluster centres and radii are
// finite:
//
// 1. The cluster search first measures the cluster with the least upper bound
//    U_i = sqrt(squaredDistance(spot, center_i)) + radius_i, the lowest index among equals.
//    Every operation in U_i (subtraction, square, sum, square root, sum) is correctly
//    rounded and therefore monotone in its operands. A node of the hierarchy keeps the box
//    of the centres below it and their least radius; the same operations applied to the
//    point of that box nearest to the spot, plus the least radius, give a value that is not
//    above U_i for any cluster below, in floating point and not just in real numbers. A
//    depth-first search that passes over a node only when that value is above the best U
//    found (or equal to it with no lower index below) therefore finds the same cluster.
//
// 2. Let D_first be that cluster's distance and R1 = min(U_first, D_first): the search's
//    running result after its first cluster. Let R* = min(R1, the least edge distance of
//    every other cluster). R* is found by branch and bound over boxes that hold every point
//    an edge distance can be measured to (the start and end vertices and start + edge
//    vector, widened by 2^-20 of their size for the rounding of the edge vector and of the
//    nearest point). The distance to such a box, less a relative 2^-40 and an absolute
//    1e-160 for the rounding of the squares (underflow included), is never above a computed
//    edge distance, so a box whose bound is above the best distance found holds no nearer
//    edge.
//
// 3. The cluster search never returns less than R* (it takes minima of R1 and of cluster
//    distances) nor more than R1. So R* = R1 means it returns R1. Otherwise some cluster j
//    has the distance R*; if its sphere's lower bound sqrt(squaredDistance(spot, center_j))
//    - radius_j is not above R*, the search cannot pass over it (its running result is
//    never below R*), so it returns R*. Only when every such cluster lies partly outside its
//    own 32-bit sphere, which rounding allows near the sphere's surface, can the answers
//    differ: then the spot is answered by the cluster search itself.
//
// 4. Everything else goes to the cluster search as well: spots with a coordinate that is
//    not finite or above SPOT_LIMIT (where squares could overflow and the margins above
//    would no longer hold), and sets with a cluster whose centre or radius is not finite
//    (they get no hierarchy). Edges with a non-finite edge vector and an inverse squared
//    length of 0 or NaN never give a value there (their projection parameter or their
//    nearest point is NaN), so they are left out of the blocks; a set with any other
//    non-finite edge data gets no hierarchy.
//
// The edge kernels compute pointEdgeDistance's squared distance lane by lane with the same
// operations in the same order (no fused multiply-add), and the square root of the least
// squared distance equals the least square root, since the square root is monotone.
#include "distance/cluster_hierarchy.h"

#include <emmintrin.h>  // SSE2, the x86-64 baseline
#include <immintrin.h>  // AVX, chosen at run time

#include <algorithm>  // std::nth_element
#include <cmath>      // std::sqrt, std::isfinite, std::nextafter
#include <limits>

#include "module/alloc.h"

namespace tarnix {
namespace {

constexpr std::uint32_t NO_CLUSTER = UINT32_MAX;
constexpr double INFINITE = std::numeric_limits<double>::infinity();
constexpr float FLOAT_INFINITE = std::numeric_limits<float>::infinity();
/// Largest spot coordinate the query answers itself: squares of differences with any
/// 32-bit coordinate stay far from overflow.
constexpr double SPOT_LIMIT = 1e150;
/// Widening of a reach box, relative to its largest coordinate on the axis.
constexpr double REACH_WIDENING = 0x1p-20;
/// A reach bound is the distance to the box times REACH_SHRINK, less REACH_SLACK.
constexpr double REACH_SHRINK = 1.0 - 0x1p-40;
constexpr double REACH_SLACK = 1e-160;
/// Room for a depth-first walk: at most one pending sibling per level, and the median
/// split keeps the depth near log2 of the cluster count.
constexpr int STACK_SIZE = 64;

// Geometry helpers

double clampTo(double v, float lo, float hi) noexcept {
    if (v < double(lo)) return double(lo);
    if (v > double(hi)) return double(hi);
    return v;
}

double gapTo(double v, float lo, float hi) noexcept {
    if (v < double(lo)) return double(lo) - v;
    if (v > double(hi)) return v - double(hi);
    return 0.0;
}

/// Not above U_i of any cluster whose centre lies in [lo, hi] and whose radius is at least
/// `radiusMin`: the same operations as U_i, on the box point nearest to the spot.
double upperBoundFloor(const Vec3f& lo, const Vec3f& hi, float radiusMin,
                       const Vec3d& spot) noexcept {
    Vec3d q{clampTo(spot.x, lo.x, hi.x), clampTo(spot.y, lo.y, hi.y),
            clampTo(spot.z, lo.z, hi.z)};
    return std::sqrt(squaredDistance(spot, q)) + double(radiusMin);
}

/// Not above any computed edge distance to a point in the reach box [lo, hi].
double reachBound(const Vec3f& lo, const Vec3f& hi, const Vec3d& spot) noexcept {
    double gx = gapTo(spot.x, lo.x, hi.x);
    double gy = gapTo(spot.y, lo.y, hi.y);
    double gz = gapTo(spot.z, lo.z, hi.z);
    return std::sqrt((gx * gx + gy * gy) + gz * gz) * REACH_SHRINK - REACH_SLACK;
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

double leastSquaredScalar(const EdgeBlock* blocks, std::uint32_t count,
                          const Vec3d& p) noexcept {
    double least = INFINITE;
    for (std::uint32_t b = 0; b < count; ++b) {
        const EdgeBlock& block = blocks[b];
        for (int l = 0; l < 4; ++l) {
            Vec3d s{block.sx[l], block.sy[l], block.sz[l]};
            Vec3d d{block.dx[l], block.dy[l], block.dz[l]};
            double t = (((p.x - s.x) * d.x + (p.y - s.y) * d.y) + (p.z - s.z) * d.z) *
                       double(block.w[l]);
            Vec3d q;
            if (t < 0) {
                q = s;
            } else if (t > 1) {
                q = Vec3d{block.ex[l], block.ey[l], block.ez[l]};
            } else if (t >= 0 && t <= 1) {
                q = Vec3d{s.x + t * d.x, s.y + t * d.y, s.z + t * d.z};
            } else {
                continue;
            }
            double squared = squaredDistance(p, q);
            if (least > squared) least = squared;
        }
    }
    return least;
}

__m128d select2(__m128d mask, __m128d a, __m128d b) noexcept {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

/// Two lanes of the scalar kernel: the same operations, in the same order.
__m128d leastSquaredPair(__m128d px, __m128d py, __m128d pz, __m128d sx, __m128d sy,
                         __m128d sz, __m128d dx, __m128d dy, __m128d dz, __m128d w,
                         __m128d ex, __m128d ey, __m128d ez, __m128d least) noexcept {
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    __m128d ax = _mm_sub_pd(px, sx);
    __m128d ay = _mm_sub_pd(py, sy);
    __m128d az = _mm_sub_pd(pz, sz);
    __m128d dot = _mm_add_pd(_mm_add_pd(_mm_mul_pd(ax, dx), _mm_mul_pd(ay, dy)),
                             _mm_mul_pd(az, dz));
    __m128d t = _mm_mul_pd(dot, w);
    __m128d before = _mm_cmplt_pd(t, zero);
    __m128d beyond = _mm_cmpgt_pd(t, one);
    __m128d valued = _mm_cmpord_pd(t, t);
    __m128d qx = select2(before, sx, select2(beyond, ex, _mm_add_pd(sx, _mm_mul_pd(t, dx))));
    __m128d qy = select2(before, sy, select2(beyond, ey, _mm_add_pd(sy, _mm_mul_pd(t, dy))));
    __m128d qz = select2(before, sz, select2(beyond, ez, _mm_add_pd(sz, _mm_mul_pd(t, dz))));
    __m128d fx = _mm_sub_pd(px, qx);
    __m128d fy = _mm_sub_pd(py, qy);
    __m128d fz = _mm_sub_pd(pz, qz);
    __m128d squared = _mm_add_pd(_mm_add_pd(_mm_mul_pd(fx, fx), _mm_mul_pd(fy, fy)),
                                 _mm_mul_pd(fz, fz));
    squared = select2(valued, squared, _mm_set1_pd(INFINITE));
    return _mm_min_pd(squared, least);
}

double leastSquaredSse2(const EdgeBlock* blocks, std::uint32_t count, const Vec3d& p) noexcept {
    const __m128d px = _mm_set1_pd(p.x);
    const __m128d py = _mm_set1_pd(p.y);
    const __m128d pz = _mm_set1_pd(p.z);
    __m128d least = _mm_set1_pd(INFINITE);
    for (std::uint32_t b = 0; b < count; ++b) {
        const EdgeBlock& k = blocks[b];
        __m128 row[10] = {_mm_loadu_ps(k.sx), _mm_loadu_ps(k.sy), _mm_loadu_ps(k.sz),
                          _mm_loadu_ps(k.dx), _mm_loadu_ps(k.dy), _mm_loadu_ps(k.dz),
                          _mm_loadu_ps(k.w),  _mm_loadu_ps(k.ex), _mm_loadu_ps(k.ey),
                          _mm_loadu_ps(k.ez)};
        __m128d lo[10];
        __m128d hi[10];
        for (int f = 0; f < 10; ++f) {
            lo[f] = _mm_cvtps_pd(row[f]);
            hi[f] = _mm_cvtps_pd(_mm_movehl_ps(row[f], row[f]));
        }
        least = leastSquaredPair(px, py, pz, lo[0], lo[1], lo[2], lo[3], lo[4], lo[5], lo[6],
                                 lo[7], lo[8], lo[9], least);
        least = leastSquaredPair(px, py, pz, hi[0], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6],
                                 hi[7], hi[8], hi[9], least);
    }
    double lane[2];
    _mm_storeu_pd(lane, least);
    return lane[1] < lane[0] ? lane[1] : lane[0];
}

__attribute__((target("avx"))) double leastSquaredAvx(const EdgeBlock* blocks,
                                                      std::uint32_t count,
                                                      const Vec3d& p) noexcept {
    const __m256d px = _mm256_set1_pd(p.x);
    const __m256d py = _mm256_set1_pd(p.y);
    const __m256d pz = _mm256_set1_pd(p.z);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d infinite = _mm256_set1_pd(INFINITE);
    __m256d least = infinite;
    for (std::uint32_t b = 0; b < count; ++b) {
        const EdgeBlock& k = blocks[b];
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
        __m256d before = _mm256_cmp_pd(t, zero, _CMP_LT_OQ);
        __m256d beyond = _mm256_cmp_pd(t, one, _CMP_GT_OQ);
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
        __m256d fx = _mm256_sub_pd(px, qx);
        __m256d fy = _mm256_sub_pd(py, qy);
        __m256d fz = _mm256_sub_pd(pz, qz);
        __m256d squared = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(fx, fx), _mm256_mul_pd(fy, fy)), _mm256_mul_pd(fz, fz));
        squared = _mm256_blendv_pd(infinite, squared, valued);
        least = _mm256_min_pd(squared, least);
    }
    double lane[4];
    _mm256_storeu_pd(lane, least);
    double a = lane[1] < lane[0] ? lane[1] : lane[0];
    double b = lane[3] < lane[2] ? lane[3] : lane[2];
    return b < a ? b : a;
}

/// The cluster search's distance of one cluster (searchCluster), from its blocks.
double clusterDistance(const ClusterHierarchy* h, const HierarchyCluster& c,
                       const Vec3d& spot) noexcept {
    double least = leastSquaredEdgeDistance(h, c.firstBlock, c.blockCount, spot, h->kernel);
    double distance = std::sqrt(least);
    return distance < NO_DISTANCE ? distance : NO_DISTANCE;
}

// Build

enum class EdgeUse : std::uint8_t { Measured, NeverValued, Unsupported };

EdgeUse classifyEdge(const ObjectEdgeSet* set, std::uint32_t e) noexcept {
    const Vec3f& s = set->vertices[set->edges[e].start];
    const Vec3f& t = set->vertices[set->edges[e].end];
    const Vec3f& d = set->edgeVectors[e];
    float w = set->edgeInvLengthSq[e];
    if (isFinite(d)) return isFinite(s) && isFinite(t) ? EdgeUse::Measured : EdgeUse::Unsupported;
    // A non-finite component of d makes the dot product infinite or NaN, and a finite one
    // is impossible: t is then NaN, or 0 with a NaN nearest point (0 times infinity).
    return w == 0.0f || std::isnan(w) ? EdgeUse::NeverValued : EdgeUse::Unsupported;
}

struct Range {
    double min[3];
    double max[3];
};

void widenRange(Range* r, double x, double y, double z) noexcept {
    double v[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        if (v[a] < r->min[a]) r->min[a] = v[a];
        if (v[a] > r->max[a]) r->max[a] = v[a];
    }
}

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

/// The reach box of a cluster over its measured edges, widened and rounded outward.
void fitReach(const ObjectEdgeSet* set, const EdgeCluster* cluster, HierarchyCluster* out) noexcept {
    Range r{{INFINITE, INFINITE, INFINITE}, {-INFINITE, -INFINITE, -INFINITE}};
    for (std::uint32_t i = 0; i < cluster->count; ++i) {
        std::uint32_t e = cluster->edgeIndices[i];
        if (classifyEdge(set, e) != EdgeUse::Measured) continue;
        const Vec3f& s = set->vertices[set->edges[e].start];
        const Vec3f& t = set->vertices[set->edges[e].end];
        const Vec3f& d = set->edgeVectors[e];
        widenRange(&r, s.x, s.y, s.z);
        widenRange(&r, t.x, t.y, t.z);
        widenRange(&r, double(s.x) + double(d.x), double(s.y) + double(d.y),
                   double(s.z) + double(d.z));
    }
    float lo[3] = {FLOAT_INFINITE, FLOAT_INFINITE, FLOAT_INFINITE};
    float hi[3] = {-FLOAT_INFINITE, -FLOAT_INFINITE, -FLOAT_INFINITE};
    for (int a = 0; a < 3; ++a) {
        if (r.min[a] > r.max[a]) continue;
        double size = std::max(std::fabs(r.min[a]), std::fabs(r.max[a]));
        lo[a] = roundDown(r.min[a] - size * REACH_WIDENING);
        hi[a] = roundUp(r.max[a] + size * REACH_WIDENING);
    }
    out->reachMin = Vec3f{lo[0], lo[1], lo[2]};
    out->reachMax = Vec3f{hi[0], hi[1], hi[2]};
}

std::uint32_t measuredEdges(const ObjectEdgeSet* set, const EdgeCluster* cluster) noexcept {
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < cluster->count; ++i) {
        if (classifyEdge(set, cluster->edgeIndices[i]) == EdgeUse::Measured) ++n;
    }
    return n;
}

/// False when the set has data the fast query does not answer exactly.
bool isSupportedSet(const ObjectEdgeSet* set) noexcept {
    if (set->clusters == nullptr) return false;
    for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
        const EdgeCluster* c = set->clusters[k];
        if (c == nullptr || !isFinite(c->center) || !std::isfinite(c->radius)) return false;
        for (std::uint32_t i = 0; i < c->count; ++i) {
            if (classifyEdge(set, c->edgeIndices[i]) == EdgeUse::Unsupported) return false;
        }
    }
    return true;
}

void fillBlocks(const ObjectEdgeSet* set, const EdgeCluster* cluster, EdgeBlock* blocks) noexcept {
    std::uint32_t lane = 0;
    for (std::uint32_t i = 0; i < cluster->count; ++i) {
        std::uint32_t e = cluster->edgeIndices[i];
        if (classifyEdge(set, e) != EdgeUse::Measured) continue;
        EdgeBlock& b = blocks[lane / 4];
        std::uint32_t l = lane % 4;
        const Vec3f& s = set->vertices[set->edges[e].start];
        const Vec3f& t = set->vertices[set->edges[e].end];
        const Vec3f& d = set->edgeVectors[e];
        b.sx[l] = s.x;
        b.sy[l] = s.y;
        b.sz[l] = s.z;
        b.dx[l] = d.x;
        b.dy[l] = d.y;
        b.dz[l] = d.z;
        b.w[l] = set->edgeInvLengthSq[e];
        b.ex[l] = t.x;
        b.ey[l] = t.y;
        b.ez[l] = t.z;
        ++lane;
    }
    for (; lane % 4 != 0; ++lane) blocks[lane / 4].w[lane % 4] = std::numeric_limits<float>::quiet_NaN();
}

struct Builder {
    const ObjectEdgeSet* set;
    ClusterHierarchy* h;
    std::uint32_t* order;    // cluster indices, arranged into hierarchy order
    std::uint32_t nextBlock;  // blocks are laid out leaf by leaf, left to right
    std::uint32_t depth;      // deepest level reached
};

float axisOf(const Vec3f& v, int a) noexcept { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

int longestCenterAxis(const Builder& b, std::uint32_t lo, std::uint32_t hi) noexcept {
    float mn[3] = {FLOAT_INFINITE, FLOAT_INFINITE, FLOAT_INFINITE};
    float mx[3] = {-FLOAT_INFINITE, -FLOAT_INFINITE, -FLOAT_INFINITE};
    for (std::uint32_t i = lo; i < hi; ++i) {
        const Vec3f& c = b.set->clusters[b.order[i]]->center;
        for (int a = 0; a < 3; ++a) {
            mn[a] = std::min(mn[a], axisOf(c, a));
            mx[a] = std::max(mx[a], axisOf(c, a));
        }
    }
    int best = 0;
    for (int a = 1; a < 3; ++a) {
        if (double(mx[a]) - double(mn[a]) > double(mx[best]) - double(mn[best])) best = a;
    }
    return best;
}

Vec3f lesser(const Vec3f& a, const Vec3f& b) noexcept {
    return Vec3f{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

Vec3f greater(const Vec3f& a, const Vec3f& b) noexcept {
    return Vec3f{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

void mergeNode(HierarchyNode* n, const Vec3f& cmin, const Vec3f& cmax, float radius,
               const Vec3f& rmin, const Vec3f& rmax, std::uint32_t index) noexcept {
    n->centerMin = lesser(n->centerMin, cmin);
    n->centerMax = greater(n->centerMax, cmax);
    n->radiusMin = std::min(n->radiusMin, radius);
    n->reachMin = lesser(n->reachMin, rmin);
    n->reachMax = greater(n->reachMax, rmax);
    n->leastIndex = std::min(n->leastIndex, index);
}

void emptyNode(HierarchyNode* n) noexcept {
    n->centerMin = Vec3f{FLOAT_INFINITE, FLOAT_INFINITE, FLOAT_INFINITE};
    n->centerMax = Vec3f{-FLOAT_INFINITE, -FLOAT_INFINITE, -FLOAT_INFINITE};
    n->radiusMin = FLOAT_INFINITE;
    n->reachMin = n->centerMin;
    n->reachMax = n->centerMax;
    n->leastIndex = NO_CLUSTER;
}

/// The record and blocks of the cluster at hierarchy position `position`.
void placeCluster(Builder* b, std::uint32_t position) noexcept {
    std::uint32_t index = b->order[position];
    const EdgeCluster* cluster = b->set->clusters[index];
    HierarchyCluster* c = &b->h->clusters[position];
    c->center = cluster->center;
    c->radius = cluster->radius;
    c->index = index;
    fitReach(b->set, cluster, c);
    c->firstBlock = b->nextBlock;
    c->blockCount = (measuredEdges(b->set, cluster) + 3) / 4;
    fillBlocks(b->set, cluster, b->h->blocks + c->firstBlock);
    b->nextBlock += c->blockCount;
}

/// Builds the subtree over hierarchy positions [lo, hi) and returns its node. A median
/// split on the longest axis of the centres keeps the depth at about log2 of the count.
std::uint32_t buildNode(Builder* b, std::uint32_t lo, std::uint32_t hi,
                        std::uint32_t level) noexcept {
    b->depth = std::max(b->depth, level);
    std::uint32_t index = b->h->nodeCount++;
    emptyNode(&b->h->nodes[index]);
    if (hi - lo <= HIERARCHY_LEAF_CLUSTERS) {
        HierarchyNode* node = &b->h->nodes[index];
        node->first = lo;
        node->count = hi - lo;
        for (std::uint32_t i = lo; i < hi; ++i) {
            placeCluster(b, i);
            const HierarchyCluster& c = b->h->clusters[i];
            mergeNode(node, c.center, c.center, c.radius, c.reachMin, c.reachMax, c.index);
        }
        return index;
    }
    int axis = longestCenterAxis(*b, lo, hi);
    std::uint32_t mid = lo + (hi - lo) / 2;
    const ObjectEdgeSet* set = b->set;
    std::nth_element(b->order + lo, b->order + mid, b->order + hi,
                     [set, axis](std::uint32_t x, std::uint32_t y) noexcept {
                         float cx = axisOf(set->clusters[x]->center, axis);
                         float cy = axisOf(set->clusters[y]->center, axis);
                         return cx < cy || (cx == cy && x < y);
                     });
    std::uint32_t left = buildNode(b, lo, mid, level + 1);
    std::uint32_t right = buildNode(b, mid, hi, level + 1);
    HierarchyNode* node = &b->h->nodes[index];
    node->first = right;
    node->count = 0;
    for (std::uint32_t child : {left, right}) {
        const HierarchyNode& c = b->h->nodes[child];
        mergeNode(node, c.centerMin, c.centerMax, c.radiusMin, c.reachMin, c.reachMax,
                  c.leastIndex);
    }
    return index;
}

std::uint32_t totalBlocks(const ObjectEdgeSet* set) noexcept {
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
        total += (measuredEdges(set, set->clusters[k]) + 3) / 4;
    }
    return static_cast<std::uint32_t>(total);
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

void considerLeafFirst(const ClusterHierarchy* h, const HierarchyNode& node, const Vec3d& spot,
                       FirstCluster* best) noexcept {
    for (std::uint32_t p = node.first; p < node.first + node.count; ++p) {
        const HierarchyCluster& c = h->clusters[p];
        double upper = sphereUpper(c, spot);
        if (precedes(upper, c.index, *best)) *best = FirstCluster{upper, c.index, p};
    }
}

/// The cluster the cluster search measures first, with its upper bound.
FirstCluster findFirstCluster(const ClusterHierarchy* h, const Vec3d& spot) noexcept {
    FirstCluster best{NO_DISTANCE, NO_CLUSTER, 0};
    StackEntry stack[STACK_SIZE];
    int top = 0;
    const HierarchyNode* nodes = h->nodes;
    stack[top++] = StackEntry{0, upperBoundFloor(nodes[0].centerMin, nodes[0].centerMax,
                                                 nodes[0].radiusMin, spot)};
    while (top > 0) {
        StackEntry e = stack[--top];
        const HierarchyNode& node = nodes[e.node];
        if (!precedes(e.bound, node.leastIndex, best)) continue;
        if (node.count != 0) {
            considerLeafFirst(h, node, spot, &best);
            continue;
        }
        std::uint32_t a = e.node + 1;
        std::uint32_t b = node.first;
        double boundA = upperBoundFloor(nodes[a].centerMin, nodes[a].centerMax,
                                        nodes[a].radiusMin, spot);
        double boundB = upperBoundFloor(nodes[b].centerMin, nodes[b].centerMax,
                                        nodes[b].radiusMin, spot);
        // The more promising child goes on top.
        if (boundB < boundA) {
            stack[top++] = StackEntry{a, boundA};
            stack[top++] = StackEntry{b, boundB};
        } else {
            stack[top++] = StackEntry{b, boundB};
            stack[top++] = StackEntry{a, boundA};
        }
    }
    return best;
}

struct NearerEdge {
    double distance;      // the least distance found, R1 while nothing nearer is
    bool surelySearched;  // a cluster at that distance has a sphere lower bound not above it
};

void considerLeafEdges(const ClusterHierarchy* h, const HierarchyNode& node, const Vec3d& spot,
                       std::uint32_t skip, double r1, NearerEdge* best,
                       FastQueryTrace* trace) noexcept {
    for (std::uint32_t p = node.first; p < node.first + node.count; ++p) {
        const HierarchyCluster& c = h->clusters[p];
        if (p == skip || c.blockCount == 0) continue;
        if (!(reachBound(c.reachMin, c.reachMax, spot) <= best->distance)) continue;
        double d = clusterDistance(h, c, spot);
        if (trace != nullptr) ++trace->clustersSearched;
        if (d < best->distance) {
            *best = NearerEdge{d, sphereLower(c, spot) <= d};
        } else if (d == best->distance && d < r1 && !best->surelySearched) {
            best->surelySearched = sphereLower(c, spot) <= d;
        }
    }
}

/// Branch and bound for an edge nearer than r1 outside the cluster at position `skip`.
NearerEdge findNearerEdge(const ClusterHierarchy* h, const Vec3d& spot, std::uint32_t skip,
                          double r1, FastQueryTrace* trace) noexcept {
    NearerEdge best{r1, false};
    StackEntry stack[STACK_SIZE];
    int top = 0;
    const HierarchyNode* nodes = h->nodes;
    stack[top++] = StackEntry{0, reachBound(nodes[0].reachMin, nodes[0].reachMax, spot)};
    while (top > 0) {
        StackEntry e = stack[--top];
        if (!(e.bound <= best.distance)) continue;
        const HierarchyNode& node = nodes[e.node];
        if (node.count != 0) {
            considerLeafEdges(h, node, spot, skip, r1, &best, trace);
            continue;
        }
        std::uint32_t a = e.node + 1;
        std::uint32_t b = node.first;
        double boundA = reachBound(nodes[a].reachMin, nodes[a].reachMax, spot);
        double boundB = reachBound(nodes[b].reachMin, nodes[b].reachMax, spot);
        if (boundB < boundA) {
            stack[top++] = StackEntry{a, boundA};
            stack[top++] = StackEntry{b, boundB};
        } else {
            stack[top++] = StackEntry{b, boundB};
            stack[top++] = StackEntry{a, boundA};
        }
    }
    return best;
}

bool hasOwnSlot(std::int32_t slot) noexcept { return slot >= 0 && slot < MAX_THREAD_SLOTS; }

double answerBySearch(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot,
                      FastQueryTrace* trace) noexcept {
    if (trace != nullptr) trace->fellBack = true;
    return searchClusters(set, spot, slot);
}

}  // namespace

// Kernel choice

bool processorRunsAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

double leastSquaredEdgeDistance(const ClusterHierarchy* hierarchy, std::uint32_t firstBlock,
                                std::uint32_t blockCount, const Vec3d& spot,
                                EdgeKernel kernel) noexcept {
    const EdgeBlock* blocks = hierarchy->blocks + firstBlock;
    switch (kernel) {
        case EdgeKernel::Avx:
            return leastSquaredAvx(blocks, blockCount, spot);
        case EdgeKernel::Sse2:
            return leastSquaredSse2(blocks, blockCount, spot);
        case EdgeKernel::Scalar:
            break;
    }
    return leastSquaredScalar(blocks, blockCount, spot);
}

// Build and release

ClusterHierarchy* buildClusterHierarchy(const ObjectEdgeSet* set) noexcept {
    if (set == nullptr || set->clusterCount == 0 || !isSupportedSet(set)) return nullptr;
    auto* h = allocRecord<ClusterHierarchy>();
    if (h == nullptr) return nullptr;
    std::uint32_t n = set->clusterCount;
    h->clusterCount = n;
    h->blockCount = totalBlocks(set);
    h->kernel = processorRunsAvx() ? EdgeKernel::Avx : EdgeKernel::Sse2;
    h->nodes = allocArray<HierarchyNode>(2 * std::size_t(n));
    h->clusters = allocArray<HierarchyCluster>(n);
    h->blocks = allocArray<EdgeBlock>(h->blockCount);
    auto* order = allocArray<std::uint32_t>(n);
    if (h->nodes == nullptr || h->clusters == nullptr || h->blocks == nullptr ||
        order == nullptr) {
        freeMemory(order);
        releaseClusterHierarchy(h);
        return nullptr;
    }
    for (std::uint32_t k = 0; k < n; ++k) order[k] = k;
    Builder b{set, h, order, 0, 0};
    buildNode(&b, 0, n, 0);
    freeMemory(order);
    // The query's walks keep one pending sibling per level.
    if (b.depth + 2 > STACK_SIZE) {
        releaseClusterHierarchy(h);
        return nullptr;
    }
    return h;
}

void releaseClusterHierarchy(ClusterHierarchy* hierarchy) noexcept {
    if (hierarchy == nullptr) return;
    freeMemory(hierarchy->nodes);
    freeMemory(hierarchy->clusters);
    freeMemory(hierarchy->blocks);
    freeMemory(hierarchy);
}

double fastNearestEdgeDistance(ObjectEdgeSet* set, const ClusterHierarchy* hierarchy,
                               const Vec3d& spot, std::int32_t slot,
                               FastQueryTrace* trace) noexcept {
    if (trace != nullptr) *trace = FastQueryTrace{false, 0};
    // The slot's scratch array is made on its first query, as the cluster search makes it,
    // so the set holds the same memory whichever search answers.
    if (hasOwnSlot(slot) && set->threadScratch[slot] == nullptr) {
        set->threadScratch[slot] = allocArray<double>(set->clusterCount);
    }
    if (!isBoundedSpot(spot)) return answerBySearch(set, spot, slot, trace);
    FirstCluster first = findFirstCluster(hierarchy, spot);
    if (first.index == NO_CLUSTER) return answerBySearch(set, spot, slot, trace);
    double r1 = first.upper;
    double found = clusterDistance(hierarchy, hierarchy->clusters[first.position], spot);
    if (trace != nullptr) ++trace->clustersSearched;
    if (r1 > found) r1 = found;
    NearerEdge nearer = findNearerEdge(hierarchy, spot, first.position, r1, trace);
    if (!(nearer.distance < r1)) return r1;
    if (nearer.surelySearched) return nearer.distance;
    return answerBySearch(set, spot, slot, trace);
}

}  // namespace tarnix
