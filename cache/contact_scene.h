// SPDX-License-Identifier: Apache-2.0
// Contact edges with the scene's other objects: their meshes through the host's item and
// object services, placed in the built object's coordinates, and the placements recorded.
#pragma once

#include "edges/contact_edges.h"
#include "edges/edge_record.h"
#include "edges/mesh_scan.h"

namespace tarnix {

/// Every crossing of the object's mesh (`scan`, captured) with itself and with the meshes
/// of the scene's other objects at `time`; records in `set` the placements used. Without the
/// item service only the crossings with itself are found. False when memory runs out.
bool findContacts(HostItemId object, double time, const MeshScan* scan, ObjectEdgeSet* set,
                  ContactSegments* segments) noexcept;

/// Whether an item's placement at `time` differs from the one recorded.
bool placementMoved(const ItemPlacement& recorded, double time) noexcept;

}  // namespace tarnix
