// The capture of an object's mesh: points sorted by identifier, polygons in scan order.
#include "edges/mesh_scan.h"

#include <algorithm>  // std::sort

#include "base/alloc.h"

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

namespace {

// Point lookup by identifier: open addressing over the sorted points

// A slot holds a point's index + 1, or 0 when empty. Null slots: the bisection search
// answers (identifiers repeat, and the search's choice among equal ones is kept).
struct PointTable {
    std::uint32_t* slots;
    std::uint64_t mask;
    int shift;
};

std::uint64_t slotOf(HostPointId id, int shift) noexcept {
    return (id * 0x9E3779B97F4A7C15ull) >> shift;
}

bool hasRepeatedIds(const MeshScan* scan) noexcept {
    for (std::uint32_t i = 1; i < scan->pointCount; ++i) {
        if (scan->points[i].pointId == scan->points[i - 1].pointId) return true;
    }
    return false;
}

bool makePointTable(const MeshScan* scan, PointTable* table) noexcept {
    int bits = 1;
    while ((std::uint64_t{1} << bits) < 2 * std::uint64_t{scan->pointCount}) ++bits;
    table->mask = (std::uint64_t{1} << bits) - 1;
    table->shift = 64 - bits;
    table->slots = allocArray<std::uint32_t>(table->mask + 1);
    if (table->slots == nullptr) return false;
    if (hasRepeatedIds(scan)) {
        freeMemory(table->slots);
        table->slots = nullptr;
        return true;
    }
    for (std::uint32_t i = 0; i < scan->pointCount; ++i) {
        std::uint64_t slot = slotOf(scan->points[i].pointId, table->shift);
        while (table->slots[slot] != 0) slot = (slot + 1) & table->mask;
        table->slots[slot] = i + 1;
    }
    return true;
}

std::int32_t lookUpPoint(const MeshScan* scan, const PointTable& table, HostPointId id) noexcept {
    if (table.slots == nullptr) return findPointIndex(scan, id);
    for (std::uint64_t slot = slotOf(id, table.shift); table.slots[slot] != 0;
         slot = (slot + 1) & table.mask) {
        std::uint32_t index = table.slots[slot] - 1;
        if (scan->points[index].pointId == id) return static_cast<std::int32_t>(index);
    }
    return -1;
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
    PointTable table{};
    if (!makePointTable(scan, &table)) return false;
    std::int32_t* next = scan->vertexIndexPool;
    for (std::uint32_t i = 0; i < scan->polygonCount; ++i) {
        PolygonEntry& polygon = scan->polygons[i];
        polygon.vertexIndices = next;
        for (std::uint32_t k = 0; k < polygon.vertexCount; ++k) {
            HostPointId point =
                mesh->polygonVertex(mesh, polygon.polygonId, static_cast<std::int32_t>(k));
            next[k] = lookUpPoint(scan, table, point);
        }
        next += polygon.vertexCount;
    }
    freeMemory(table.slots);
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
    scan->pointCapacity = static_cast<std::uint32_t>(count);
    return true;
}

bool makeScanPolygons(MeshScan* scan, HostMeshInfo* mesh) noexcept {
    std::int32_t count = mesh->numPolygons(mesh);
    if (count < 0) return false;
    scan->polygons = allocArray<PolygonEntry>(static_cast<std::uint32_t>(count));
    if (scan->polygons == nullptr) return false;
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
