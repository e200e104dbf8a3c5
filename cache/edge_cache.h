// The per-object edge cache of a node instance: lock-free lookup, builds at the tail.
#pragma once

#include "edges/edge_record.h"
#include "host/host_services.h"

namespace tarnix {

struct NodeInstance;

/// The instance's set for the spot's object that still follows the settings, or null. Takes
/// no lock; safe beside a build.
ObjectEdgeSet* findEdgeSet(NodeInstance* instance, const HostSpot* spot) noexcept;
/// The same, or a new set built from the object's mesh and appended to the list; null when
/// memory runs out. A build needs the build lock (lockEdgeSetBuilds), so that one instance
/// builds one set at a time.
ObjectEdgeSet* findOrBuildEdgeSet(NodeInstance* instance, const HostSpot* spot) noexcept;
/// Marks every built set stale: lookups pass over it until it is released.
void markEdgeSetsStale(NodeInstance* instance) noexcept;
/// Unlinks and frees every stale set of the instance. Only for a moment when no evaluation
/// of the instance runs and none that began earlier still holds a set: the render loop's
/// new time and render cleanup (see newTime and renderCleanup).
void releaseStaleEdgeSets(NodeInstance* instance) noexcept;
/// Frees the instance's whole list; no thread may use a set of it any more.
void releaseEdgeSets(NodeInstance* instance) noexcept;

}  // namespace tarnix
