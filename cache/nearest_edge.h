// SPDX-License-Identifier: Apache-2.0
// The nearest-edge query of a thread on a set: the choice of search, with the slot's memory.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "edges/edge_record.h"

namespace tarnix {

/// The nearest-edge distance of `spot`: edge by edge for small sets, through the hierarchy
/// when the set has one, else by the cluster search. `slot` is the calling thread's slot, or
/// NO_THREAD_SLOT; the searches keep what they keep in that slot's query memory.
double nearestEdgeDistance(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot) noexcept;

/// nearestEdgeDistance of each of `count` spots, in order, into `distances`, bit for bit:
/// spots of a thread's coherent run (a bump's samples) share one margin test and one pass
/// over its kept blocks.
void nearestEdgeDistances(ObjectEdgeSet* set, const Vec3d* spots, std::uint32_t count,
                          std::int32_t slot, double* distances) noexcept;

}  // namespace tarnix
