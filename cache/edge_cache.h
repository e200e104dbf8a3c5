// SPDX-License-Identifier: Apache-2.0
// The per-object edge cache of a node instance: lock-free lookup, builds at the tail, stale
// marking and release. Every operation takes the head of the instance's list of sets.
#pragma once

#include "edges/edge_record.h"
#include "edges/edge_selection.h"
#include "host/host_services.h"

namespace tarnix {

/// The set for the spot's object in the list at `sets` that still follows the settings, or
/// null. Takes no lock; safe beside a build.
ObjectEdgeSet* findEdgeSet(ObjectEdgeSet* const& sets, const HostSpot* spot) noexcept;
/// The same, or a new set built from the object's mesh with `selection` and appended to the
/// list; null when memory runs out. A build needs the build lock (lockEdgeSetBuilds), so
/// that one instance builds one set at a time.
ObjectEdgeSet* findOrBuildEdgeSet(ObjectEdgeSet*& sets, const EdgeSelectionSettings& selection,
                                  const HostSpot* spot) noexcept;
/// Marks every built set of the list stale: lookups pass over it until it is released.
void markEdgeSetsStale(ObjectEdgeSet* const& sets) noexcept;
/// Marks stale every ready set with contact edges whose recorded placements differ from
/// the items' at `time`.
void markMovedEdgeSetsStale(ObjectEdgeSet* const& sets, double time) noexcept;
/// Unlinks and frees every stale set of the list. Only for a moment when no evaluation of
/// its instance runs and none that began earlier still holds a set: the render loop's new
/// time and render cleanup (see newTime and renderCleanup).
void releaseStaleEdgeSets(ObjectEdgeSet*& sets) noexcept;
/// Frees the whole list and empties it; no thread may use a set of it any more.
void releaseEdgeSets(ObjectEdgeSet*& sets) noexcept;

}  // namespace tarnix
