// SPDX-License-Identifier: Apache-2.0
// The nearest-edge query of a thread on a set: the choice of search, with the slot's memory.
#include "cache/nearest_edge.h"

#include "cache/slot_cell.h"
#include "distance/cluster_hierarchy.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"

namespace tarnix {

// Answers nearest-edge queries by picking one of three searches from the set's size and
// structures. Up to BRUTE_FORCE_MAX_EDGES edges, every edge is tried and no slot memory is
// touched. Larger sets use the hierarchy when there is one and the clusters otherwise, both with
// the slot's query memory. The single and batch forms choose in the same order.
double nearestEdgeDistance(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot) noexcept {
    if (set->edgeCount <= BRUTE_FORCE_MAX_EDGES) return searchAllEdges(set, spot);
    QueryMemory* memory = slotQueryMemory(set, slot);
    if (set->hierarchy != nullptr) {
        return fastNearestEdgeDistance(set, set->hierarchy, spot, memory);
    }
    return searchClusters(set, spot, memory);
}

void nearestEdgeDistances(ObjectEdgeSet* set, const Vec3d* spots, std::uint32_t count,
                          std::int32_t slot, double* distances) noexcept {
    if (set->edgeCount <= BRUTE_FORCE_MAX_EDGES) {
        for (std::uint32_t i = 0; i < count; ++i) distances[i] = searchAllEdges(set, spots[i]);
        return;
    }
    // The choice depends on the set alone, so it is made once for the batch.
    QueryMemory* memory = slotQueryMemory(set, slot);
    if (set->hierarchy != nullptr) {
        fastNearestEdgeDistances(set, set->hierarchy, spots, count, memory, distances);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) distances[i] = searchClusters(set, spots[i], memory);
}

}  // namespace tarnix
