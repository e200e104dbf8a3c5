// The edge record of one object: its selected edges, what the distance query keeps with them,
// and the per-thread cache entries.
#pragma once

#include <atomic>  // std::atomic_ref
#include <cstdint>
#include <limits>

#include "host/host_services.h"
#include "base/vec.h"

namespace tarnix {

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
/// Every coordinate of an empty mask-cache entry: a NaN equals no position, so no spot can
/// hit an entry that holds nothing.
inline constexpr double NO_CACHED_SPOT = std::numeric_limits<double>::quiet_NaN();

struct EdgeVertices {
    std::uint32_t start;  // the lower index into `vertices`
    std::uint32_t end;
};

/// The selected edges of one object, with what the distance query needs. Fields in this
/// order: the object, the counts, the two flags, the per-edge arrays, the clusters, the
/// per-slot scratch and cache entries, the list link, the hierarchy, the count of unusable
/// normals.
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
    /// Polygons of 3 or more vertices whose normal is not finite or is zero (NaN or infinite
    /// positions, no area): their folds are judged from that normal, so callers may warn.
    std::uint32_t unusableNormalCount;
};

inline bool isStale(const ObjectEdgeSet& set) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(set.stale))
               .load(std::memory_order_relaxed) != 0;
}

/// Frees everything the set owns (its arrays, scratch, clusters and hierarchy) and resets it.
void clearEdgeSet(ObjectEdgeSet* set) noexcept;
/// Sets every field to its empty value: no arrays, no object, empty cache entries.
ObjectEdgeSet* resetEdgeSet(ObjectEdgeSet* set) noexcept;

}  // namespace tarnix
