// SPDX-License-Identifier: Apache-2.0
// Edge selection: the perimeter, outer and inner edges of a captured mesh, into a set.
#pragma once

#include <cstdint>

#include "edges/edge_record.h"
#include "edges/mesh_scan.h"

namespace tarnix {

/// What the selection reads of the node's settings: the three edge switches, the Edge
/// Angle and the contact switch, as the instance holds them (filled by its owner, once per
/// build).
struct EdgeSelectionSettings {
    bool perimeter;    // Perimeter Edges
    bool inner;        // Inner Edges
    bool outer;        // Outer Edges
    double edgeAngle;  // radians
    bool contact;      // Contact Edges: crossings of polygons join the set (contact_edges.h)
    double time;       // the time placements of other objects are read at
};

struct EdgeRef {
    std::uint32_t lowIndex;
    std::uint32_t highIndex;
    std::uint32_t polygonIndex;
};

/// Selects the edges of a captured mesh into `set` by `settings`; false when memory runs out.
bool selectEdges(const EdgeSelectionSettings& settings, ObjectEdgeSet* set,
                 MeshScan* scan) noexcept;
/// Fills every complete polygon's unit normal; answers how many are not finite or are zero.
std::uint32_t computePolygonNormals(MeshScan* scan) noexcept;
void makeEdgeRef(const MeshScan* scan, EdgeRef* refs, std::uint32_t polygonIndex, std::uint32_t a,
                 std::uint32_t b, std::uint32_t refIndex) noexcept;
int compareEdgeRefs(const void* a, const void* b) noexcept;

/// Test hook: whether the selection may keep an edge occurrence in 8 bytes where its
/// indices fit (as it does by default); when not, every occurrence takes 12, as only the
/// largest meshes need. Either way the set is the same.
void allowPackedOccurrences(bool allowed) noexcept;

}  // namespace tarnix
