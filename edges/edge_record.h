// The edge record of one object: its selected edges, what the distance query keeps with them,
// and the per-thread cache entries.
#pragma once

#include <atomic>  // std::atomic_ref
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>  // std::launder

#include "host/host_services.h"
#include "base/vec.h"

namespace tarnix {

struct EdgeCluster;
struct ClusterHierarchy;

/// Per-thread slots in every ObjectEdgeSet.
inline constexpr std::int32_t MAX_THREAD_SLOTS = 64;
/// The slot of a thread that has none of its own (a host thread index of 64 or more):
/// it uses no cache and a private scratch array per query.
inline constexpr std::int32_t NO_THREAD_SLOT = -1;

/// Whether `slot` is one of the per-thread slots (and not NO_THREAD_SLOT or beyond).
inline bool hasThreadSlot(std::int32_t slot) noexcept { return slot >= 0 && slot < MAX_THREAD_SLOTS; }
/// Start of every running minimum, the empty cache entry and the missing distance.
inline constexpr double NO_DISTANCE = 1e308;
/// Every coordinate of an empty mask-cache entry: a NaN equals no position, so no spot can
/// hit an entry that holds nothing.
inline constexpr double NO_CACHED_SPOT = std::numeric_limits<double>::quiet_NaN();

/// Bytes per slot cell: whole cache lines, in the pairs processors fetch them in.
inline constexpr std::size_t SLOT_CELL_BYTES = 256;
/// Edge blocks a slot's cell can list around its anchor spot.
inline constexpr std::uint32_t NEAR_BLOCKS = 40;
/// The near-block list of a cell is not made yet, or could not be made.
inline constexpr std::uint32_t NO_NEAR_LIST = UINT32_MAX;
inline constexpr std::uint32_t FAILED_NEAR_LIST = UINT32_MAX - 1;

/// What one thread slot keeps in a set. Only the thread that holds the slot reads or writes
/// its cell, and no two cells share a cache line, so threads never write a shared line.
/// The anchor fields are the fast query's memory of the slot's last walk (see
/// hierarchy_query.cpp).
struct alignas(SLOT_CELL_BYTES) SlotCell {
    double* scratch;     // the cluster search's array, made on the slot's first query
    Vec3d cachedSpot;    // the mask-cache entry: its spot, NO_CACHED_SPOT when empty,
    double cachedMask;   //   and its mask
    Vec3d anchor;        // the spot of the slot's last walk, NO_CACHED_SPOT when none
    double anchorValue;  // the least edge distance that walk found
    double nearReach;    // the reach around the anchor that `nearBlocks` covers
    const ClusterHierarchy* anchorHierarchy;  // the hierarchy the anchor and list belong to
    std::uint32_t nearCount;                  // blocks listed, or NO_NEAR_LIST, FAILED_NEAR_LIST
    std::uint32_t nearBlocks[NEAR_BLOCKS];
};
static_assert(sizeof(SlotCell) == SLOT_CELL_BYTES);

struct EdgeVertices {
    std::uint32_t start;  // the lower index into `vertices`
    std::uint32_t end;
};

/// The selected edges of one object, with what the distance query needs. Fields in this
/// order: the object, the counts, the two flags, the per-edge arrays, the clusters, the room
/// of the slot cells, the list link, the hierarchy, the count of unusable normals.
struct ObjectEdgeSet {
    HostItemId objectId;
    std::uint32_t edgeCount;
    std::uint32_t vertexCount;
    std::uint32_t clusterCount;
    std::uint8_t ready;  // built from the object's mesh
    std::uint8_t stale;  // no longer follows the settings; accessed atomically
    Vec3f* edgeVectors;
    float* edgeInvLengthSq;
    Vec3f* vertices;
    EdgeVertices* edges;
    EdgeCluster** clusters;
    /// The slot cells, from the first SLOT_CELL_BYTES boundary within: the module's blocks
    /// are aligned to less than a cell (see slotCell). A copy of the record has its cells
    /// elsewhere within and must be reset before use.
    unsigned char slotRoom[(MAX_THREAD_SLOTS + 1) * SLOT_CELL_BYTES];
    /// Set once, from null to a finished set, by a release store; read with acquire loads.
    ObjectEdgeSet* next;
    /// The fast query's hierarchy over `clusters`, or null: the cluster search answers.
    ClusterHierarchy* hierarchy;
    /// Polygons of 3 or more vertices whose normal is not finite or is zero (NaN or infinite
    /// positions, no area): their folds are judged from that normal, so callers may warn.
    std::uint32_t unusableNormalCount;
};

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

/// Empties the fast query's memory in a cell.
inline void forgetAnchor(SlotCell* cell) noexcept {
    cell->anchor = Vec3d{NO_CACHED_SPOT, NO_CACHED_SPOT, NO_CACHED_SPOT};
    cell->anchorValue = NO_DISTANCE;
    cell->nearReach = 0;
    cell->anchorHierarchy = nullptr;
    cell->nearCount = NO_NEAR_LIST;
}

inline bool isStale(const ObjectEdgeSet& set) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(set.stale))
               .load(std::memory_order_relaxed) != 0;
}

/// Frees everything the set owns (its arrays, scratch, clusters and hierarchy) and resets it.
void clearEdgeSet(ObjectEdgeSet* set) noexcept;
/// Sets every field to its empty value: no arrays, no object, empty cache entries.
ObjectEdgeSet* resetEdgeSet(ObjectEdgeSet* set) noexcept;

}  // namespace tarnix
