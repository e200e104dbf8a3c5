// The edge mask of a spot and the evaluation of the node's outputs.
#pragma once

#include <cstdint>

#include "edges/edge_set.h"
#include "host/host_types.h"

namespace tarnix {

struct NodeInstance;

/// 1e-4 as a 32-bit float, widened: the offset of the bump samples.
inline constexpr double BUMP_STEP = static_cast<double>(1e-4f);

/// The calling render thread's slot, 0 to MAX_THREAD_SLOTS - 1, or NO_THREAD_SLOT.
std::int32_t threadSlot() noexcept;

double computeEdgeMask(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
                       std::int32_t slot, std::int32_t storeInCache) noexcept;

void evaluateOutput(void* instance, HostSpot* spot, HostOutput output, HostValue value) noexcept;

void mixScalarChannel(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                      double baseValue, double tarnixValue, HostInput baseInput,
                      HostInput tarnixInput, HostValue value) noexcept;

}  // namespace tarnix
