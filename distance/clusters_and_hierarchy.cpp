// The distance field of an edge set: its clusters and hierarchy, and the choice of search.
#include "distance/clusters_and_hierarchy.h"

#include "base/alloc.h"
#include "distance/cluster_hierarchy.h"
#include "distance/edge_distance.h"

namespace tarnix {

bool buildDistanceField(ObjectEdgeSet* set) noexcept {
    if (!buildEdgeClusters(set)) return false;
#ifndef TARNIX_CLUSTER_SEARCH_ONLY
    // Without memory for the hierarchy the set keeps the cluster search.
    if (set->edgeCount > BRUTE_FORCE_MAX_EDGES) set->hierarchy = buildClusterHierarchy(set);
#endif
    return true;
}

void releaseDistanceField(ObjectEdgeSet* set) noexcept {
    for (std::int32_t slot = 0; slot < MAX_THREAD_SLOTS; ++slot) {
        SlotCell& cell = slotCell(set, slot);
        freeMemory(cell.scratch);
        cell.scratch = nullptr;
        forgetAnchor(&cell);
    }
    if (set->clusters != nullptr) {
        for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
            EdgeCluster* cluster = set->clusters[k];
            if (cluster == nullptr) continue;
            freeMemory(cluster->edgeIndices);
            freeMemory(cluster);
        }
    }
    freeMemory(set->clusters);
    set->clusters = nullptr;
    set->clusterCount = 0;
    releaseClusterHierarchy(set->hierarchy);
    set->hierarchy = nullptr;
}

double nearestEdgeDistance(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot) noexcept {
    if (set->edgeCount <= BRUTE_FORCE_MAX_EDGES) return searchAllEdges(set, spot);
    if (set->hierarchy != nullptr) return fastNearestEdgeDistance(set, set->hierarchy, spot, slot);
    return searchClusters(set, spot, slot);
}

}  // namespace tarnix
