// SPDX-License-Identifier: Apache-2.0
// The life of one edge set: its initial state, and the release of everything it owns.
#pragma once

#include "edges/edge_record.h"

namespace tarnix {

/// Frees everything the set owns (its slots' scratch arrays, clusters and hierarchy, then
/// its arrays) and resets it; null is ignored.
void clearEdgeSet(ObjectEdgeSet* set) noexcept;
/// Sets every field to its empty value: no arrays, no object, empty slot cells.
ObjectEdgeSet* resetEdgeSet(ObjectEdgeSet* set) noexcept;

}  // namespace tarnix
