// SPDX-License-Identifier: Apache-2.0
// The edge mask of a spot: the nearest edge distance through the falloff, with the cache.
#pragma once

#include <cstdint>

#include "cache/slot_cell.h"
#include "edges/edge_record.h"
#include "host/host_types.h"

namespace tarnix {

struct NodeInstance;

/// The mask of `spot` in `set` computed afresh, its cache entry not read; with
/// `storeInCache` and a thread slot, the new mask is kept in the slot's entry.
double computeFreshEdgeMask(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
                            std::int32_t slot, std::int32_t storeInCache) noexcept;

/// computeFreshEdgeMask with the spot's edge distance already known: `distance` must be what
/// the mask's own query would give at the spot (nearestEdgeDistance of a ready set). The
/// inputs are evaluated as computeFreshEdgeMask evaluates them, in its order (the query
/// evaluates none, so answering it earlier changes no call).
double computeFreshEdgeMaskAt(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
                              std::int32_t slot, std::int32_t storeInCache,
                              double distance) noexcept;

/// The mask of `spot` in `set`; a thread with a slot reads its cache entry first and, with
/// `storeInCache`, keeps the new mask in it. The cache test is inline, so that the outputs
/// of a spot after its first take the cached mask without a call. It is the exact test
/// (x, then y, then z; a NaN never matches) ahead of the fresh computation, which does the
/// rest in its order, so every answer and every input evaluation is the same as when both
/// lay in one function.
inline double computeEdgeMask(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
                              std::int32_t slot, std::int32_t storeInCache) noexcept {
    // A thread without a slot has no cache: it neither reads nor writes one.
    if (hasThreadSlot(slot)) {
        const SlotCell& cell = slotCell(set, slot);
        if (spot->position[0] == cell.cachedSpot.x && spot->position[1] == cell.cachedSpot.y &&
            spot->position[2] == cell.cachedSpot.z) {
            return cell.cachedMask;
        }
    }
    return computeFreshEdgeMask(instance, set, spot, slot, storeInCache);
}

/// computeEdgeMask with the spot's edge distance known (see computeFreshEdgeMaskAt): the same
/// cache test, then the fresh mask from `distance`.
inline double computeEdgeMaskAt(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
                                std::int32_t slot, std::int32_t storeInCache,
                                double distance) noexcept {
    if (hasThreadSlot(slot)) {
        const SlotCell& cell = slotCell(set, slot);
        if (spot->position[0] == cell.cachedSpot.x && spot->position[1] == cell.cachedSpot.y &&
            spot->position[2] == cell.cachedSpot.z) {
            return cell.cachedMask;
        }
    }
    return computeFreshEdgeMaskAt(instance, set, spot, slot, storeInCache, distance);
}

}  // namespace tarnix
