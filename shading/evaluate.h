// SPDX-License-Identifier: Apache-2.0
// The evaluation of the node's outputs at a spot: the mask, its bump and the blends.
#pragma once

#include <cstdint>

#include "edges/edge_record.h"
#include "host/host_types.h"

namespace tarnix {

struct NodeInstance;

/// 1e-4 as a 32-bit float, widened: the offset of the bump samples.
inline constexpr double BUMP_STEP = static_cast<double>(1e-4f);

void evaluateOutput(void* instance, HostSpot* spot, HostOutput output, HostValue value) noexcept;

void mixScalarChannel(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                      double baseValue, double tarnixValue, HostInput baseInput,
                      HostInput tarnixInput, HostValue value) noexcept;

}  // namespace tarnix
