// What the nearest-edge query needs beside a set's edges, and the query itself.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "edges/edge_record.h"

namespace tarnix {

/// Sets with at most this many edges are searched edge by edge, and get no hierarchy.
inline constexpr std::uint32_t BRUTE_FORCE_MAX_EDGES = 100;

/// Builds the clusters of a set whose edges are selected and, for sets above
/// BRUTE_FORCE_MAX_EDGES, the fast query's hierarchy over them. False when memory for the
/// clusters runs out (what was made is left for releaseDistanceField); without memory for the
/// hierarchy the set keeps the cluster search.
bool buildDistanceField(ObjectEdgeSet* set) noexcept;

/// Frees the slots' scratch arrays, the clusters and the hierarchy, and clears their fields.
void releaseDistanceField(ObjectEdgeSet* set) noexcept;

/// The nearest-edge distance of `spot`: edge by edge for small sets, through the hierarchy
/// when the set has one, else by the cluster search. `slot` is the calling thread's slot, or
/// NO_THREAD_SLOT.
double nearestEdgeDistance(ObjectEdgeSet* set, const Vec3d& spot, std::int32_t slot) noexcept;

}  // namespace tarnix
