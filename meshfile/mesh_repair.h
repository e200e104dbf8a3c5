// SPDX-License-Identifier: Apache-2.0
// Repair on read: what exporters leave in meshes that a host's modelling tools would not keep.
//
// Two repairs, in this order, on a welded mesh:
// - Polygons of zero area go: those whose Newell normal (in double, from the 32-bit
//   positions) is exactly zero, as `info` counts them. Slivers of three collinear points and
//   polygons whose corners fell onto one point in the weld carry no surface, but their edges
//   turn the flat faces beside them into folds.
// - T-junctions close: where an edge used by one polygon only has points of other such edges
//   lying on it (within `tolerance`), those points are inserted into that polygon's edge, in
//   order along it, so that the polygons on either side share the pieces and the edge is no
//   longer a border. A point lies on an edge when it is farther than `tolerance` from both
//   ends, its projection falls between them, and it is within `tolerance` of the line.
//   Inserted corners take the normal and texture coordinates interpolated along the edge
//   (normals made unit length again).
//   The border edges come from the edge table (meshfile/polygon_edges.h); a mesh too large
//   for it (2^31 polygons or more) keeps its T-junctions. The points near an edge are found
//   in a grid of cells about as large as a border edge is long (or, for an edge whose box
//   covers many cells, along the axis of fewest points in its range), so that a mesh of
//   many border edges (a file of unwelded triangles) costs little more than one of few.
// A mesh with neither is left exactly as it was, so its edges and every value stay the same.
#pragma once

#include <cstddef>

#include "meshfile/mesh.h"

namespace meshfile {

/// The default tolerance of the T-junction repair, as a share of the bounding box's diagonal.
inline constexpr double REPAIR_TOLERANCE_SHARE = 1e-6;

struct RepairStats {
    std::size_t droppedPolygons = 0;  // of zero area
    std::size_t insertedPoints = 0;   // corners added to polygon edges
    std::size_t repairedEdges = 0;    // polygon edges that took inserted corners
    bool changed() const { return droppedPolygons != 0 || insertedPoints != 0; }
};

/// Repairs `mesh` in place. `tolerance` is in the mesh's units (0 or less: no T-junction is
/// closed; zero-area polygons still go).
RepairStats repairMesh(Mesh* mesh, double tolerance);

/// The tolerance for `mesh`: `share` of its bounding box's diagonal.
double repairTolerance(const Mesh& mesh, double share = REPAIR_TOLERANCE_SHARE);

}  // namespace meshfile
