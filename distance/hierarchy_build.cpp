// The build of the fast query's hierarchies: the centre hierarchy over cluster centres (median
// splits) and the edge hierarchy over blocks of four edges (binned surface-heuristic splits,
// collapsed to four-way nodes).
#include <emmintrin.h>  // SSE2 boxes of the split choice

#include <algorithm>  // std::nth_element, std::min, std::max, std::clamp
#include <cmath>      // std::sqrt, std::isfinite, std::ilogb, std::ldexp

#include "base/alloc.h"
#include "base/parallel.h"
#include "distance/cluster_hierarchy.h"
#include "distance/hierarchy_internal.h"

namespace tarnix {
namespace {

/// Widening of a reach box, relative to its largest coordinate on the axis: far more than
/// the rounding of a 32-bit edge vector and of the 64-bit nearest point.
constexpr double REACH_WIDENING = 0x1p-20;

bool isFinite(const Vec3f& v) noexcept {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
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

/// The passes over every edge take the clusters in fixed ranges of about this many, at most
/// CLUSTER_CHUNKS ranges, side by side.
constexpr std::uint32_t CLUSTER_CHUNK = 16384;
constexpr std::uint32_t CLUSTER_CHUNKS = 64;

/// The cluster ranges, with what the passes find in each.
struct ClusterChunks {
    std::uint32_t count;                      // of ranges
    std::uint32_t first[CLUSTER_CHUNKS + 1];  // range c is [first[c], first[c + 1])
    std::uint64_t measured[CLUSTER_CHUNKS];   // in range c, then before it
    bool supported[CLUSTER_CHUNKS];
    double slack[CLUSTER_CHUNKS];  // the greatest margin in range c, from 0
    bool byEdges[CLUSTER_CHUNKS];  // every cluster of range c has a margin
};

void splitClusters(const ObjectEdgeSet* set, ClusterChunks* chunks) noexcept {
    chunks->count = tasksFor(set->clusterCount, CLUSTER_CHUNK, CLUSTER_CHUNKS);
    for (std::uint32_t c = 0; c <= chunks->count; ++c) {
        chunks->first[c] = rangeStart(set->clusterCount, c, chunks->count);
    }
}

/// Edges one task classifies, about.
constexpr std::uint32_t CLASSIFY_CHUNK = 65536;

/// Per edge, its EdgeUse, side by side in edge order: the cluster passes then read one byte
/// per edge instead of its vertices and vectors.
void classifyEdges(const ObjectEdgeSet* set, EdgeUse* uses) noexcept {
    const std::uint32_t n = set->edgeCount;
    const std::uint32_t tasks = tasksFor(n, CLASSIFY_CHUNK, CLUSTER_CHUNKS);
    auto classify = [set, uses, n, tasks](std::uint32_t c) {
        const std::uint32_t last = rangeStart(n, c + 1, tasks);
        for (std::uint32_t e = rangeStart(n, c, tasks); e < last; ++e) {
            uses[e] = classifyEdge(set, e);
        }
    };
    runTasks(tasks, classify);
}

/// Counts the measured edges of clusters [k0, k1); false when one of them has data the fast
/// query does not answer exactly.
bool countMeasuredIn(const ObjectEdgeSet* set, const EdgeUse* uses, std::uint32_t k0,
                     std::uint32_t k1, std::uint64_t* measured) noexcept {
    std::uint64_t n = 0;
    for (std::uint32_t k = k0; k < k1; ++k) {
        const EdgeCluster* c = set->clusters[k];
        if (c == nullptr || !isFinite(c->center) || !std::isfinite(c->radius)) return false;
        for (std::uint32_t i = 0; i < c->count; ++i) {
            EdgeUse use = uses[c->edgeIndices[i]];
            if (use == EdgeUse::Unsupported) return false;
            n += use == EdgeUse::Measured;
        }
    }
    *measured = n;
    return true;
}

/// The number of measured edges, or false when the set has data the fast query does not
/// answer exactly. Leaves in `chunks` the measured edges before each range.
bool countMeasuredEdges(const ObjectEdgeSet* set, const EdgeUse* uses, ClusterChunks* chunks,
                        std::uint32_t* measured) noexcept {
    if (set->clusters == nullptr) return false;
    splitClusters(set, chunks);
    auto count = [set, uses, chunks](std::uint32_t c) {
        chunks->supported[c] = countMeasuredIn(set, uses, chunks->first[c], chunks->first[c + 1],
                                               &chunks->measured[c]);
    };
    runTasks(chunks->count, count);
    std::uint64_t n = 0;
    for (std::uint32_t c = 0; c < chunks->count; ++c) {
        if (!chunks->supported[c]) return false;
        const std::uint64_t in = chunks->measured[c];
        chunks->measured[c] = n;
        n += in;
    }
    *measured = static_cast<std::uint32_t>(n);
    return true;
}

// Build: boxes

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

// Build: what the splits move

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

struct TopScratch;

struct Builder {
    const ObjectEdgeSet* set;
    const EdgeUse* uses;  // per edge
    ClusterHierarchy* h;
    CenterItem* order;        // the clusters, which the centre splits move between order
    CenterItem* orderSpare;   // and orderSpare
    std::uint32_t* position;  // per cluster index, its position in the centre hierarchy
    SplitItem* items;         // the measured edges, which the edge splits move between items
    SplitItem* itemsSpare;    // and itemsSpare
    ReachNode* pairs;         // the binary edge hierarchy
    TopScratch* top;          // the state of the splits above the subtrees built apart
    std::uint32_t depth;      // deepest level reached by either hierarchy
};

CenterItem* otherArray(const Builder& b, const CenterItem* items) noexcept {
    return items == b.order ? b.orderSpare : b.order;
}

SplitItem* otherArray(const Builder& b, const SplitItem* items) noexcept {
    return items == b.items ? b.itemsSpare : b.items;
}

// Build: splits by bins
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

/// The scale of bins over [mn, mn + extent): 0 (all in bin 0) for an extent that is 0 or
/// not finite.
double binScale(int bins, double extent) noexcept {
    return extent > 0 && std::isfinite(extent) ? bins / extent : 0;
}

/// Where a split cuts its range's bins on its axis.
struct Cut {
    int axis;
    double mn;
    double scale;
    int last;             // the highest bin
    int j0;               // bins below j0 go below the split, bins from j1 on above it,
    int j1;               // and the bins between (one or none) are selected in
    std::uint32_t n0;     // the items in bins below j0
    std::uint32_t n1;     // and in [j0, j1)
    float mnF;            // mn and scale in 32 bits, for edges
    float scaleF;
};

Cut makeCut(int axis, double mn, double scale, int bins, const std::uint32_t* count,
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

/// The items of bins [from, to) of `count`.
std::uint32_t countIn(const std::uint32_t* count, int from, int to) noexcept {
    std::uint32_t n = 0;
    for (int k = from; k < to; ++k) n += count[k];
    return n;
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

/// Fixed chunks of a range split by several tasks: about this many items each, at most
/// SPLIT_CHUNKS.
constexpr std::uint32_t TOP_CHUNK = 16384;
constexpr std::uint32_t SPLIT_CHUNKS = 16;

std::uint32_t chunksOf(std::uint32_t lo, std::uint32_t hi) noexcept {
    return tasksFor(hi - lo, TOP_CHUNK, SPLIT_CHUNKS);
}

std::uint32_t chunkStart(std::uint32_t lo, std::uint32_t hi, std::uint32_t chunks,
                         std::uint32_t c) noexcept {
    return lo + rangeStart(hi - lo, c, chunks);
}

/// The cursors of chunk c's scatter: per side, after the items of the earlier chunks on it.
/// `counts[c]` is chunk c's bins on the cut's axis.
template <typename Counts>
void chunkCursors(const Cut& cut, std::uint32_t lo, std::uint32_t chunks, const Counts& counts,
                  std::uint32_t at[][3]) noexcept {
    std::uint32_t next[3] = {lo, lo + cut.n0, lo + cut.n0 + cut.n1};
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint32_t* count = counts(c);
        const std::uint32_t n0 = countIn(count, 0, cut.j0);
        const std::uint32_t n1 = countIn(count, cut.j0, cut.j1);
        const std::uint32_t n2 = countIn(count, cut.j1, cut.last + 1);
        at[c][0] = next[0], at[c][1] = next[1], at[c][2] = next[2];
        next[0] += n0, next[1] += n1, next[2] += n2;
    }
}

// Build: the hierarchy over cluster centres

/// A range of the centre hierarchy to split or build: where its items lie, and the box of
/// their centres.
struct CenterPart {
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t level;
    std::uint32_t index;  // its node
    CenterItem* items;    // the array that holds [lo, hi)
    Vec3f mn;
    Vec3f mx;
};

/// Bins of a centre split: the target falls in one of them, which is selected in.
constexpr int CENTER_BINS = 64;
/// Ranges up to this many clusters split by a selection over the whole range.
constexpr std::uint32_t CENTER_SELECT_MAX = 16;

void mergeCenters(CenterNode* n, const Vec3f& lo, const Vec3f& hi, float radiusMin,
                  float radiusMax, std::uint32_t index) noexcept {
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
void centerHalves(const CenterPart& p, CenterItem* items, std::uint32_t mid,
                  const CenterBox& below, const CenterBox& above, CenterPart* left,
                  CenterPart* right) noexcept {
    const std::uint32_t rightIndex = p.index + 1 + centerNodesOver(mid - p.lo);
    *left = CenterPart{p.lo, mid, p.level + 1, p.index + 1, items, {}, {}};
    *right = CenterPart{mid, p.hi, p.level + 1, rightIndex, items, {}, {}};
    below.store(&left->mn, &left->mx);
    above.store(&right->mn, &right->mx);
}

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

/// The subtree over a part, its nodes in pre-order from the part's node on.
void buildCenterNode(Builder* b, const CenterPart& p, std::uint32_t* depth) noexcept {
    *depth = std::max(*depth, p.level);
    if (p.hi - p.lo <= HIERARCHY_LEAF_CLUSTERS) {
        CenterNode* node = &b->h->centerNodes[p.index];
        *node = CenterNode{EMPTY_MIN, EMPTY_MAX, FLOAT_INFINITE, -FLOAT_INFINITE,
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

// Build: the hierarchy over edges

/// Half the surface of a box, or 0 for an empty one.
double halfSurface(const Vec3f& lo, const Vec3f& hi) noexcept {
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) return 0;
    double x = double(hi.x) - double(lo.x);
    double y = double(hi.y) - double(lo.y);
    double z = double(hi.z) - double(lo.z);
    return x * y + y * z + z * x;
}

/// The same for a box held as (x, y, z, -) rows, in the same operations, kept in registers.
inline double halfSurface(__m128 lo, __m128 hi) noexcept {
    if ((_mm_movemask_ps(_mm_cmple_ps(lo, hi)) & 7) != 7) return 0;
    const __m128d xy = _mm_sub_pd(_mm_cvtps_pd(hi), _mm_cvtps_pd(lo));
    const __m128d z = _mm_sub_sd(_mm_cvtps_pd(_mm_movehl_ps(hi, hi)),
                                 _mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
    const __m128d y = _mm_unpackhi_pd(xy, xy);
    const __m128d sum = _mm_add_sd(_mm_add_sd(_mm_mul_sd(xy, y), _mm_mul_sd(y, z)),
                                   _mm_mul_sd(z, xy));
    return _mm_cvtsd_f64(sum);
}

/// Bins per axis for the choice of a split.
constexpr int SPLIT_BINS = 16;
/// Below this level splits follow the surface heuristic; deeper, halving bounds the depth.
constexpr std::uint32_t HEURISTIC_LEVELS = 32;
/// Ranges of at least this many edges bin into two sets of bins in turn.
constexpr std::uint32_t TWO_BIN_SETS_MIN = 64;

/// A range of the edge hierarchy to split or build: where its items lie, and the box of
/// their middles.
struct EdgePart {
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t level;
    std::uint32_t index;  // its node in the binary hierarchy
    SplitItem* items;     // the array that holds [lo, hi)
    float mn[4];          // (x, y, z, 0)
    float mx[4];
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

/// The longest axis of a box of middles (axis 0 for a point).
int longestMiddleAxis(const float mn[4], const float mx[4]) noexcept {
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (double(mx[a]) - double(mn[a]) > double(mx[axis]) - double(mn[axis])) axis = a;
    }
    return axis;
}

/// Per axis and bin, the edges whose middles fall in it and the box of those edges; boxes
/// are rows of four floats.
struct SplitBins {
    std::uint32_t count[3][SPLIT_BINS];
    __m128 min[3][SPLIT_BINS];
    __m128 max[3][SPLIT_BINS];
};

void clearBins(SplitBins* bins) noexcept {
    for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < SPLIT_BINS; ++k) {
            bins->count[a][k] = 0;
            bins->min[a][k] = _mm_set1_ps(FLOAT_INFINITE);
            bins->max[a][k] = _mm_set1_ps(-FLOAT_INFINITE);
        }
    }
}

void mergeBins(SplitBins* bins, const SplitBins& other) noexcept {
    for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < SPLIT_BINS; ++k) {
            bins->count[a][k] += other.count[a][k];
            bins->min[a][k] = _mm_min_ps(bins->min[a][k], other.min[a][k]);
            bins->max[a][k] = _mm_max_ps(bins->max[a][k], other.max[a][k]);
        }
    }
}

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

/// The right child of the edge-hierarchy node over [lo, ...) split at `mid`: after the left
/// subtree, which has one leaf per block and so 2 (mid - lo) / 4 - 1 nodes.
std::uint32_t rightReachNode(std::uint32_t index, std::uint32_t lo, std::uint32_t mid) noexcept {
    return index + 2 * ((mid - lo) / 4);
}

void edgeHalves(const EdgePart& p, SplitItem* items, std::uint32_t mid, const MiddleBox& below,
                const MiddleBox& above, EdgePart* left, EdgePart* right) noexcept {
    *left = EdgePart{p.lo, mid, p.level + 1, p.index + 1, items, {}, {}};
    *right = EdgePart{mid, p.hi, p.level + 1, rightReachNode(p.index, p.lo, mid), items, {}, {}};
    below.store(left->mn, left->mx);
    above.store(right->mn, right->mx);
}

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

/// Writes child `i` of four-way node `index`: the binary node `k` (its reach box) as `child`,
/// or a missing child when `present` is false.
void writeQuadChild(const Builder& b, std::uint32_t index, int i, const ReachNode& k,
                    std::uint32_t child, bool present) noexcept {
    ReachNode4* node = &b.h->reachNodes[index];
    node->minX[i] = k.min.x;
    node->minY[i] = k.min.y;
    node->minZ[i] = k.min.z;
    node->maxX[i] = k.max.x;
    node->maxY[i] = k.max.y;
    node->maxZ[i] = k.max.z;
    node->child[i] = child;
    node->present[i] = present ? ~std::uint32_t(0) : 0;
}

constexpr ReachNode NO_REACH_CHILD{EMPTY_MIN, EMPTY_MAX, 0, 1};

/// The four-way subtree over the binary node `pair`, its nodes numbered in pre-order from
/// `*next` on.
std::uint32_t collapsePair(const Builder& b, std::uint32_t pair, std::uint32_t* next) noexcept {
    std::uint32_t index = (*next)++;
    std::uint32_t kids[4];
    int n = gatherKids(b, pair, kids);
    for (int i = 0; i < 4; ++i) {
        const ReachNode& k = i < n ? b.pairs[kids[i]] : NO_REACH_CHILD;
        std::uint32_t child = REACH_NONE;
        if (i < n) child = k.count != 0 ? (k.first | REACH_LEAF) : collapsePair(b, kids[i], next);
        writeQuadChild(b, index, i, k, child, i < n);
    }
    return index;
}

// The collapse in parts: the four-way nodes of the top levels one by one, the subtrees below
// them side by side, each numbered from where the pre-order of the whole puts it.

/// Four-way levels above the subtrees collapsed apart; at most 4 per level below.
constexpr int QUAD_TOP_LEVELS = 3;
constexpr std::uint32_t MAX_QUAD_PARTS = 64;

struct QuadParts {
    std::uint32_t top = 0;                // four-way nodes of the top levels
    std::uint32_t count = 0;              // subtrees below them
    std::uint32_t pair[MAX_QUAD_PARTS];   // the binary node each subtree collapses
    std::uint32_t size[MAX_QUAD_PARTS];   // its four-way nodes
    std::uint32_t first[MAX_QUAD_PARTS];  // the number of its root
};

/// Lists the subtrees below the top levels in the order the collapse meets them.
void findQuadParts(const Builder& b, std::uint32_t pair, int level, QuadParts* parts) noexcept {
    ++parts->top;
    std::uint32_t kids[4];
    int n = gatherKids(b, pair, kids);
    for (int i = 0; i < n; ++i) {
        if (b.pairs[kids[i]].count != 0) continue;
        if (level + 1 < QUAD_TOP_LEVELS) {
            findQuadParts(b, kids[i], level + 1, parts);
        } else {
            parts->pair[parts->count++] = kids[i];
        }
    }
}

/// collapsePair for the top levels: a subtree below them gets its place in the numbering
/// from its size, and is made later.
std::uint32_t collapseTop(const Builder& b, std::uint32_t pair, int level, QuadParts* parts,
                          std::uint32_t* cursor, std::uint32_t* next) noexcept {
    std::uint32_t index = (*next)++;
    std::uint32_t kids[4];
    int n = gatherKids(b, pair, kids);
    for (int i = 0; i < 4; ++i) {
        const ReachNode& k = i < n ? b.pairs[kids[i]] : NO_REACH_CHILD;
        std::uint32_t child = REACH_NONE;
        if (i < n && k.count != 0) {
            child = k.first | REACH_LEAF;
        } else if (i < n && level + 1 < QUAD_TOP_LEVELS) {
            child = collapseTop(b, kids[i], level + 1, parts, cursor, next);
        } else if (i < n) {
            child = *next;
            parts->first[(*cursor)++] = child;
            *next += parts->size[*cursor - 1];
        }
        writeQuadChild(b, index, i, k, child, i < n);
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

/// The four-way hierarchy over the binary one: counted, allocated and collapsed, the
/// subtrees below the top levels side by side. False when memory runs out.
bool collapseQuads(Builder* b) noexcept {
    QuadParts parts;
    findQuadParts(*b, 0, 0, &parts);
    auto count = [b, &parts](std::uint32_t p) { parts.size[p] = countQuads(*b, parts.pair[p]); };
    // The count of subtrees follows the hierarchy's top levels, not its size.
    const std::uint64_t items = b->h->blockCount;
    runTasksOver(items, parts.count, count);
    std::uint32_t quads = parts.top;
    for (std::uint32_t p = 0; p < parts.count; ++p) quads += parts.size[p];
    if (!allocateQuads(b->h, quads)) return false;
    std::uint32_t cursor = 0;
    std::uint32_t next = 0;
    collapseTop(*b, 0, 0, &parts, &cursor, &next);
    auto collapse = [b, &parts](std::uint32_t p) {
        std::uint32_t from = parts.first[p];
        collapsePair(*b, parts.pair[p], &from);
    };
    runTasksOver(items, parts.count, collapse);
    b->h->reachNodeCount = next;
    return true;
}

// Build: subtrees apart
//
// The top levels of both hierarchies are split level by level: every range of a level in
// fixed chunks, each chunk binned (or counted) and then scattered by a task of its own,
// at cursors that the chunks' counts fix. The subtrees below are then built at once, each
// by one task, and the top nodes joined bottom-up. Chunks, cursors and subtrees follow from
// the ranges alone, and every task reads and writes only its own chunk, range and nodes, so
// how the tasks are spread over threads changes nothing.

/// Levels split in chunks before the subtrees below them are built apart, and the least
/// range split that way.
constexpr std::uint32_t PART_LEVELS = 7;
constexpr std::uint32_t PART_MIN = 8192;
constexpr std::uint32_t MAX_PARTS = 1u << PART_LEVELS;
constexpr std::uint32_t MAX_JOBS = MAX_PARTS / 2;  // splits of one level

/// One edge split of the top levels, chunk by chunk.
struct EdgeJob {
    SplitBins bins[SPLIT_CHUNKS];
    MiddleBox below[SPLIT_CHUNKS];
    MiddleBox above[SPLIT_CHUNKS];
    std::uint32_t at[SPLIT_CHUNKS][3];
    float scale[4];
    Cut cut;
    std::uint32_t target;
};

/// One centre split of the top levels, chunk by chunk.
struct CenterJob {
    std::uint32_t count[SPLIT_CHUNKS][CENTER_BINS];
    CenterBox below[SPLIT_CHUNKS];
    CenterBox above[SPLIT_CHUNKS];
    std::uint32_t at[SPLIT_CHUNKS][3];
    int axis;
    double mn;
    double scale;
    Cut cut;
};

template <typename Part>
struct PartPlan {
    Part frontier[MAX_PARTS];
    Part splitting[MAX_JOBS];
    Part halves[MAX_JOBS][2];
    Part whole[MAX_PARTS];  // subtrees built whole
    Part inner[MAX_PARTS];  // the nodes above them, parents before children
    std::uint32_t innerRight[MAX_PARTS];
    std::uint32_t depths[MAX_PARTS];
    std::uint32_t wholeOrder[MAX_PARTS];
    std::uint32_t chunks[MAX_JOBS];
    std::uint32_t taskJob[MAX_JOBS * SPLIT_CHUNKS];
    std::uint32_t taskChunk[MAX_JOBS * SPLIT_CHUNKS];
};

/// Room for the top levels of both hierarchies, made once per build.
struct TopScratch {
    EdgeJob edgeJobs[MAX_JOBS];
    CenterJob centerJobs[MAX_JOBS];
    PartPlan<EdgePart> edgePlan;
    PartPlan<CenterPart> centerPlan;
};

/// Builds the hierarchy of `tree` from `root` (see above). Answers the depth reached.
template <typename Tree>
std::uint32_t buildInParts(Tree& tree, const typename Tree::Part& root,
                           PartPlan<typename Tree::Part>* plan) noexcept {
    std::uint32_t frontierCount = 1, wholeCount = 0, innerCount = 0;
    plan->frontier[0] = root;
    for (std::uint32_t level = 0; level < PART_LEVELS && frontierCount > 0; ++level) {
        std::uint32_t jobs = 0, tasks = 0;
        for (std::uint32_t i = 0; i < frontierCount; ++i) {
            const auto& p = plan->frontier[i];
            if (p.hi - p.lo < PART_MIN) {
                plan->whole[wholeCount++] = p;
            } else {
                plan->splitting[jobs++] = p;
            }
        }
        for (std::uint32_t j = 0; j < jobs; ++j) {
            plan->chunks[j] = chunksOf(plan->splitting[j].lo, plan->splitting[j].hi);
            tree.prepare(j, plan->splitting[j]);
            for (std::uint32_t c = 0; c < plan->chunks[j]; ++c) {
                plan->taskJob[tasks] = j;
                plan->taskChunk[tasks++] = c;
            }
        }
        auto measure = [&](std::uint32_t t) {
            const std::uint32_t j = plan->taskJob[t];
            tree.measure(j, plan->taskChunk[t], plan->splitting[j], plan->chunks[j]);
        };
        runTasks(tasks, measure);
        for (std::uint32_t j = 0; j < jobs; ++j) {
            tree.decide(j, plan->splitting[j], plan->chunks[j]);
        }
        auto scatter = [&](std::uint32_t t) {
            const std::uint32_t j = plan->taskJob[t];
            tree.scatter(j, plan->taskChunk[t], plan->splitting[j], plan->chunks[j]);
        };
        runTasks(tasks, scatter);
        auto finish = [&](std::uint32_t j) {
            tree.finish(j, plan->splitting[j], plan->chunks[j], &plan->halves[j][0],
                        &plan->halves[j][1]);
        };
        runTasks(jobs, finish);
        frontierCount = 0;
        for (std::uint32_t j = 0; j < jobs; ++j) {
            plan->inner[innerCount] = plan->splitting[j];
            plan->innerRight[innerCount++] = plan->halves[j][1].index;
            plan->frontier[frontierCount++] = plan->halves[j][0];
            plan->frontier[frontierCount++] = plan->halves[j][1];
        }
    }
    for (std::uint32_t i = 0; i < frontierCount; ++i) plan->whole[wholeCount++] = plan->frontier[i];
    // Largest first: workers take tasks in order, so the last ones taken are the smallest.
    for (std::uint32_t i = 0; i < wholeCount; ++i) {
        std::uint32_t k = i;
        const std::uint32_t size = plan->whole[i].hi - plan->whole[i].lo;
        for (; k > 0; --k) {
            const auto& before = plan->whole[plan->wholeOrder[k - 1]];
            if (before.hi - before.lo >= size) break;
            plan->wholeOrder[k] = plan->wholeOrder[k - 1];
        }
        plan->wholeOrder[k] = i;
        plan->depths[i] = 0;
    }
    auto build = [&](std::uint32_t i) {
        const std::uint32_t k = plan->wholeOrder[i];
        tree.buildWhole(plan->whole[k], &plan->depths[k]);
    };
    runTasks(wholeCount, build);
    for (std::uint32_t i = innerCount; i-- > 0;) tree.join(plan->inner[i], plan->innerRight[i]);
    std::uint32_t depth = 0;
    for (std::uint32_t i = 0; i < wholeCount; ++i) depth = std::max(depth, plan->depths[i]);
    return depth;
}

/// Chunk `c` of a split of part `p`: its items scattered into the other array, and the
/// boxes of what went below and above the cut.
template <typename Job, typename Part>
void scatterChunk(const Builder& b, Job* job, std::uint32_t c, const Part& p,
                  std::uint32_t chunks) noexcept {
    job->below[c] = {};
    job->above[c] = {};
    scatterItems(p.items, otherArray(b, p.items), chunkStart(p.lo, p.hi, chunks, c),
                 chunkStart(p.lo, p.hi, chunks, c + 1), job->cut, job->at[c], &job->below[c],
                 &job->above[c]);
}

/// The boxes of both halves of a split, over its chunks in order.
template <typename Job, typename Box>
void mergeHalves(const Job& job, std::uint32_t chunks, Box* below, Box* above) noexcept {
    *below = job.below[0];
    *above = job.above[0];
    for (std::uint32_t c = 1; c < chunks; ++c) {
        below->merge(job.below[c]);
        above->merge(job.above[c]);
    }
}

struct CenterTree {
    using Part = CenterPart;
    Builder* b;
    CenterJob* jobs;

    void prepare(std::uint32_t j, const Part& p) const noexcept {
        centerFrame(p, &jobs[j].axis, &jobs[j].mn, &jobs[j].scale);
    }
    void measure(std::uint32_t j, std::uint32_t c, const Part& p,
                 std::uint32_t chunks) const noexcept {
        const CenterJob& job = jobs[j];
        countCenters(p.items, chunkStart(p.lo, p.hi, chunks, c),
                     chunkStart(p.lo, p.hi, chunks, c + 1), job.axis, job.mn, job.scale,
                     jobs[j].count[c]);
    }
    void decide(std::uint32_t j, const Part& p, std::uint32_t chunks) const noexcept {
        CenterJob& job = jobs[j];
        std::uint32_t count[CENTER_BINS] = {};
        for (std::uint32_t c = 0; c < chunks; ++c) {
            for (int k = 0; k < CENTER_BINS; ++k) count[k] += job.count[c][k];
        }
        job.cut = makeCut(job.axis, job.mn, job.scale, CENTER_BINS, count, (p.hi - p.lo) / 2);
        chunkCursors(job.cut, p.lo, chunks, [&](std::uint32_t c) { return job.count[c]; },
                     job.at);
    }
    void scatter(std::uint32_t j, std::uint32_t c, const Part& p,
                 std::uint32_t chunks) const noexcept {
        scatterChunk(*b, &jobs[j], c, p, chunks);
    }
    void finish(std::uint32_t j, const Part& p, std::uint32_t chunks, Part* left,
                Part* right) const noexcept {
        const CenterJob& job = jobs[j];
        CenterBox below, above;
        mergeHalves(job, chunks, &below, &above);
        const std::uint32_t mid = p.lo + (p.hi - p.lo) / 2;
        CenterItem* dst = otherArray(*b, p.items);
        finishCut<CenterBefore>(dst, p.lo, job.cut, mid - p.lo, &below, &above);
        centerHalves(p, dst, mid, below, above, left, right);
    }
    void buildWhole(const Part& p, std::uint32_t* depth) const noexcept {
        buildCenterNode(b, p, depth);
    }
    void join(const Part& p, std::uint32_t right) const noexcept { joinCenters(b, p.index, right); }
};

struct ReachTree {
    using Part = EdgePart;
    Builder* b;
    const std::uint32_t* clusterOf;
    EdgeJob* jobs;

    void prepare(std::uint32_t j, const Part& p) const noexcept { edgeScales(p, jobs[j].scale); }
    void measure(std::uint32_t j, std::uint32_t c, const Part& p,
                 std::uint32_t chunks) const noexcept {
        binEdgesOf(p.items, chunkStart(p.lo, p.hi, chunks, c),
                   chunkStart(p.lo, p.hi, chunks, c + 1), p.mn, jobs[j].scale,
                   &jobs[j].bins[c]);
    }
    void decide(std::uint32_t j, const Part& p, std::uint32_t chunks) const noexcept {
        EdgeJob& job = jobs[j];
        SplitBins bins = job.bins[0];
        for (std::uint32_t c = 1; c < chunks; ++c) mergeBins(&bins, job.bins[c]);
        int axis = longestMiddleAxis(p.mn, p.mx);
        job.target = 4 * chooseSplit(bins, job.scale, (p.hi - p.lo + 3) / 4, &axis);
        job.cut = makeCut(axis, p.mn[axis], job.scale[axis], SPLIT_BINS, bins.count[axis],
                          job.target);
        chunkCursors(job.cut, p.lo, chunks,
                     [&](std::uint32_t c) { return job.bins[c].count[axis]; }, job.at);
    }
    void scatter(std::uint32_t j, std::uint32_t c, const Part& p,
                 std::uint32_t chunks) const noexcept {
        scatterChunk(*b, &jobs[j], c, p, chunks);
    }
    void finish(std::uint32_t j, const Part& p, std::uint32_t chunks, Part* left,
                Part* right) const noexcept {
        const EdgeJob& job = jobs[j];
        MiddleBox below, above;
        mergeHalves(job, chunks, &below, &above);
        SplitItem* dst = otherArray(*b, p.items);
        finishCut<MiddleBefore>(dst, p.lo, job.cut, job.target, &below, &above);
        edgeHalves(p, dst, p.lo + job.target, below, above, left, right);
    }
    void buildWhole(const Part& p, std::uint32_t* depth) const noexcept {
        buildReachNode(b, p, clusterOf, depth);
    }
    void join(const Part& p, std::uint32_t right) const noexcept { joinReach(b, p.index, right); }
};

/// The boxes of the roots: of every centre, and of every edge middle, chunk by chunk.
void rootBoxes(const Builder& b, std::uint32_t clusters, std::uint32_t measured,
               CenterPart* centers, EdgePart* edges) noexcept {
    const std::uint32_t centerChunks = chunksOf(0, clusters);
    const std::uint32_t edgeChunks = chunksOf(0, measured);
    CenterBox centerBoxes[SPLIT_CHUNKS];
    MiddleBox middleBoxes[SPLIT_CHUNKS];
    auto measure = [&](std::uint32_t t) {
        if (t < centerChunks) {
            const std::uint32_t last = chunkStart(0, clusters, centerChunks, t + 1);
            CenterBox box;
            for (std::uint32_t i = chunkStart(0, clusters, centerChunks, t); i < last; ++i) {
                box.add(b.order[i]);
            }
            centerBoxes[t] = box;
        } else {
            const std::uint32_t c = t - centerChunks;
            const std::uint32_t last = chunkStart(0, measured, edgeChunks, c + 1);
            MiddleBox box;
            for (std::uint32_t i = chunkStart(0, measured, edgeChunks, c); i < last; ++i) {
                box.add(b.items[i]);
            }
            middleBoxes[c] = box;
        }
    };
    runTasksOver(std::uint64_t{clusters} + measured, centerChunks + edgeChunks, measure);
    CenterBox center;
    MiddleBox middle;
    for (std::uint32_t c = 0; c < centerChunks; ++c) center.merge(centerBoxes[c]);
    for (std::uint32_t c = 0; c < edgeChunks; ++c) middle.merge(middleBoxes[c]);
    *centers = CenterPart{0, clusters, 0, 0, b.order, {}, {}};
    center.store(&centers->mn, &centers->mx);
    *edges = EdgePart{0, measured, 0, 0, b.items, {}, {}};
    middle.store(edges->mn, edges->mx);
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
    // Leaves hold two to four clusters (all of them when there are fewer than five); the
    // halving splits fix the node count in advance.
    h->centerNodes = allocArray<CenterNode>(centerNodesOver(clusters));
    h->clusters = allocArray<HierarchyCluster>(clusters);
    h->blocks = allocArray<EdgeBlock>(blocks);
    return h->centerNodes != nullptr && h->clusters != nullptr && h->blocks != nullptr;
}

/// The margin X_i of one cluster (see the top of hierarchy_query.cpp) from its measured edges,
/// listed in `items`, or a negative value when the cluster has no sure edge or a negative radius.
double upperSlackOf(const ObjectEdgeSet* set, const EdgeCluster* cluster, const SplitItem* items,
                    std::uint64_t count) noexcept {
    const Vec3f& c = cluster->center;
    // The greatest distance is the root of the greatest squared one: the square root is
    // rounded correctly, so it never orders two values the other way.
    double reachSquared = 0;
    double size = std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    bool sure = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const SplitItem& x = items[i];
        const Vec3f s{x.start[0], x.start[1], x.start[2]};
        const Vec3f t{x.end[0], x.end[1], x.end[2]};
        const Vec3f& d = set->edgeVectors[x.edge];
        sure = sure || std::isfinite(x.w);
        Vec3d sd{double(s.x) + double(d.x), double(s.y) + double(d.y), double(s.z) + double(d.z)};
        for (const Vec3d& q : {Vec3d{s.x, s.y, s.z}, Vec3d{t.x, t.y, t.z}, sd}) {
            reachSquared = std::max(reachSquared, squaredDistance(q, c));
            size = std::max({size, std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)});
        }
    }
    if (!sure || !(cluster->radius >= 0)) return -1;
    const double reach = std::sqrt(reachSquared);
    double excess = std::max(0.0, reach * (1.0 + 0x1p-40) - double(cluster->radius));
    return (excess + size * 0x1p-45 + 1e-150) * (1.0 + 0x1p-40);
}

/// Per edge of clusters [k0, k1), the index of its cluster; their measured edges listed in
/// `b->items` from `n` on. With the greatest margin of those clusters, from 0, and whether
/// every one has a margin.
void listEdgesIn(Builder* b, std::uint32_t k0, std::uint32_t k1, std::uint64_t n,
                 std::uint32_t* clusterOf, double* slack, bool* byEdges) noexcept {
    const ObjectEdgeSet* set = b->set;
    *slack = 0;
    *byEdges = true;
    for (std::uint32_t k = k0; k < k1; ++k) {
        const EdgeCluster* c = set->clusters[k];
        const std::uint64_t first = n;
        for (std::uint32_t i = 0; i < c->count; ++i) {
            std::uint32_t e = c->edgeIndices[i];
            clusterOf[e] = k;
            if (b->uses[e] != EdgeUse::Measured) continue;
            const Vec3f& s = set->vertices[set->edges[e].start];
            const Vec3f& t = set->vertices[set->edges[e].end];
            b->items[n++] = SplitItem{{s.x, s.y, s.z}, set->edgeInvLengthSq[e], {t.x, t.y, t.z}, e};
        }
        const double margin = upperSlackOf(set, c, b->items + first, n - first);
        if (!(margin >= 0)) *byEdges = false;
        *slack = std::max(*slack, margin);
    }
}

/// Per edge, the index of its cluster; measured edges listed in `b->items`, cluster by
/// cluster. Sets the hierarchy's upper-bound margin, or leaves the check to the centre
/// hierarchy.
void listEdges(Builder* b, ClusterChunks* chunks, std::uint32_t* clusterOf) noexcept {
    auto list = [b, chunks, clusterOf](std::uint32_t c) {
        listEdgesIn(b, chunks->first[c], chunks->first[c + 1], chunks->measured[c], clusterOf,
                    &chunks->slack[c], &chunks->byEdges[c]);
    };
    runTasks(chunks->count, list);
    ClusterHierarchy* h = b->h;
    h->upperBoundsByEdges = true;
    h->upperSlack = 0;
    for (std::uint32_t c = 0; c < chunks->count; ++c) {
        h->upperBoundsByEdges = h->upperBoundsByEdges && chunks->byEdges[c];
        h->upperSlack = std::max(h->upperSlack, chunks->slack[c]);
    }
    if (!std::isfinite(h->upperSlack)) h->upperBoundsByEdges = false;
}

}  // namespace

// Build and release

namespace {

ClusterHierarchy* buildWithUses(const ObjectEdgeSet* set, const EdgeUse* uses) noexcept {
    std::uint32_t measured = 0;
    ClusterChunks chunks;
    if (!countMeasuredEdges(set, uses, &chunks, &measured)) return nullptr;
    auto* h = allocRecord<ClusterHierarchy>();
    if (h == nullptr) return nullptr;
    Builder b{set, uses, h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    bool made = allocateHierarchy(h, set->clusterCount, (measured + 3) / 4);
    b.order = allocArray<CenterItem>(set->clusterCount);
    b.orderSpare = allocArray<CenterItem>(set->clusterCount);
    b.position = allocArray<std::uint32_t>(set->clusterCount);
    b.items = allocArray<SplitItem>(measured);
    b.itemsSpare = allocArray<SplitItem>(measured);
    b.pairs = allocArray<ReachNode>(2 * std::size_t(h->blockCount));
    b.top = allocRecord<TopScratch>();
    auto* clusterOf = allocArray<std::uint32_t>(set->edgeCount);
    if (made && b.order != nullptr && b.orderSpare != nullptr && b.position != nullptr &&
        b.items != nullptr && b.itemsSpare != nullptr && b.pairs != nullptr &&
        b.top != nullptr && clusterOf != nullptr) {
        h->kernel = chooseEdgeKernel();
        for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
            b.order[k] = CenterItem{set->clusters[k]->center, k};
        }
        listEdges(&b, &chunks, clusterOf);
        CenterPart centerRoot;
        EdgePart edgeRoot;
        rootBoxes(b, set->clusterCount, measured, &centerRoot, &edgeRoot);
        CenterTree centers{&b, b.top->centerJobs};
        b.depth = buildInParts(centers, centerRoot, &b.top->centerPlan);
        h->centerNodeCount = centerNodesOver(set->clusterCount);
        if (measured > 0) {
            ReachTree reach{&b, clusterOf, b.top->edgeJobs};
            b.depth = std::max(b.depth, buildInParts(reach, edgeRoot, &b.top->edgePlan));
            chooseGapScale(b.pairs[0], h);
            made = collapseQuads(&b);
        }
    } else {
        made = false;
    }
    freeMemory(clusterOf);
    freeMemory(b.top);
    freeMemory(b.pairs);
    freeMemory(b.itemsSpare);
    freeMemory(b.items);
    freeMemory(b.position);
    freeMemory(b.orderSpare);
    freeMemory(b.order);
    // The binary walks keep at most one pending sibling per level, the four-way walk three
    // (with no more levels than the binary hierarchy has).
    if (!made || 3 * b.depth + 4 > STACK_SIZE) {
        releaseClusterHierarchy(h);
        return nullptr;
    }
    return h;
}

}  // namespace

ClusterHierarchy* buildClusterHierarchy(const ObjectEdgeSet* set) noexcept {
    if (set == nullptr || set->clusterCount == 0 || set->clusters == nullptr) return nullptr;
    auto* uses = allocArray<EdgeUse>(set->edgeCount);
    if (uses == nullptr) return nullptr;
    classifyEdges(set, uses);
    ClusterHierarchy* h = buildWithUses(set, uses);
    freeMemory(uses);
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
           std::size_t(centerNodesOver(hierarchy->clusterCount)) * sizeof(CenterNode) +
           std::size_t(hierarchy->clusterCount) * sizeof(HierarchyCluster) +
           quads * sizeof(ReachNode4) + std::size_t(hierarchy->blockCount) * sizeof(EdgeBlock);
}

}  // namespace tarnix
