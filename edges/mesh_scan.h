// SPDX-License-Identifier: Apache-2.0
// The capture of one object's mesh, alive during one build.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "host/host_services.h"

namespace tarnix {

struct PointEntry {
    HostPointId pointId;
    Vec3f position;
};

// The count after the array, so that the record packs into 32 bytes (a million-polygon
// capture writes every byte of it once).
struct PolygonEntry {
    HostPolygonId polygonId;
    std::int32_t* vertexIndices;  // into the scan's vertexIndexPool: index into `points`, or
                                  // -1 for a vertex not among them
    std::uint32_t vertexCount;
    Vec3f normal;
};
static_assert(sizeof(PolygonEntry) == 32);

struct MeshScan {
    std::uint32_t pointCount;
    std::uint32_t polygonCount;
    std::uint32_t edgeRefCount;
    PointEntry* points;
    PolygonEntry* polygons;
    // Capacities as the host reported them; a scan never writes beyond them.
    std::uint32_t pointCapacity;
    std::uint32_t polygonCapacity;
    /// Every polygon's vertex indices, polygon after polygon in scan order.
    std::int32_t* vertexIndexPool;
};

/// The capture of a build: points and their sorted order, polygons and their vertices, point
/// positions. False when a host count is negative or an array cannot be had; what was made
/// is left for releaseMeshScan.
bool captureMesh(MeshScan* scan, HostMeshInfo* mesh) noexcept;
void releaseScanPoints(MeshScan* scan) noexcept;
void releaseScanPolygons(MeshScan* scan) noexcept;
void releaseMeshScan(MeshScan* scan) noexcept;
void resetMeshScan(MeshScan* scan) noexcept;
std::int32_t collectPoint(void* scan, HostPointId point) noexcept;
std::int32_t collectPolygon(void* scan, HostPolygonId polygon) noexcept;
int comparePointIds(const void* a, const void* b) noexcept;
std::int32_t findPointIndex(const MeshScan* scan, HostPointId point) noexcept;
/// Fills every polygon's vertexCount and vertexIndices and the scan's edgeRefCount; the
/// points must be sorted.
bool capturePolygonVertices(MeshScan* scan, HostMeshInfo* mesh) noexcept;
void capturePointPositions(MeshScan* scan, HostMeshInfo* mesh) noexcept;
/// Sorts the first `pointCount` points in the order of comparePointIds.
void sortScanPoints(MeshScan* scan) noexcept;
/// A polygon of 3 or more vertices that are all among the points: only such polygons get a
/// normal and edge occurrences; one with a vertex index -1 is passed over.
bool isCompletePolygon(const PolygonEntry& polygon) noexcept;

}  // namespace tarnix
