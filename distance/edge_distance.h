// SPDX-License-Identifier: Apache-2.0
// The reference searches for the nearest edge, which know no hierarchy: edge by edge, one
// cluster, and all clusters by their spheres.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "distance/edge_cluster.h"
#include "distance/query_memory.h"
#include "edges/edge_record.h"

namespace tarnix {

// The searches. `memory` is the calling thread's query memory in the set, or null.
double searchAllEdges(const ObjectEdgeSet* set, const Vec3d& spot) noexcept;
double searchClusters(ObjectEdgeSet* set, const Vec3d& spot, QueryMemory* memory) noexcept;
double searchCluster(const ObjectEdgeSet* set, const Vec3d& spot, std::uint32_t cluster) noexcept;
/// The scratch array of a thread's own query memory (not null), made on its first use and
/// kept with the set; null when memory runs out.
double* queryScratch(const ObjectEdgeSet* set, QueryMemory* memory) noexcept;
/// False when the edge gives no value (a NaN projection parameter).
bool pointEdgeDistance(const ObjectEdgeSet* set, const Vec3d& spot, std::uint32_t edge,
                       double* distance) noexcept;

}  // namespace tarnix
