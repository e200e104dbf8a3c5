// SPDX-License-Identifier: Apache-2.0
// The edge record of one object: its selected edges, what the distance query keeps with them,
// and the raw room of its per-thread slot cells (the cells themselves are the cache's, in
// cache/slot_cell.h).
#pragma once

#include <atomic>  // std::atomic_ref
#include <cstddef>
#include <cstdint>

#include "base/vec.h"
#include "host/host_services.h"

namespace tarnix {

struct EdgeCluster;
struct ClusterHierarchy;

/// Per-thread slots in every ObjectEdgeSet.
inline constexpr std::int32_t MAX_THREAD_SLOTS = 64;
/// Bytes per slot cell: whole cache lines, in the pairs processors fetch them in.
inline constexpr std::size_t SLOT_CELL_BYTES = 256;

struct EdgeVertices {
    std::uint32_t start;  // the lower index into `vertices`
    std::uint32_t end;
};

/// An item's placement as the host gave it at a build: its axes and origin in the world.
struct ItemPlacement {
    HostItemId item;
    double axes[4][3];  // right, up, forward, position
};

/// The selected edges of one object, with what the distance query needs. Fields in this
/// order: the object, the counts, the two flags, the per-edge arrays, the clusters, the room
/// of the slot cells, the list link, the hierarchy, the count of unusable normals.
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
    /// The slot cells, from the first SLOT_CELL_BYTES boundary within: the module's blocks
    /// are aligned to less than a cell (see slotCell in cache/slot_cell.h). A copy of the
    /// record has its cells elsewhere within and must be reset before use.
    unsigned char slotRoom[(MAX_THREAD_SLOTS + 1) * SLOT_CELL_BYTES];
    /// Set once, from null to a finished set, by a release store; read with acquire loads.
    ObjectEdgeSet* next;
    /// The fast query's hierarchy over `clusters`, or null: the cluster search answers.
    ClusterHierarchy* hierarchy;
    /// Polygons of 3 or more vertices whose normal is not finite or is zero (NaN or infinite
    /// positions, no area): their folds are judged from that normal, so callers may warn.
    std::uint32_t unusableNormalCount;
    /// Contact Edges: the placements the crossings were found with (the object's own
    /// first), so that a new time whose placements differ rebuilds the set; null without.
    ItemPlacement* placements;
    std::uint32_t placementCount;
};

inline bool isStale(const ObjectEdgeSet& set) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(set.stale))
               .load(std::memory_order_relaxed) != 0;
}

}  // namespace tarnix
