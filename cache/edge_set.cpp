// The release and reset of an edge record.
#include "edges/edge_record.h"

#include <new>  // placement new

#include "base/alloc.h"
#include "distance/clusters_and_hierarchy.h"

namespace tarnix {

void clearEdgeSet(ObjectEdgeSet* set) noexcept {
    if (set == nullptr) return;
    releaseDistanceField(set);
    freeMemory(set->edgeVectors);
    freeMemory(set->edgeInvLengthSq);
    freeMemory(set->vertices);
    freeMemory(set->edges);
    resetEdgeSet(set);
}

ObjectEdgeSet* resetEdgeSet(ObjectEdgeSet* set) noexcept {
    set->objectId = 0;
    set->edgeCount = 0;
    set->vertexCount = 0;
    set->clusterCount = 0;
    set->ready = 0;
    set->stale = 0;
    set->edgeVectors = nullptr;
    set->edgeInvLengthSq = nullptr;
    set->vertices = nullptr;
    set->edges = nullptr;
    set->clusters = nullptr;
    for (std::int32_t slot = 0; slot < MAX_THREAD_SLOTS; ++slot) {
        SlotCell* cell = new (slotCellPlace(set, slot)) SlotCell{};
        cell->cachedSpot = Vec3d{NO_CACHED_SPOT, NO_CACHED_SPOT, NO_CACHED_SPOT};
        cell->cachedMask = NO_DISTANCE;
        forgetAnchor(cell);
    }
    set->next = nullptr;
    set->hierarchy = nullptr;
    set->unusableNormalCount = 0;
    return set;
}

}  // namespace tarnix
