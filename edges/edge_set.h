// The per-object edge cache of a node instance, and the capture of an object's mesh.
#pragma once

#include <atomic>  // std::atomic_ref
#include <cstdint>

#include "host/host_services.h"
#include "base/vec.h"

namespace tarnix {

struct NodeInstance;
struct EdgeCluster;
struct ClusterHierarchy;

/// Per-thread slots in every ObjectEdgeSet.
inline constexpr std::int32_t MAX_THREAD_SLOTS = 64;
/// The slot of a thread that has none of its own (a host thread index of 64 or more):
/// it uses no cache and a private scratch array per query.
inline constexpr std::int32_t NO_THREAD_SLOT = -1;

/// Whether `slot` is one of the per-thread slots (and not NO_THREAD_SLOT or beyond).
inline bool hasThreadSlot(std::int32_t slot) noexcept { return slot >= 0 && slot < MAX_THREAD_SLOTS; }
/// Start of every running minimum, the empty cache entry and the missing distance.
inline constexpr double NO_DISTANCE = 1e308;

struct EdgeVertices {
    std::uint32_t start;  // the lower index into `vertices`
    std::uint32_t end;
};

/// The selected edges of one object, with what the distance query needs. Fields in the
/// record's documented order.
struct ObjectEdgeSet {
    HostItemId objectId;
    std::uint32_t edgeCount;
    std::uint32_t vertexCount;
    std::uint32_t clusterCount;
    std::uint8_t ready;  // built from the object's mesh
    std::uint8_t stale;  // no longer follows the settings; accessed atomically
    Vec3f* edgeVectors;
    float* edgeInvLengthSq;
    Vec3f* vertices;
    EdgeVertices* edges;
    EdgeCluster** clusters;
    double* threadScratch[MAX_THREAD_SLOTS];
    Vec3d cachedSpot[MAX_THREAD_SLOTS];
    double cachedMask[MAX_THREAD_SLOTS];
    /// Set once, from null to a finished set, by a release store; read with acquire loads.
    ObjectEdgeSet* next;
    /// The fast query's hierarchy over `clusters`, or null: the cluster search answers.
    ClusterHierarchy* hierarchy;
};

inline bool isStale(const ObjectEdgeSet& set) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(set.stale))
               .load(std::memory_order_relaxed) != 0;
}

// The cache.
ObjectEdgeSet* findEdgeSet(NodeInstance* instance, const HostSpot* spot) noexcept;
ObjectEdgeSet* findOrBuildEdgeSet(NodeInstance* instance, const HostSpot* spot) noexcept;
void markEdgeSetsStale(NodeInstance* instance) noexcept;
void releaseEdgeSets(NodeInstance* instance) noexcept;
void clearEdgeSet(ObjectEdgeSet* set) noexcept;
ObjectEdgeSet* resetEdgeSet(ObjectEdgeSet* set) noexcept;

// The capture of one object's mesh, alive during one build.
struct PointEntry {
    HostPointId pointId;
    Vec3f position;
};

struct PolygonEntry {
    HostPolygonId polygonId;
    std::uint32_t vertexCount;
    std::int32_t* vertexIndices;  // index into `points`, or -1 for a vertex not among them
    Vec3f normal;
};

struct MeshScan {
    std::uint32_t pointCount;
    std::uint32_t polygonCount;
    std::uint32_t edgeRefCount;
    PointEntry* points;
    PolygonEntry* polygons;
    // Capacities as the host reported them; a scan never writes beyond them.
    std::uint32_t pointCapacity;
    std::uint32_t polygonCapacity;
};

void releaseScanPoints(MeshScan* scan) noexcept;
void releaseScanPolygons(MeshScan* scan) noexcept;
void releaseMeshScan(MeshScan* scan) noexcept;
void resetMeshScan(MeshScan* scan) noexcept;
std::int32_t collectPoint(void* scan, HostPointId point) noexcept;
std::int32_t collectPolygon(void* scan, HostPolygonId polygon) noexcept;
int comparePointIds(const void* a, const void* b) noexcept;
std::int32_t findPointIndex(const MeshScan* scan, HostPointId point) noexcept;
bool capturePolygonVertices(MeshScan* scan, HostMeshInfo* mesh) noexcept;
void capturePointPositions(MeshScan* scan, HostMeshInfo* mesh) noexcept;
/// Sorts the first `pointCount` points in the order of comparePointIds.
void sortScanPoints(MeshScan* scan) noexcept;
/// A polygon of 3 or more vertices that are all among the points: only such polygons get a
/// normal and edge occurrences; one with a vertex index -1 is passed over.
bool isCompletePolygon(const PolygonEntry& polygon) noexcept;

// Edge selection.
struct EdgeRef {
    std::uint32_t lowIndex;
    std::uint32_t highIndex;
    std::uint32_t polygonIndex;
};

bool selectEdges(const NodeInstance* instance, ObjectEdgeSet* set, MeshScan* scan) noexcept;
void computePolygonNormals(MeshScan* scan) noexcept;
void makeEdgeRef(const MeshScan* scan, EdgeRef* refs, std::uint32_t polygonIndex, std::uint32_t a,
                 std::uint32_t b, std::uint32_t refIndex) noexcept;
int compareEdgeRefs(const void* a, const void* b) noexcept;

}  // namespace tarnix
