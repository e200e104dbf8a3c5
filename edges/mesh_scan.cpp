// The capture of an object's mesh: points sorted by identifier, polygons in scan order.
#include <algorithm>  // std::sort

#include "edges/mesh_scan.h"
#include "base/alloc.h"

namespace tarnix {

// Release and reset

void releaseScanPoints(MeshScan* scan) noexcept {
    freeMemory(scan->points);
    scan->points = nullptr;
}

void releaseScanPolygons(MeshScan* scan) noexcept {
    if (scan->polygons != nullptr) {
        for (std::uint32_t i = 0; i < scan->polygonCount; ++i) {
            freeMemory(scan->polygons[i].vertexIndices);
        }
    }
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
    // std::sort rather than std::qsort: the same order, and it never allocates.
    std::sort(scan->points, scan->points + scan->pointCount,
              [](const PointEntry& a, const PointEntry& b) { return comparePointIds(&a, &b) < 0; });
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

// Polygon vertices and point positions

bool isCompletePolygon(const PolygonEntry& polygon) noexcept {
    if (polygon.vertexCount < 3) return false;
    for (std::uint32_t k = 0; k < polygon.vertexCount; ++k) {
        if (polygon.vertexIndices[k] < 0) return false;
    }
    return true;
}

bool capturePolygonVertices(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    scan->edgeRefCount = 0;
    for (std::uint32_t i = 0; i < scan->polygonCount; ++i) {
        PolygonEntry& polygon = scan->polygons[i];
        std::int32_t size = mesh->polygonSize(mesh, polygon.polygonId);
        // A negative size leaves no array to be made, like a negative point count.
        if (size < 0) return false;
        polygon.vertexCount = static_cast<std::uint32_t>(size);
        polygon.vertexIndices = allocArray<std::int32_t>(polygon.vertexCount);
        if (polygon.vertexIndices == nullptr) return false;
        for (std::int32_t k = 0; k < size; ++k) {
            HostPointId point = mesh->polygonVertex(mesh, polygon.polygonId, k);
            polygon.vertexIndices[k] = findPointIndex(scan, point);
        }
        // A polygon with a vertex that is not among the points takes no part in the selection.
        if (!isCompletePolygon(polygon)) continue;
        // The EdgeRef array is sized by this sum, so it must not wrap.
        if (polygon.vertexCount > UINT32_MAX - scan->edgeRefCount) return false;
        scan->edgeRefCount += polygon.vertexCount;
    }
    return true;
}

void capturePointPositions(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    for (std::uint32_t i = 0; i < scan->pointCount; ++i) {
        float position[3] = {0.0f, 0.0f, 0.0f};
        mesh->basePosition(mesh, scan->points[i].pointId, position);
        scan->points[i].position = Vec3f{position[0], position[1], position[2]};
    }
}

}  // namespace tarnix
