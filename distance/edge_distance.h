// The reference searches for the nearest edge, which know no hierarchy: edge by edge, one
// cluster, and all clusters by their spheres.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "distance/edge_cluster.h"
#include "edges/edge_record.h"

namespace tarnix {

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
