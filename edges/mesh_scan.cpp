// SPDX-License-Identifier: Apache-2.0
// The capture of an object's mesh: points sorted by identifier, polygons in scan order.
#include "edges/mesh_scan.h"

#include <algorithm>  // std::sort, std::is_sorted

#include "base/alloc.h"
#include "base/parallel.h"

namespace tarnix {

// Release and reset

void releaseScanPoints(MeshScan* scan) noexcept {
    freeMemory(scan->points);
    scan->points = nullptr;
}

void releaseScanPolygons(MeshScan* scan) noexcept {
    freeMemory(scan->vertexIndexPool);
    scan->vertexIndexPool = nullptr;
    freeMemory(scan->polygons);
    scan->polygons = nullptr;
}

void releaseMeshScan(MeshScan* scan) noexcept {
    releaseScanPoints(scan);
    releaseScanPolygons(scan);
    resetMeshScan(scan);
}

void resetMeshScan(MeshScan* scan) noexcept { *scan = MeshScan{}; }

// Scan callbacks

// Identifiers beyond the capacity that the host reported are ignored: the arrays were sized
// by that count and nothing may be written past it.
std::int32_t collectPoint(void* data, HostPointId point) noexcept {
    auto* scan = static_cast<MeshScan*>(data);
    if (scan->points == nullptr || scan->pointCount >= scan->pointCapacity) return 0;
    scan->points[scan->pointCount].pointId = point;
    ++scan->pointCount;
    return 0;
}

std::int32_t collectPolygon(void* data, HostPolygonId polygon) noexcept {
    auto* scan = static_cast<MeshScan*>(data);
    if (scan->polygons == nullptr || scan->polygonCount >= scan->polygonCapacity) return 0;
    PolygonEntry& entry = scan->polygons[scan->polygonCount];
    entry.polygonId = polygon;
    entry.vertexIndices = nullptr;
    ++scan->polygonCount;
    return 0;
}

// Point lookup

int comparePointIds(const void* a, const void* b) noexcept {
    HostPointId x = static_cast<const PointEntry*>(a)->pointId;
    HostPointId y = static_cast<const PointEntry*>(b)->pointId;
    return x < y ? -1 : (x > y ? 1 : 0);
}

void sortScanPoints(MeshScan* scan) noexcept {
    auto less = [](const PointEntry& a, const PointEntry& b) {
        return comparePointIds(&a, &b) < 0;
    };
    // Points a host scans in the order of their identifiers need no sort (entries of equal
    // identifiers hold nothing else yet, so any order of them is the same).
    if (std::is_sorted(scan->points, scan->points + scan->pointCount, less)) return;
    // std::sort rather than std::qsort: the same order, and it never allocates.
    std::sort(scan->points, scan->points + scan->pointCount, less);
}

std::int32_t findPointIndex(const MeshScan* scan, HostPointId point) noexcept {
    std::uint32_t low = 0;
    std::uint32_t high = scan->pointCount;
    while (low < high) {
        std::uint32_t middle = low + (high - low) / 2;
        HostPointId id = scan->points[middle].pointId;
        if (id == point) return static_cast<std::int32_t>(middle);
        if (id < point) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return -1;
}

namespace {

// Point lookup by identifier among sorted points that are all distinct

bool hasRepeatedIds(const MeshScan* scan) noexcept {
    for (std::uint32_t i = 1; i < scan->pointCount; ++i) {
        if (scan->points[i].pointId == scan->points[i - 1].pointId) return true;
    }
    return false;
}

/// Points whose identifiers are sorted and distinct, with the scale of the first probe of
/// every search over all of them: found once per capture, not once per vertex.
struct DistinctIds {
    const PointEntry* points;
    std::uint32_t count;
    HostPointId first;  // the least and greatest identifiers (when count > 0)
    HostPointId last;
    double scale;  // (count - 1) / (last - first), 0 for a single identifier
};

DistinctIds distinctIdsOf(const MeshScan* scan) noexcept {
    DistinctIds ids{scan->points, scan->pointCount, 0, 0, 0.0};
    if (ids.count == 0) return ids;
    ids.first = ids.points[0].pointId;
    ids.last = ids.points[ids.count - 1].pointId;
    if (ids.last > ids.first) ids.scale = double(ids.count - 1) / double(ids.last - ids.first);
    return ids;
}

/// Whether the identifier at `probe` is `id`; if not, [low, high) narrows to the side of
/// the probe that `id` would lie on.
inline bool probeIs(const PointEntry* points, std::uint32_t probe, HostPointId id,
                    std::uint32_t* low, std::uint32_t* high) noexcept {
    if (points[probe].pointId == id) return true;
    if (points[probe].pointId < id) {
        *low = probe + 1;
    } else {
        *high = probe;
    }
    return false;
}

/// The index of the point `id`, or -1. The first probe goes where the identifier would lie
/// if all were evenly spread; each step after it probes the same way within what is left,
/// then halves that: identifiers a host hands out in steps are found at the first probe,
/// near the points of the polygon before, and no search takes more than one probe over
/// twice those of a bisection.
std::int32_t searchDistinctIds(const DistinctIds& ids, HostPointId id) noexcept {
    const PointEntry* points = ids.points;
    std::uint32_t low = 0;
    std::uint32_t high = ids.count;
    if (high > 8) {
        if (id < ids.first || id > ids.last) return -1;
        std::uint32_t probe = static_cast<std::uint32_t>(double(id - ids.first) * ids.scale);
        if (probe >= high) probe = high - 1;
        if (probeIs(points, probe, id, &low, &high)) return static_cast<std::int32_t>(probe);
    }
    while (high - low > 8) {
        const HostPointId first = points[low].pointId;
        const HostPointId last = points[high - 1].pointId;
        if (id < first || id > last) return -1;
        const double share = double(id - first) / double(last - first);
        std::uint32_t probe = low + static_cast<std::uint32_t>(share * double(high - 1 - low));
        if (probe >= high) probe = high - 1;
        if (probeIs(points, probe, id, &low, &high)) return static_cast<std::int32_t>(probe);
        const std::uint32_t middle = low + (high - low) / 2;
        if (middle >= high) break;
        if (probeIs(points, middle, id, &low, &high)) return static_cast<std::int32_t>(middle);
    }
    for (std::uint32_t i = low; i < high; ++i) {
        if (points[i].pointId == id) return static_cast<std::int32_t>(i);
    }
    return -1;
}

/// The index of the point `id`: with repeated identifiers, the bisection search's choice
/// among equal ones.
std::int32_t lookUpPoint(const MeshScan* scan, const DistinctIds* distinct,
                         HostPointId id) noexcept {
    if (distinct == nullptr) return findPointIndex(scan, id);
    return searchDistinctIds(*distinct, id);
}

}  // namespace

// Polygon vertices and point positions

bool isCompletePolygon(const PolygonEntry& polygon) noexcept {
    if (polygon.vertexCount < 3) return false;
    for (std::uint32_t k = 0; k < polygon.vertexCount; ++k) {
        if (polygon.vertexIndices[k] < 0) return false;
    }
    return true;
}

namespace {

// Every polygon's vertex count, and room for all their vertex indices in one array.
bool makeVertexIndexPool(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < scan->polygonCount; ++i) {
        PolygonEntry& polygon = scan->polygons[i];
        std::int32_t size = mesh->polygonSize(mesh, polygon.polygonId);
        // A negative size leaves no array to be made, like a negative point count.
        if (size < 0) return false;
        polygon.vertexCount = static_cast<std::uint32_t>(size);
        total += polygon.vertexCount;
    }
    scan->vertexIndexPool = allocArray<std::int32_t>(total);
    touchZeroedPages(scan->vertexIndexPool, total * sizeof(std::int32_t));
    return scan->vertexIndexPool != nullptr;
}

bool countEdgeRefs(MeshScan* scan) noexcept {
    scan->edgeRefCount = 0;
    for (std::uint32_t i = 0; i < scan->polygonCount; ++i) {
        const PolygonEntry& polygon = scan->polygons[i];
        // A polygon with a vertex that is not among the points takes no part in the selection.
        if (!isCompletePolygon(polygon)) continue;
        // The EdgeRef array is sized by this sum, so it must not wrap.
        if (polygon.vertexCount > UINT32_MAX - scan->edgeRefCount) return false;
        scan->edgeRefCount += polygon.vertexCount;
    }
    return true;
}

}  // namespace

bool capturePolygonVertices(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    scan->edgeRefCount = 0;
    if (!makeVertexIndexPool(scan, mesh)) return false;
    const DistinctIds ids = distinctIdsOf(scan);
    const DistinctIds* distinct = hasRepeatedIds(scan) ? nullptr : &ids;
    std::int32_t* next = scan->vertexIndexPool;
    for (std::uint32_t i = 0; i < scan->polygonCount; ++i) {
        PolygonEntry& polygon = scan->polygons[i];
        polygon.vertexIndices = next;
        for (std::uint32_t k = 0; k < polygon.vertexCount; ++k) {
            HostPointId point =
                mesh->polygonVertex(mesh, polygon.polygonId, static_cast<std::int32_t>(k));
            next[k] = lookUpPoint(scan, distinct, point);
        }
        next += polygon.vertexCount;
    }
    return countEdgeRefs(scan);
}

void capturePointPositions(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    for (std::uint32_t i = 0; i < scan->pointCount; ++i) {
        float position[3] = {0.0f, 0.0f, 0.0f};
        mesh->basePosition(mesh, scan->points[i].pointId, position);
        scan->points[i].position = Vec3f{position[0], position[1], position[2]};
    }
}

// The whole capture

namespace {

// Steps that need a host count: a negative one leaves no array to be made.
bool makeScanPoints(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    std::int32_t count = mesh->numPoints(mesh);
    if (count < 0) return false;
    scan->points = allocArray<PointEntry>(static_cast<std::uint32_t>(count));
    if (scan->points == nullptr) return false;
    touchZeroedPages(scan->points, std::size_t(count) * sizeof(PointEntry));
    scan->pointCapacity = static_cast<std::uint32_t>(count);
    return true;
}

bool makeScanPolygons(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    std::int32_t count = mesh->numPolygons(mesh);
    if (count < 0) return false;
    scan->polygons = allocArray<PolygonEntry>(static_cast<std::uint32_t>(count));
    if (scan->polygons == nullptr) return false;
    touchZeroedPages(scan->polygons, std::size_t(count) * sizeof(PolygonEntry));
    scan->polygonCapacity = static_cast<std::uint32_t>(count);
    return true;
}

}  // namespace

bool captureMesh(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    resetMeshScan(scan);
    if (!makeScanPoints(scan, mesh)) return false;
    mesh->scanPoints(mesh, collectPoint, scan);
    sortScanPoints(scan);
    if (!makeScanPolygons(scan, mesh)) return false;
    mesh->scanPolygons(mesh, collectPolygon, scan);
    if (!capturePolygonVertices(scan, mesh)) return false;
    capturePointPositions(scan, mesh);
    return true;
}

}  // namespace tarnix
