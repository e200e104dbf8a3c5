// SPDX-License-Identifier: Apache-2.0
// The life of one edge set: its reset, and the release of its slots' scratch arrays, its
// search structures and its arrays.
#include "cache/edge_set.h"

#include <new>  // placement new

#include "base/alloc.h"
#include "cache/slot_cell.h"
#include "distance/clusters_and_hierarchy.h"

namespace tarnix {
namespace {

// Frees every slot's scratch array and empties its query memory.
void releaseSlotScratch(ObjectEdgeSet* set) noexcept {
    for (std::int32_t slot = 0; slot < MAX_THREAD_SLOTS; ++slot) {
        QueryMemory& memory = slotCell(set, slot).query;
        freeMemory(memory.scratch);
        memory.scratch = nullptr;
        forgetAnchor(&memory);
    }
}

}  // namespace

void clearEdgeSet(ObjectEdgeSet* set) noexcept {
    if (set == nullptr) return;
    releaseSlotScratch(set);
    releaseClustersAndHierarchy(set);
    freeMemory(set->edgeVectors);
    freeMemory(set->edgeInvLengthSq);
    freeMemory(set->vertices);
    freeMemory(set->edges);
    freeMemory(set->placements);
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
        forgetAnchor(&cell->query);
    }
    set->next = nullptr;
    set->hierarchy = nullptr;
    set->unusableNormalCount = 0;
    set->placements = nullptr;
    set->placementCount = 0;
    return set;
}

}  // namespace tarnix
