// SPDX-License-Identifier: Apache-2.0
// The search structures of an edge set: the building and release of its clusters and
// hierarchy.
#include "distance/clusters_and_hierarchy.h"

#include "base/alloc.h"
#include "distance/cluster_hierarchy.h"
#include "distance/edge_distance.h"

namespace tarnix {

bool buildClustersAndHierarchy(ObjectEdgeSet* set) noexcept {
    if (!buildEdgeClusters(set)) return false;
#ifndef TARNIX_CLUSTER_SEARCH_ONLY
    // Without memory for the hierarchy the set keeps the cluster search.
    if (set->edgeCount > BRUTE_FORCE_MAX_EDGES) set->hierarchy = buildClusterHierarchy(set);
#endif
    return true;
}

void releaseClustersAndHierarchy(ObjectEdgeSet* set) noexcept {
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

}  // namespace tarnix
