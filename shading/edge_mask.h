// SPDX-License-Identifier: Apache-2.0
// The edge mask of a spot: the nearest edge distance through the falloff, with the cache.
#pragma once

#include <cstdint>

#include "edges/edge_record.h"
#include "host/host_types.h"

namespace tarnix {

struct NodeInstance;

/// The mask of `spot` in `set`; a thread with a slot reads its cache entry first and, with
/// `storeInCache`, keeps the new mask in it.
double computeEdgeMask(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
                       std::int32_t slot, std::int32_t storeInCache) noexcept;

}  // namespace tarnix
