// Edge clustering and the nearest-edge distance query.
#pragma once

#include <cstdint>

#include "edges/edge_set.h"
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

// The query. `slot` is the calling thread's slot, or NO_THREAD_SLOT.
double nearestEdgeDistance(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot) noexcept;
double searchAllEdges(const ObjectEdgeSet* set, const Vec3d& spot) noexcept;
double searchClusters(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot) noexcept;
double searchCluster(const ObjectEdgeSet* set, const Vec3d& spot, std::uint32_t cluster) noexcept;
/// False when the edge gives no value (a NaN projection parameter).
bool pointEdgeDistance(const ObjectEdgeSet* set, const Vec3d& spot, std::uint32_t edge,
                       double* distance) noexcept;

}  // namespace tarnix
