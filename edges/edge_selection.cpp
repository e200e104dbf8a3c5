// Edge selection: perimeter, outer and inner edges of a captured mesh, compacted into a set.
#include "edges/edge_selection.h"

#include <algorithm>  // std::sort
#include <cmath>      // std::acos, std::sqrt, std::ldexp, std::ilogb

#include "base/alloc.h"
#include "base/parallel.h"
#include "node/node_instance.h"

namespace tarnix {
namespace {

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
};

EdgeSwitches readSwitches(const NodeInstance* instance) noexcept {
    return EdgeSwitches{loadSetting(instance->perimeterEdges) != 0,
                        loadSetting(instance->innerEdges) != 0,
                        loadSetting(instance->outerEdges) != 0, instance->edgeAngle};
}

// EdgeRefs, made in sorted order

bool edgeRefLess(const EdgeRef& a, const EdgeRef& b) noexcept {
    return compareEdgeRefs(&a, &b) < 0;
}

std::uint32_t lowerIndex(const PolygonEntry& polygon, std::uint32_t a, std::uint32_t b) noexcept {
    return std::min(static_cast<std::uint32_t>(polygon.vertexIndices[a]),
                    static_cast<std::uint32_t>(polygon.vertexIndices[b]));
}

// Calls place(polygon, a, b) for every edge occurrence, in the order of the EdgeRef list.
template <typename Place>
void forEachEdgeOccurrence(const MeshScan* scan, Place&& place) noexcept {
    for (std::uint32_t p = 0; p < scan->polygonCount; ++p) {
        const PolygonEntry& polygon = scan->polygons[p];
        if (!isCompletePolygon(polygon)) continue;
        std::uint32_t n = polygon.vertexCount;
        for (std::uint32_t k = 0; k + 1 < n; ++k) place(p, k, k + 1);
        place(p, 0, n - 1);
    }
}

// Sorts one run of EdgeRefs of equal lowIndex: insertion for the usual few, else std::sort.
void sortRun(EdgeRef* begin, EdgeRef* end) noexcept {
    if (end - begin > 32) {
        std::sort(begin, end, edgeRefLess);
        return;
    }
    for (EdgeRef* i = begin + 1; i < end; ++i) {
        EdgeRef moved = *i;
        EdgeRef* j = i;
        for (; j > begin && edgeRefLess(moved, *(j - 1)); --j) *j = *(j - 1);
        *j = moved;
    }
}

// The EdgeRefs in the order of compareEdgeRefs: counted by lowIndex, placed in runs of equal
// lowIndex, each run sorted. `start` has pointCount + 1 entries, all 0. EdgeRefs equal in
// all three fields are identical, so this is the one ascending order of the list.
void makeSortedEdgeRefs(const MeshScan* scan, EdgeRef* refs, std::uint32_t* start) noexcept {
    forEachEdgeOccurrence(scan, [&](std::uint32_t p, std::uint32_t a, std::uint32_t b) {
        ++start[lowerIndex(scan->polygons[p], a, b) + 1];
    });
    for (std::uint32_t i = 0; i < scan->pointCount; ++i) start[i + 1] += start[i];
    forEachEdgeOccurrence(scan, [&](std::uint32_t p, std::uint32_t a, std::uint32_t b) {
        makeEdgeRef(scan, refs, p, a, b, start[lowerIndex(scan->polygons[p], a, b)]++);
    });
    // Each start entry now holds where its run ends, so run i is [start[i - 1], start[i]).
    std::uint32_t begin = 0;
    for (std::uint32_t i = 0; i < scan->pointCount; ++i) {
        sortRun(refs + begin, refs + start[i]);
        begin = start[i];
    }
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

bool isFoldSelected(const MeshScan* scan, const EdgeRef& first, const EdgeRef& later,
                    const EdgeSwitches& switches) noexcept {
    const PolygonEntry& p = scan->polygons[first.polygonIndex];
    const PolygonEntry& q = scan->polygons[later.polygonIndex];
    double c = static_cast<double>(dot(p.normal, q.normal));
    std::uint32_t g = offEdgeVertex(p, first.lowIndex, first.highIndex);
    Vec3f v = subtract(scan->points[g].position, scan->points[first.lowIndex].position);
    double s = static_cast<double>(dot(q.normal, v));
    double a = s < 0 ? std::acos(c) : -0.0 - std::acos(c);
    return (a > switches.angle && switches.outer) || (a < -switches.angle && switches.inner);
}

// Decides the run refs[begin, end) and stores the decision in the byte of its first EdgeRef.
void decideRun(const MeshScan* scan, const EdgeRef* refs, std::uint32_t begin, std::uint32_t end,
               const EdgeSwitches& switches, std::uint8_t* selected) noexcept {
    bool select = false;
    if (end - begin == 1) {
        select = switches.perimeter;
    } else {
        for (std::uint32_t i = begin + 1; i < end && !select; ++i) {
            select = isFoldSelected(scan, refs[begin], refs[i], switches);
        }
    }
    if (select && equalPositions(scan->points[refs[begin].lowIndex].position,
                                 scan->points[refs[begin].highIndex].position)) {
        select = false;
    }
    selected[begin] = select ? 1 : 0;
}

bool sameEdge(const EdgeRef& a, const EdgeRef& b) noexcept {
    return a.lowIndex == b.lowIndex && a.highIndex == b.highIndex;
}

/// The passes over EdgeRefs, edges and polygons take them in fixed ranges of about this
/// many, at most SELECTION_CHUNKS ranges, side by side; each range writes only its own
/// entries.
constexpr std::uint32_t SELECTION_CHUNK = 65536;
constexpr std::uint32_t SELECTION_CHUNKS = 64;

// The first run start at or after `i`.
std::uint32_t runStartFrom(const MeshScan* scan, const EdgeRef* refs, std::uint32_t i) noexcept {
    while (i > 0 && i < scan->edgeRefCount && sameEdge(refs[i - 1], refs[i])) ++i;
    return i;
}

// Decides the runs that start in [begin, end).
void decideRunsIn(const MeshScan* scan, const EdgeRef* refs, std::uint32_t begin,
                  std::uint32_t last, const EdgeSwitches& switches,
                  std::uint8_t* selected) noexcept {
    while (begin < last) {
        std::uint32_t end = begin + 1;
        while (end < scan->edgeRefCount && sameEdge(refs[begin], refs[end])) ++end;
        decideRun(scan, refs, begin, end, switches, selected);
        begin = end;
    }
}

void decideRuns(const MeshScan* scan, const EdgeRef* refs, const EdgeSwitches& switches,
                std::uint8_t* selected) noexcept {
    const std::uint32_t count = scan->edgeRefCount;
    const std::uint32_t tasks = tasksFor(count, SELECTION_CHUNK, SELECTION_CHUNKS);
    auto decide = [&](std::uint32_t c) {
        decideRunsIn(scan, refs, runStartFrom(scan, refs, rangeStart(count, c, tasks)),
                     runStartFrom(scan, refs, rangeStart(count, c + 1, tasks)), switches, selected);
    };
    runTasks(tasks, decide);
}

// Output arrays

bool fillEdges(ObjectEdgeSet* set, const EdgeRef* refs, std::uint32_t refCount,
               const std::uint8_t* selected) noexcept {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < refCount; ++i) count += selected[i];
    set->edges = allocArray<EdgeVertices>(count);
    if (set->edges == nullptr) return false;
    set->edgeCount = count;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < refCount; ++i) {
        if (selected[i] != 0)
            set->edges[next++] = EdgeVertices{refs[i].lowIndex, refs[i].highIndex};
    }
    return true;
}

// Keeps only the points that the edges use, in point order, and renumbers the edges.
bool compactVertices(ObjectEdgeSet* set, MeshScan* scan) noexcept {
    auto* used = allocArray<std::uint8_t>(scan->pointCount);
    auto* newIndex = allocArray<std::uint32_t>(scan->pointCount);
    if (used == nullptr || newIndex == nullptr) {
        freeMemory(used);
        freeMemory(newIndex);
        return false;
    }
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        used[set->edges[e].start] = 1;
        used[set->edges[e].end] = 1;
    }
    set->vertexCount = 0;
    for (std::uint32_t i = 0; i < scan->pointCount; ++i) {
        if (used[i] != 0) newIndex[i] = set->vertexCount++;
    }
    set->vertices = allocArray<Vec3f>(set->vertexCount);
    if (set->vertices == nullptr) {
        freeMemory(used);
        freeMemory(newIndex);
        return false;
    }
    for (std::uint32_t i = 0; i < scan->pointCount; ++i) {
        if (used[i] != 0) set->vertices[newIndex[i]] = scan->points[i].position;
    }
    freeMemory(used);
    releaseScanPoints(scan);
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        set->edges[e] = EdgeVertices{newIndex[set->edges[e].start], newIndex[set->edges[e].end]};
    }
    freeMemory(newIndex);
    return true;
}

bool fillEdgeData(ObjectEdgeSet* set) noexcept {
    set->edgeInvLengthSq = allocArray<float>(set->edgeCount);
    if (set->edgeInvLengthSq == nullptr) return false;
    set->edgeVectors = allocArray<Vec3f>(set->edgeCount);
    if (set->edgeVectors == nullptr) return false;
    const std::uint32_t tasks = tasksFor(set->edgeCount, SELECTION_CHUNK, SELECTION_CHUNKS);
    auto fill = [set, tasks](std::uint32_t c) {
        const std::uint32_t last = rangeStart(set->edgeCount, c + 1, tasks);
        for (std::uint32_t e = rangeStart(set->edgeCount, c, tasks); e < last; ++e) {
            Vec3f d =
                subtract(set->vertices[set->edges[e].end], set->vertices[set->edges[e].start]);
            set->edgeVectors[e] = d;
            set->edgeInvLengthSq[e] = 1.0f / dot(d, d);
        }
    };
    runTasks(tasks, fill);
    return true;
}

// Fills the normals of polygons [first, last); answers how many are not finite or are zero.
std::uint32_t computeNormalsIn(MeshScan* scan, std::uint32_t first, std::uint32_t last) noexcept {
    std::uint32_t unusable = 0;
    for (std::uint32_t p = first; p < last; ++p) {
        PolygonEntry& polygon = scan->polygons[p];
        if (!isCompletePolygon(polygon)) continue;
        const std::int32_t* index = polygon.vertexIndices;
        Vec3f p0 = scan->points[index[0]].position;
        Vec3f p1 = scan->points[index[1]].position;
        Vec3f pl = scan->points[index[polygon.vertexCount - 1]].position;
        Vec3f u = subtract(p1, p0);
        Vec3f w = subtract(pl, p0);
        scaleEdgeVectors(p0, p1, pl, &u, &w);
        polygon.normal = normalize(cross(u, w));
        if (!isUnitNormal(polygon.normal)) ++unusable;
    }
    return unusable;
}

}  // namespace

// Normals and EdgeRefs

std::uint32_t computePolygonNormals(MeshScan* scan) noexcept {
    const std::uint32_t count = scan->polygonCount;
    const std::uint32_t tasks = tasksFor(count, SELECTION_CHUNK, SELECTION_CHUNKS);
    std::uint32_t unusable[SELECTION_CHUNKS] = {};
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

// Selection

bool selectEdges(const NodeInstance* instance, ObjectEdgeSet* set, MeshScan* scan) noexcept {
    EdgeSwitches switches = readSwitches(instance);
    set->unusableNormalCount = computePolygonNormals(scan);
    std::uint32_t refCount = scan->edgeRefCount;
    auto* refs = allocArray<EdgeRef>(refCount);
    if (refs == nullptr) return false;
    auto* runStart = allocArray<std::uint32_t>(std::size_t(scan->pointCount) + 1);
    if (runStart == nullptr) {
        freeMemory(refs);
        return false;
    }
    makeSortedEdgeRefs(scan, refs, runStart);
    freeMemory(runStart);
    auto* selected = allocArray<std::uint8_t>(refCount);
    if (selected == nullptr) {
        freeMemory(refs);
        return false;
    }
    decideRuns(scan, refs, switches, selected);
    releaseScanPolygons(scan);
    bool filled = fillEdges(set, refs, refCount, selected);
    freeMemory(selected);
    freeMemory(refs);
    if (!filled || !compactVertices(set, scan)) return false;
    return fillEdgeData(set);
}

}  // namespace tarnix
