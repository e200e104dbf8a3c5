// SPDX-License-Identifier: Apache-2.0
// The search structures of an edge set: its clusters and, above the edge-by-edge size, the
// fast query's hierarchy over them; their building and their release.
#pragma once

#include <cstdint>

#include "edges/edge_record.h"

namespace tarnix {

/// Sets with at most this many edges are searched edge by edge, and get no hierarchy.
inline constexpr std::uint32_t BRUTE_FORCE_MAX_EDGES = 100;

/// Builds the clusters of a set whose edges are selected and, for sets above
/// BRUTE_FORCE_MAX_EDGES, the fast query's hierarchy over them. False when memory for the
/// clusters runs out (what was made is left for releaseClustersAndHierarchy); without memory
/// for the hierarchy the set keeps the cluster search.
bool buildClustersAndHierarchy(ObjectEdgeSet* set) noexcept;

/// Frees the clusters and the hierarchy, and clears their fields.
void releaseClustersAndHierarchy(ObjectEdgeSet* set) noexcept;

}  // namespace tarnix
