// SPDX-License-Identifier: Apache-2.0
// The per-thread slot cells of an edge set: a thread's mask-cache entry and its query memory,
// one cell per slot in the set's room, and the mapping of a slot to its cell.
#pragma once

#include <cstddef>  // offsetof
#include <cstdint>
#include <new>  // std::launder

#include "base/vec.h"
#include "distance/query_memory.h"
#include "edges/edge_record.h"

namespace tarnix {

/// The slot of a thread that has none of its own (a host thread index of 64 or more):
/// it uses no cache and a private scratch array per query.
inline constexpr std::int32_t NO_THREAD_SLOT = -1;

/// Whether `slot` is one of the per-thread slots (and not NO_THREAD_SLOT or beyond).
inline bool hasThreadSlot(std::int32_t slot) noexcept {
    return slot >= 0 && slot < MAX_THREAD_SLOTS;
}

/// What one thread slot keeps in a set. Only the thread that holds the slot reads or writes
/// its cell, and no two cells share a cache line, so threads never write a shared line. The
/// mask-cache entry comes first, so that it shares the first cache line with the start of
/// the query memory (its scratch array and anchor), which a query near the last one reads.
struct alignas(SLOT_CELL_BYTES) SlotCell {
    Vec3d cachedSpot;   // the mask-cache entry: its spot, NO_CACHED_SPOT when empty,
    double cachedMask;  //   and its mask
    QueryMemory query;  // the nearest-edge query's memory of this slot
};
static_assert(sizeof(SlotCell) == SLOT_CELL_BYTES);
static_assert(alignof(SlotCell) == SLOT_CELL_BYTES);
static_assert(offsetof(SlotCell, query) + offsetof(QueryMemory, anchor) + sizeof(Vec3d) <= 64,
              "the mask-cache entry, the scratch array and the anchor share the first line");

/// Where the cell of `slot` lies in the set's room.
inline void* slotCellPlace(ObjectEdgeSet* set, std::int32_t slot) noexcept {
    std::uintptr_t room = reinterpret_cast<std::uintptr_t>(set->slotRoom);
    std::uintptr_t first = (room + SLOT_CELL_BYTES - 1) & ~std::uintptr_t(SLOT_CELL_BYTES - 1);
    return reinterpret_cast<void*>(first + std::size_t(slot) * SLOT_CELL_BYTES);
}

/// The cell of `slot` (one of the per-thread slots), made by resetEdgeSet.
inline SlotCell& slotCell(ObjectEdgeSet* set, std::int32_t slot) noexcept {
    return *std::launder(static_cast<SlotCell*>(slotCellPlace(set, slot)));
}

inline const SlotCell& slotCell(const ObjectEdgeSet* set, std::int32_t slot) noexcept {
    return slotCell(const_cast<ObjectEdgeSet*>(set), slot);
}

/// The query memory of `slot` in the set: its cell's, or null for a thread without a slot.
inline QueryMemory* slotQueryMemory(ObjectEdgeSet* set, std::int32_t slot) noexcept {
    return hasThreadSlot(slot) ? &slotCell(set, slot).query : nullptr;
}

}  // namespace tarnix
