// The reference searches for the nearest edge, which know no hierarchy, and the clusters
// they search.
#pragma once

#include <cstdint>

#include "edges/edge_record.h"
#include "base/vec.h"

namespace tarnix {

/// Sets with at most this many edges are searched edge by edge.
inline constexpr std::uint32_t BRUTE_FORCE_MAX_EDGES = 100;

/// A group of edges with its bounding sphere.
struct EdgeCluster {
    std::uint32_t count;
    std::uint32_t* edgeIndices;  // ascending indices into the set's per-edge arrays
    Vec3f center;
    float radius;
};

// Clustering, once per set build.
bool buildEdgeClusters(ObjectEdgeSet* set) noexcept;

// The searches. `slot` is the calling thread's slot, or NO_THREAD_SLOT.
double searchAllEdges(const ObjectEdgeSet* set, const Vec3d& spot) noexcept;
double searchClusters(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot) noexcept;
double searchCluster(const ObjectEdgeSet* set, const Vec3d& spot, std::uint32_t cluster) noexcept;
/// The scratch array of a thread's own slot (hasThreadSlot), made on its first use and kept
/// with the set; null when memory runs out.
double* slotScratch(ObjectEdgeSet* set, std::int32_t slot) noexcept;
/// False when the edge gives no value (a NaN projection parameter).
bool pointEdgeDistance(const ObjectEdgeSet* set, const Vec3d& spot, std::uint32_t edge,
                       double* distance) noexcept;

}  // namespace tarnix
