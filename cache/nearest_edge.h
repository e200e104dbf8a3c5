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

}  // namespace tarnix
