// SPDX-License-Identifier: Apache-2.0
// What one thread's nearest-edge queries keep between calls on one set (the cluster search's
// array and the fast query's memory of its last walk), and the values that stand for nothing.
#pragma once

#include <cstdint>
#include <limits>

#include "base/vec.h"

namespace tarnix {

struct ClusterHierarchy;

/// Start of every running minimum, the empty cache entry and the missing distance.
inline constexpr double NO_DISTANCE = 1e308;
/// Every coordinate of an empty mask-cache entry or anchor: a NaN equals no position, so no
/// spot can hit an entry that holds nothing.
inline constexpr double NO_CACHED_SPOT = std::numeric_limits<double>::quiet_NaN();

/// Edge blocks a query memory can list around its anchor spot.
inline constexpr std::uint32_t NEAR_BLOCKS = 26;
/// Edge blocks a query memory can keep around the spot of its last main walk.
inline constexpr std::uint32_t MARGIN_BLOCKS = 4;
/// The near-block list of a memory is not made yet, or could not be made.
inline constexpr std::uint32_t NO_NEAR_LIST = UINT32_MAX;
inline constexpr std::uint32_t FAILED_NEAR_LIST = UINT32_MAX - 1;

/// The memory of one thread's queries on one set. Only the thread that owns it reads or
/// writes it; the searches take it by pointer, null for a thread that has none (it then
/// uses a private scratch array per query and no anchor). The anchor fields are the fast
/// query's memory of its last walk (see hierarchy_query.cpp); the margin fields keep the
/// blocks nearest to the spot of its last main walk, which answer the spots near it that no
/// other block can reach.
struct QueryMemory {
    double* scratch;     // the cluster search's array, made on the first query that needs it
    Vec3d anchor;        // the spot of the last walk, NO_CACHED_SPOT when none
    double anchorValue;  // the least edge distance that walk found
    double nearReach;    // the reach around the anchor that `nearBlocks` covers
    const ClusterHierarchy* anchorHierarchy;  // the hierarchy the anchor and list belong to
    Vec3d marginSpot;  // the spot of the last main walk, NO_CACHED_SPOT when none
    double marginGap;  // no edge outside marginBlocks has a point within this of marginSpot
    const ClusterHierarchy* marginHierarchy;  // the hierarchy the margin belongs to
    std::uint32_t marginCount;                // blocks kept, 0 for no margin
    std::uint32_t marginBlocks[MARGIN_BLOCKS];
    std::uint32_t nearCount;  // blocks listed, or NO_NEAR_LIST, FAILED_NEAR_LIST
    std::uint32_t nearBlocks[NEAR_BLOCKS];
};

/// Empties the fast query's memory of its last walk (the scratch array stays).
inline void forgetAnchor(QueryMemory* memory) noexcept {
    memory->anchor = Vec3d{NO_CACHED_SPOT, NO_CACHED_SPOT, NO_CACHED_SPOT};
    memory->anchorValue = NO_DISTANCE;
    memory->nearReach = 0;
    memory->anchorHierarchy = nullptr;
    memory->nearCount = NO_NEAR_LIST;
    memory->marginSpot = Vec3d{NO_CACHED_SPOT, NO_CACHED_SPOT, NO_CACHED_SPOT};
    memory->marginGap = 0;
    memory->marginHierarchy = nullptr;
    memory->marginCount = 0;
}

}  // namespace tarnix
