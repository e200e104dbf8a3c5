// SPDX-License-Identifier: Apache-2.0
// Edge selection: perimeter, outer and inner edges of a captured mesh, compacted into a set.
#include "edges/edge_selection.h"

#include <algorithm>  // std::sort
#include <atomic>     // std::atomic_ref
#include <cmath>      // std::acos, std::cos, std::sqrt, std::ldexp, std::ilogb
#include <cstring>    // std::memcpy
#include <numbers>    // std::numbers::pi

#include "base/alloc.h"
#include "base/parallel.h"

namespace tarnix {
namespace {

std::atomic<bool> packingAllowed{true};

// 32-bit vector arithmetic

Vec3f subtract(const Vec3f& a, const Vec3f& b) noexcept {
    return Vec3f{a.x - b.x, a.y - b.y, a.z - b.z};
}

float dot(const Vec3f& a, const Vec3f& b) noexcept { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

Vec3f cross(const Vec3f& u, const Vec3f& w) noexcept {
    return Vec3f{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

Vec3f normalize(const Vec3f& v) noexcept {
    float length = static_cast<float>(std::sqrt(static_cast<double>(dot(v, v))));
    if (!(length > 0.0f)) return v;
    return Vec3f{v.x / length, v.y / length, v.z / length};
}

// Polygon normals at any scale

float largestMagnitude(const Vec3f& u, const Vec3f& w) noexcept {
    return std::max({std::fabs(u.x), std::fabs(u.y), std::fabs(u.z), std::fabs(w.x), std::fabs(w.y),
                     std::fabs(w.z)});
}

Vec3f scaled(const Vec3f& v, int exponent) noexcept {
    return Vec3f{std::ldexp(v.x, exponent), std::ldexp(v.y, exponent), std::ldexp(v.z, exponent)};
}

// Edge vectors whose largest component lies in [2^-31, 2^31] keep their 32-bit cross
// product and its squared length within the normal floats (a squared length is up to
// 12 m^4 for a largest component m). Beyond that range they overflow or underflow, so such
// vectors are brought to a largest component in [1, 2) by a power of two: exact, and the
// normalised normal is the same as without overflow. Differences of finite positions that
// overflow are taken again from the halved positions.
void scaleEdgeVectors(const Vec3f& p0, const Vec3f& p1, const Vec3f& pl, Vec3f* u,
                      Vec3f* w) noexcept {
    float m = largestMagnitude(*u, *w);
    if (std::isinf(m) && std::isfinite(largestMagnitude(p1, pl)) &&
        std::isfinite(largestMagnitude(p0, Vec3f{0.0f, 0.0f, 0.0f}))) {
        const Vec3f h0 = scaled(p0, -1);
        *u = subtract(scaled(p1, -1), h0);
        *w = subtract(scaled(pl, -1), h0);
        m = largestMagnitude(*u, *w);
    }
    if (!(m > 0x1p31f || (m > 0.0f && m < 0x1p-31f)) || std::isinf(m)) return;
    const int exponent = -std::ilogb(m);
    *u = scaled(*u, exponent);
    *w = scaled(*w, exponent);
}

// A normal that selection can use: finite and not zero.
bool isUnitNormal(const Vec3f& n) noexcept {
    return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) &&
           (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f);
}

bool equalPositions(const Vec3f& a, const Vec3f& b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Selection settings, read once per build.
struct EdgeSwitches {
    bool perimeter;
    bool inner;
    bool outer;
    double angle;
    /// Whether the fold bounds below hold: for an Edge Angle well inside (0, pi).
    bool bounded;
    /// A cosine c in [-1, foldBelow] has acos(c) > angle for certain, one in (foldAbove,
    /// +inf) has acos(c) < angle or NaN (see foldBounds).
    double foldBelow;
    double foldAbove;
};

/// Edge Angles for which the fold bounds are taken: at least this far inside (0, pi).
constexpr double BOUNDED_ANGLE_MARGIN = 1e-3;
/// How far from the Edge Angle the bounds lie, in radians; far beyond any error of the
/// library's acos and cos (a few units in the last place, below 1e-15 here).
constexpr double FOLD_BOUND_GAP = 1e-7;

// The bounds of the cosines whose fold against the Edge Angle is decided without acos.
// acos is decreasing on [-1, 1]: for c <= cos(angle + gap), acos(c) >= angle + gap >
// angle, so the library's acos, within far less than `gap` of it, also exceeds the angle;
// for c >= cos(angle - gap) its acos is below the angle. Each bound is the cosine at twice
// the gap, moved a further 1e-12 away from the Edge Angle's cosine (cos changes by more
// than sin(1e-3) * 1e-7 > 1e-11 across the gap here, and the library's cos is off by less
// than 1e-16), so that it lies on the certain side. Any cosine between the bounds takes
// the acos itself.
void foldBounds(EdgeSwitches* switches) noexcept {
    const double angle = switches->angle;
    switches->bounded =
        angle >= BOUNDED_ANGLE_MARGIN && angle <= std::numbers::pi - BOUNDED_ANGLE_MARGIN;
    if (!switches->bounded) return;
    switches->foldBelow = std::cos(angle + 2 * FOLD_BOUND_GAP) - 1e-12;
    switches->foldAbove = std::cos(angle - 2 * FOLD_BOUND_GAP) + 1e-12;
}

EdgeSwitches readSwitches(const EdgeSelectionSettings& settings) noexcept {
    EdgeSwitches switches{
        settings.perimeter, settings.inner, settings.outer, settings.edgeAngle, false, 0.0, 0.0};
    foldBounds(&switches);
    return switches;
}

// Fold test

// The first of P's vertices 0 and 1 that is neither end of the edge, else vertex 2.
std::uint32_t offEdgeVertex(const PolygonEntry& polygon, std::uint32_t low,
                            std::uint32_t high) noexcept {
    for (std::uint32_t k = 0; k < 2; ++k) {
        auto index = static_cast<std::uint32_t>(polygon.vertexIndices[k]);
        if (index != low && index != high) return index;
    }
    return static_cast<std::uint32_t>(polygon.vertexIndices[2]);
}

// The fold of two polygons at an edge, as the signed angle a between their normals: acos of
// the normals' cosine c, negative where the first polygon's off-edge vertex lies on the
// side the later one's normal faces (s >= 0). With A = acos(c) (in [0, pi], or NaN), a = A
// or -0.0 - A = -A, so the test (a > angle && outer) || (a < -angle && inner) reads
// A > angle and A < -angle alone. For a bounded Edge Angle (0 < angle < pi), A < -angle
// never holds, and the fold bounds decide A > angle for all but the cosines between
// them: a cosine above the upper bound (or above 1: A is NaN) folds too little, one in
// [-1, lower bound] enough, whatever the acos.
bool isFoldSelected(const MeshScan* scan, const EdgeRef& first, const EdgeRef& later,
                    const EdgeSwitches& switches) noexcept {
    const PolygonEntry& p = scan->polygons[first.polygonIndex];
    const PolygonEntry& q = scan->polygons[later.polygonIndex];
    double c = static_cast<double>(dot(p.normal, q.normal));
    if (switches.bounded && c > switches.foldAbove) return false;
    std::uint32_t g = offEdgeVertex(p, first.lowIndex, first.highIndex);
    Vec3f v = subtract(scan->points[g].position, scan->points[first.lowIndex].position);
    double s = static_cast<double>(dot(q.normal, v));
    if (switches.bounded && c >= -1.0 && c <= switches.foldBelow) {
        return s < 0 ? switches.outer : switches.inner;
    }
    double a = s < 0 ? std::acos(c) : -0.0 - std::acos(c);
    return (a > switches.angle && switches.outer) || (a < -switches.angle && switches.inner);
}

// Fills the normal of a complete polygon; answers 1 when it is not finite or is zero.
std::uint32_t fillNormal(const MeshScan* scan, PolygonEntry& polygon) noexcept {
    const std::int32_t* index = polygon.vertexIndices;
    Vec3f p0 = scan->points[index[0]].position;
    Vec3f p1 = scan->points[index[1]].position;
    Vec3f pl = scan->points[index[polygon.vertexCount - 1]].position;
    Vec3f u = subtract(p1, p0);
    Vec3f w = subtract(pl, p0);
    scaleEdgeVectors(p0, p1, pl, &u, &w);
    polygon.normal = normalize(cross(u, w));
    return isUnitNormal(polygon.normal) ? 0 : 1;
}

// Fills the normals of polygons [first, last); answers how many are not finite or are zero.
std::uint32_t computeNormalsIn(MeshScan* scan, std::uint32_t first, std::uint32_t last) noexcept {
    std::uint32_t unusable = 0;
    for (std::uint32_t p = first; p < last; ++p) {
        PolygonEntry& polygon = scan->polygons[p];
        if (isCompletePolygon(polygon)) unusable += fillNormal(scan, polygon);
    }
    return unusable;
}

// The passes of the selection. The edge occurrences are put in the order of
// compareEdgeRefs in two steps, each side by side over fixed ranges: first into buckets of
// lower indices (a bucket holds consecutive lower indices, its occurrences in polygon
// order), then each bucket on its own, by lower index and then by higher index and
// polygon, in a small room of its own task. The runs of a bucket are decided there, and its
// selected edges are left in its own part of the occurrence array, to be copied to the set
// in bucket order once their counts give every bucket's place. Every range and every
// bucket writes only its own entries, so the order is the one ascending order of the
// occurrences whatever thread takes a range.

/// Polygons one task of the passes over polygons takes, about, and the most such tasks.
constexpr std::uint32_t POLYGONS_PER_TASK = 16384;
constexpr std::uint32_t POLYGON_TASKS = 64;
/// Buckets per task, about, and the most such tasks.
constexpr std::uint32_t BUCKETS_PER_TASK = 16;
constexpr std::uint32_t BUCKET_TASKS = 64;
/// Points one task of the passes over points takes, about.
constexpr std::uint32_t POINTS_PER_TASK = 65536;
constexpr std::uint32_t POINT_TASKS = 64;
/// Runs of one lower index up to this length are sorted by insertion.
constexpr std::uint32_t SMALL_RUN = 32;

/// Bits that hold every value below `count`.
std::uint32_t bitsBelow(std::uint32_t count) noexcept {
    std::uint32_t bits = 0;
    while (bits < 32 && (std::uint64_t{1} << bits) < count) ++bits;
    return bits;
}

/// The shape of the buckets for `pointCount` points: bucket b holds the lower indices
/// [b << shift, (b + 1) << shift), about the square root of the count in each (1,024 for
/// a million points), so that the bucket counts of every polygon task and the lower-index
/// counts of every bucket task both stay small.
struct BucketShape {
    std::uint32_t shift;
    std::uint32_t count;
};

BucketShape bucketShape(std::uint32_t pointCount) noexcept {
    const std::uint32_t shift = bitsBelow(pointCount) / 2;
    const std::uint32_t count = pointCount == 0 ? 1 : ((pointCount - 1) >> shift) + 1;
    return BucketShape{shift, count};
}

/// One edge occurrence as the buckets keep it.
struct Occurrence {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t polygon;
};

/// What the passes share: the scan, the buckets, and the arrays they fill.
struct Selection {
    MeshScan* scan;
    EdgeSwitches switches;
    BucketShape buckets;
    std::uint32_t polygonTasks;
    std::uint32_t bucketTasks;
    /// polygonTasks rows of buckets.count: each task's occurrences per bucket, then where
    /// the task's next occurrence of the bucket goes.
    std::uint32_t* slots;
    /// buckets.count + 1 entries each: where each bucket's occurrences start among the
    /// occurrences,
    /// and where its selected edges start in the set's arrays.
    std::uint32_t* bucketStart;
    std::uint32_t* edgeStart;
    /// The occurrences, bucket after bucket: 8 bytes each where the lower index within its
    /// bucket, the higher index and the polygon fit in 64 bits together (packed), else 12.
    unsigned char* occurrences;
    bool packed;
    std::uint32_t highBits;
    std::uint32_t polygonBits;
    /// Each bucket task's room: (higher index, polygon) pairs for its largest bucket, and
    /// the counts of its bucket's lower indices.
    std::uint64_t* room;
    std::uint32_t* lowCounts;
    std::uint32_t roomStart[BUCKET_TASKS + 1];
    std::uint8_t* used;  // per point: an end of a selected edge
    std::uint32_t* newIndex;
};

std::uint32_t bucketOf(const Selection& s, std::uint32_t low) noexcept {
    return low >> s.buckets.shift;
}

template <bool Packed>
constexpr std::size_t occurrenceBytes = Packed ? sizeof(std::uint64_t) : sizeof(Occurrence);

template <bool Packed>
void storeOccurrence(const Selection& s, std::size_t i, const Occurrence& o) noexcept {
    unsigned char* at = s.occurrences + i * occurrenceBytes<Packed>;
    if constexpr (Packed) {
        const std::uint64_t within = o.low & ((std::uint32_t{1} << s.buckets.shift) - 1);
        const std::uint64_t v = within << (s.highBits + s.polygonBits) |
                                std::uint64_t{o.high} << s.polygonBits | o.polygon;
        std::memcpy(at, &v, sizeof v);
    } else {
        std::memcpy(at, &o, sizeof o);
    }
}

/// Occurrence i, in the bucket whose first lower index is `base`.
template <bool Packed>
Occurrence loadOccurrence(const Selection& s, std::size_t i, std::uint32_t base) noexcept {
    const unsigned char* at = s.occurrences + i * occurrenceBytes<Packed>;
    Occurrence o;
    if constexpr (Packed) {
        std::uint64_t v;
        std::memcpy(&v, at, sizeof v);
        const std::uint64_t polygonMask = (std::uint64_t{1} << s.polygonBits) - 1;
        const std::uint64_t highMask = (std::uint64_t{1} << s.highBits) - 1;
        o.polygon = static_cast<std::uint32_t>(v & polygonMask);
        o.high = static_cast<std::uint32_t>((v >> s.polygonBits) & highMask);
        o.low = base + static_cast<std::uint32_t>(v >> (s.highBits + s.polygonBits));
    } else {
        std::memcpy(&o, at, sizeof o);
    }
    return o;
}

// Calls place(p, low, high) for every edge occurrence of the complete polygon p, in the
// order of the EdgeRef list.
template <typename Place>
void forEachOccurrenceOf(const PolygonEntry& polygon, std::uint32_t p, Place&& place) noexcept {
    const std::int32_t* index = polygon.vertexIndices;
    const std::uint32_t n = polygon.vertexCount;
    auto emit = [&](std::uint32_t a, std::uint32_t b) {
        const auto first = static_cast<std::uint32_t>(index[a]);
        const auto second = static_cast<std::uint32_t>(index[b]);
        place(p, first < second ? first : second, first < second ? second : first);
    };
    for (std::uint32_t k = 0; k + 1 < n; ++k) emit(k, k + 1);
    emit(0, n - 1);
}

// The same for every complete polygon of [first, last), in order.
template <typename Place>
void forEachOccurrenceIn(const MeshScan* scan, std::uint32_t first, std::uint32_t last,
                         Place&& place) noexcept {
    for (std::uint32_t p = first; p < last; ++p) {
        const PolygonEntry& polygon = scan->polygons[p];
        if (isCompletePolygon(polygon)) forEachOccurrenceOf(polygon, p, place);
    }
}

// Pass 1, over polygons: the normals, and each task's occurrences per bucket.
std::uint32_t normalsAndCounts(Selection* s) noexcept {
    const std::uint32_t count = s->scan->polygonCount;
    const std::uint32_t tasks = s->polygonTasks;
    std::uint32_t unusable[POLYGON_TASKS] = {};
    auto pass = [s, count, tasks, &unusable](std::uint32_t t) {
        const std::uint32_t first = rangeStart(count, t, tasks);
        const std::uint32_t last = rangeStart(count, t + 1, tasks);
        std::uint32_t* row = s->slots + std::size_t(t) * s->buckets.count;
        auto tally = [&](std::uint32_t, std::uint32_t low, std::uint32_t) {
            ++row[bucketOf(*s, low)];
        };
        std::uint32_t here = 0;
        for (std::uint32_t p = first; p < last; ++p) {
            PolygonEntry& polygon = s->scan->polygons[p];
            if (!isCompletePolygon(polygon)) continue;
            here += fillNormal(s->scan, polygon);
            forEachOccurrenceOf(polygon, p, tally);
        }
        unusable[t] = here;
    };
    runTasks(tasks, pass);
    std::uint32_t total = 0;
    for (std::uint32_t t = 0; t < tasks; ++t) total += unusable[t];
    return total;
}

// Between passes 1 and 2: the buckets' places, each task's place within each bucket (tasks
// in polygon order), and each bucket task's room.
void placeBuckets(Selection* s) noexcept {
    const std::uint32_t buckets = s->buckets.count;
    std::uint32_t next = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
        s->bucketStart[b] = next;
        for (std::uint32_t t = 0; t < s->polygonTasks; ++t) {
            std::uint32_t& slot = s->slots[std::size_t(t) * buckets + b];
            const std::uint32_t here = slot;
            slot = next;
            next += here;
        }
    }
    s->bucketStart[buckets] = next;
    s->roomStart[0] = 0;
    for (std::uint32_t t = 0; t < s->bucketTasks; ++t) {
        std::uint32_t largest = 0;
        const std::uint32_t last = rangeStart(buckets, t + 1, s->bucketTasks);
        for (std::uint32_t b = rangeStart(buckets, t, s->bucketTasks); b < last; ++b) {
            largest = std::max(largest, s->bucketStart[b + 1] - s->bucketStart[b]);
        }
        s->roomStart[t + 1] = s->roomStart[t] + largest;
    }
}

// Pass 2, over polygons: every occurrence into its bucket, in polygon order.
template <bool Packed>
void fillBuckets(Selection* s) noexcept {
    const std::uint32_t count = s->scan->polygonCount;
    const std::uint32_t tasks = s->polygonTasks;
    auto pass = [s, count, tasks](std::uint32_t t) {
        std::uint32_t* row = s->slots + std::size_t(t) * s->buckets.count;
        forEachOccurrenceIn(
            s->scan, rangeStart(count, t, tasks), rangeStart(count, t + 1, tasks),
            [&](std::uint32_t p, std::uint32_t low, std::uint32_t high) {
                storeOccurrence<Packed>(*s, row[bucketOf(*s, low)]++, Occurrence{low, high, p});
            });
    };
    runTasks(tasks, pass);
}

void sortPairs(std::uint64_t* begin, std::uint64_t* end) noexcept {
    if (end - begin > SMALL_RUN) {
        std::sort(begin, end);
        return;
    }
    for (std::uint64_t* i = begin + 1; i < end; ++i) {
        const std::uint64_t moved = *i;
        std::uint64_t* j = i;
        for (; j > begin && moved < *(j - 1); --j) *j = *(j - 1);
        *j = moved;
    }
}

/// The selected edge `k` of a bucket, kept as (lower index, higher index) over the bucket's
/// part of the occurrence array (whose occurrences are in the task's room by then).
void storeSelected(unsigned char* bucket, std::uint32_t k, EdgeVertices edge) noexcept {
    std::memcpy(bucket + std::size_t(k) * sizeof edge, &edge, sizeof edge);
}

EdgeVertices loadSelected(const unsigned char* bucket, std::uint32_t k) noexcept {
    EdgeVertices edge;
    std::memcpy(&edge, bucket + std::size_t(k) * sizeof edge, sizeof edge);
    return edge;
}

static_assert(sizeof(EdgeVertices) <= occurrenceBytes<true>);

unsigned char* bucketBytes(const Selection& s, std::uint32_t b) noexcept {
    return s.occurrences + std::size_t(s.bucketStart[b]) *
                               (s.packed ? occurrenceBytes<true> : occurrenceBytes<false>);
}

void markUsed(std::uint8_t* used, std::uint32_t point) noexcept {
    // Buckets of several tasks may mark the same point; every mark writes the same value.
    std::atomic_ref<std::uint8_t>(used[point]).store(1, std::memory_order_relaxed);
}

// Sorts and decides bucket b in `room` and `lowCounts`; answers its selected edges.
template <bool Packed>
std::uint32_t decideBucket(Selection* s, std::uint32_t b, std::uint64_t* room,
                           std::uint32_t* lowCounts) noexcept {
    const std::uint32_t begin = s->bucketStart[b];
    const std::uint32_t end = s->bucketStart[b + 1];
    if (begin == end) return 0;
    const std::uint32_t base = b << s->buckets.shift;
    const std::uint32_t lows = std::min<std::uint64_t>(std::uint64_t{1} << s->buckets.shift,
                                                       std::uint64_t{s->scan->pointCount} - base);
    for (std::uint32_t f = 0; f <= lows; ++f) lowCounts[f] = 0;
    for (std::uint32_t i = begin; i < end; ++i) {
        ++lowCounts[loadOccurrence<Packed>(*s, i, base).low - base + 1];
    }
    for (std::uint32_t f = 0; f < lows; ++f) lowCounts[f + 1] += lowCounts[f];
    for (std::uint32_t i = begin; i < end; ++i) {
        const Occurrence o = loadOccurrence<Packed>(*s, i, base);
        room[lowCounts[o.low - base]++] = std::uint64_t{o.high} << 32 | o.polygon;
    }
    unsigned char* kept = bucketBytes(*s, b);
    // lowCounts[f] now ends the run of lower index base + f.
    std::uint32_t selected = 0;
    std::uint32_t runBegin = 0;
    for (std::uint32_t f = 0; f < lows; ++f) {
        const std::uint32_t runEnd = lowCounts[f];
        if (runEnd == runBegin) continue;
        sortPairs(room + runBegin, room + runEnd);
        const std::uint32_t low = base + f;
        for (std::uint32_t g = runBegin; g < runEnd;) {
            const auto high = static_cast<std::uint32_t>(room[g] >> 32);
            std::uint32_t gEnd = g + 1;
            while (gEnd < runEnd && static_cast<std::uint32_t>(room[gEnd] >> 32) == high) ++gEnd;
            const EdgeRef first{low, high, static_cast<std::uint32_t>(room[g])};
            bool select = false;
            if (gEnd - g == 1) {
                select = s->switches.perimeter;
            } else {
                for (std::uint32_t i = g + 1; i < gEnd && !select; ++i) {
                    const EdgeRef later{low, high, static_cast<std::uint32_t>(room[i])};
                    select = isFoldSelected(s->scan, first, later, s->switches);
                }
            }
            if (select &&
                equalPositions(s->scan->points[low].position, s->scan->points[high].position)) {
                select = false;
            }
            if (select) {
                storeSelected(kept, selected++, EdgeVertices{low, high});
                markUsed(s->used, low);
                markUsed(s->used, high);
            }
            g = gEnd;
        }
        runBegin = runEnd;
    }
    return selected;
}

// Pass 3, over buckets: each sorted and decided; then the buckets' places in the set.
template <bool Packed>
std::uint32_t decideBuckets(Selection* s) noexcept {
    const std::uint32_t tasks = s->bucketTasks;
    const std::uint32_t buckets = s->buckets.count;
    const std::size_t lowRow = (std::size_t{1} << s->buckets.shift) + 1;
    auto pass = [s, tasks, buckets, lowRow](std::uint32_t t) {
        std::uint64_t* room = s->room + s->roomStart[t];
        std::uint32_t* lowCounts = s->lowCounts + t * lowRow;
        const std::uint32_t last = rangeStart(buckets, t + 1, tasks);
        for (std::uint32_t b = rangeStart(buckets, t, tasks); b < last; ++b) {
            s->edgeStart[b] = decideBucket<Packed>(s, b, room, lowCounts);
        }
    };
    runTasksOver(s->bucketStart[buckets], tasks, pass);
    std::uint32_t next = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
        const std::uint32_t here = s->edgeStart[b];
        s->edgeStart[b] = next;
        next += here;
    }
    s->edgeStart[buckets] = next;
    return next;
}

// Keeps only the points that the edges use, in point order: their new indices and
// positions, side by side over fixed ranges of points.
bool compactVertices(ObjectEdgeSet* set, Selection* s) noexcept {
    const std::uint32_t count = s->scan->pointCount;
    const std::uint32_t tasks = tasksFor(count, POINTS_PER_TASK, POINT_TASKS);
    std::uint32_t firstIndex[POINT_TASKS + 1] = {};
    auto countUsed = [s, count, tasks, &firstIndex](std::uint32_t t) {
        std::uint32_t here = 0;
        const std::uint32_t last = rangeStart(count, t + 1, tasks);
        for (std::uint32_t i = rangeStart(count, t, tasks); i < last; ++i) here += s->used[i];
        firstIndex[t + 1] = here;
    };
    runTasks(tasks, countUsed);
    for (std::uint32_t t = 0; t < tasks; ++t) firstIndex[t + 1] += firstIndex[t];
    set->vertexCount = firstIndex[tasks];
    set->vertices = allocArray<Vec3f>(set->vertexCount);
    if (set->vertices == nullptr) return false;
    auto place = [set, s, count, tasks, &firstIndex](std::uint32_t t) {
        std::uint32_t next = firstIndex[t];
        const std::uint32_t last = rangeStart(count, t + 1, tasks);
        for (std::uint32_t i = rangeStart(count, t, tasks); i < last; ++i) {
            if (s->used[i] == 0) continue;
            s->newIndex[i] = next;
            set->vertices[next++] = s->scan->points[i].position;
        }
    };
    runTasks(tasks, place);
    return true;
}

// The last pass, over buckets: the selected edges renumbered into the set, with their
// vectors and inverse squared lengths.
void fillEdges(ObjectEdgeSet* set, const Selection* s) noexcept {
    const std::uint32_t tasks = s->bucketTasks;
    const std::uint32_t buckets = s->buckets.count;
    auto pass = [set, s, tasks, buckets](std::uint32_t t) {
        const std::uint32_t last = rangeStart(buckets, t + 1, tasks);
        for (std::uint32_t b = rangeStart(buckets, t, tasks); b < last; ++b) {
            const unsigned char* kept = bucketBytes(*s, b);
            const std::uint32_t first = s->edgeStart[b];
            const std::uint32_t count = s->edgeStart[b + 1] - first;
            for (std::uint32_t k = 0; k < count; ++k) {
                const EdgeVertices old = loadSelected(kept, k);
                const EdgeVertices edge{s->newIndex[old.start], s->newIndex[old.end]};
                const std::uint32_t e = first + k;
                set->edges[e] = edge;
                Vec3f d = subtract(set->vertices[edge.end], set->vertices[edge.start]);
                set->edgeVectors[e] = d;
                set->edgeInvLengthSq[e] = 1.0f / dot(d, d);
            }
        }
    };
    runTasksOver(s->bucketStart[buckets], tasks, pass);
}

void releaseSelection(Selection* s) noexcept {
    freeMemory(s->newIndex);
    freeMemory(s->used);
    freeMemory(s->lowCounts);
    freeMemory(s->room);
    freeMemory(s->occurrences);
    freeMemory(s->slots);
}

// Passes 1 to 3 and the set's edges; false when memory runs out.
bool selectIntoSet(ObjectEdgeSet* set, Selection* s) noexcept {
    MeshScan* scan = s->scan;
    const std::uint32_t buckets = s->buckets.count;
    s->slots = allocArray<std::uint32_t>(std::size_t(s->polygonTasks) * buckets +
                                         2 * (std::size_t(buckets) + 1));
    if (s->slots == nullptr) return false;
    s->bucketStart = s->slots + std::size_t(s->polygonTasks) * buckets;
    s->edgeStart = s->bucketStart + buckets + 1;
    set->unusableNormalCount = normalsAndCounts(s);
    s->occurrences =
        allocArray<unsigned char>(std::size_t(scan->edgeRefCount) *
                                  (s->packed ? occurrenceBytes<true> : occurrenceBytes<false>));
    if (s->occurrences == nullptr) return false;
    placeBuckets(s);
    if (s->packed) {
        fillBuckets<true>(s);
    } else {
        fillBuckets<false>(s);
    }
    s->room = allocArray<std::uint64_t>(s->roomStart[s->bucketTasks]);
    s->lowCounts = allocArray<std::uint32_t>(std::size_t(s->bucketTasks) *
                                             ((std::size_t{1} << s->buckets.shift) + 1));
    s->used = allocArray<std::uint8_t>(scan->pointCount);
    if (s->room == nullptr || s->lowCounts == nullptr || s->used == nullptr) return false;
    const std::uint32_t count = s->packed ? decideBuckets<true>(s) : decideBuckets<false>(s);
    releaseScanPolygons(scan);
    set->edges = allocArray<EdgeVertices>(count);
    if (set->edges == nullptr) return false;
    set->edgeCount = count;
    s->newIndex = allocArray<std::uint32_t>(scan->pointCount);
    if (s->newIndex == nullptr || !compactVertices(set, s)) return false;
    releaseScanPoints(scan);
    set->edgeInvLengthSq = allocArray<float>(set->edgeCount);
    if (set->edgeInvLengthSq == nullptr) return false;
    set->edgeVectors = allocArray<Vec3f>(set->edgeCount);
    if (set->edgeVectors == nullptr) return false;
    fillEdges(set, s);
    return true;
}

}  // namespace

// Normals and EdgeRefs

std::uint32_t computePolygonNormals(MeshScan* scan) noexcept {
    const std::uint32_t count = scan->polygonCount;
    const std::uint32_t tasks = tasksFor(count, POLYGONS_PER_TASK, POLYGON_TASKS);
    std::uint32_t unusable[POLYGON_TASKS] = {};
    auto compute = [&](std::uint32_t c) {
        unusable[c] =
            computeNormalsIn(scan, rangeStart(count, c, tasks), rangeStart(count, c + 1, tasks));
    };
    runTasks(tasks, compute);
    std::uint32_t total = 0;
    for (std::uint32_t c = 0; c < tasks; ++c) total += unusable[c];
    return total;
}

void makeEdgeRef(const MeshScan* scan, EdgeRef* refs, std::uint32_t polygonIndex, std::uint32_t a,
                 std::uint32_t b, std::uint32_t refIndex) noexcept {
    const PolygonEntry& polygon = scan->polygons[polygonIndex];
    auto first = static_cast<std::uint32_t>(polygon.vertexIndices[a]);
    auto second = static_cast<std::uint32_t>(polygon.vertexIndices[b]);
    refs[refIndex] =
        EdgeRef{first < second ? first : second, first < second ? second : first, polygonIndex};
}

int compareEdgeRefs(const void* a, const void* b) noexcept {
    const auto* x = static_cast<const EdgeRef*>(a);
    const auto* y = static_cast<const EdgeRef*>(b);
    if (x->lowIndex != y->lowIndex) return x->lowIndex < y->lowIndex ? -1 : 1;
    if (x->highIndex != y->highIndex) return x->highIndex < y->highIndex ? -1 : 1;
    if (x->polygonIndex != y->polygonIndex) return x->polygonIndex < y->polygonIndex ? -1 : 1;
    return 0;
}

void allowPackedOccurrences(bool allowed) noexcept {
    packingAllowed.store(allowed, std::memory_order_relaxed);
}

// Selection

bool selectEdges(const EdgeSelectionSettings& settings, ObjectEdgeSet* set,
                 MeshScan* scan) noexcept {
    Selection s{};
    s.scan = scan;
    s.switches = readSwitches(settings);
    s.buckets = bucketShape(scan->pointCount);
    s.polygonTasks = tasksFor(scan->polygonCount, POLYGONS_PER_TASK, POLYGON_TASKS);
    s.bucketTasks = tasksFor(s.buckets.count, BUCKETS_PER_TASK, BUCKET_TASKS);
    s.highBits = bitsBelow(scan->pointCount);
    s.polygonBits = bitsBelow(scan->polygonCount);
    s.packed = s.buckets.shift + s.highBits + s.polygonBits < 64 &&
               packingAllowed.load(std::memory_order_relaxed);
    const bool selected = selectIntoSet(set, &s);
    releaseSelection(&s);
    return selected;
}

}  // namespace tarnix
