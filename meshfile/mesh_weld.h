// SPDX-License-Identifier: Apache-2.0
// Welding a mesh's points as a host's importer does when a file stores a point per polygon
// corner or splits points by normal or texture coordinate.
//
// Exact: points whose positions are equal become one point. Equal means the same bits in
// each coordinate once -0 is read as +0; a point with a NaN coordinate equals no point.
// Within a distance: each point, in order, joins the first-appearing kept point at a
// Euclidean distance of at most `eps` (computed in double), else is kept itself. Only kept
// points attract others, so the result never chains along a row of close points; the kept
// points are found through a grid of cells of size `eps`.
// Either way the kept points are numbered in the order they first appear in `points` and
// keep the position of that first appearance; polygons keep their corners in order (only
// their indices change), and the per-corner normals and texture coordinates stay as they are.
//
// Hard edges: where the file gives every corner a normal, corners of one position whose
// normals differ can be kept apart, so that the file's hard edges (where a smooth-shaded
// surface breaks) become borders of the mesh. Each point whose corners carry different
// normals is first split into one point per normal (the first normal, in corner order,
// keeps the point; each other one becomes a new point after the file's, in the order it
// first appears), then two points weld only when their normals are equal too: the same
// bits in each coordinate once -0 is read as +0 (a NaN normal equals a NaN of its bits).
#pragma once

#include <cstddef>

#include "meshfile/mesh.h"

namespace meshfile {

enum class WeldMode {
    Auto,    // None for OBJ (its point identity is the file's vertex index), Exact otherwise
    None,    // the file's vertices are the points
    Exact,   // equal positions become one point
    Within,  // positions within WeldOptions::eps become one point
};

struct WeldOptions {
    WeldMode mode = WeldMode::Auto;
    double eps = 0.0;        // Within only: finite and greater than 0
    bool hardEdges = false;  // keep corners of different normals apart
};

struct WeldStats {
    std::size_t filePoints = 0;   // before the weld
    std::size_t points = 0;       // after it
    std::size_t splitPoints = 0;  // points added where a point's corners differ in normal
    bool byNormals = false;       // hard edges were asked for and the mesh has normals
    std::size_t merged() const { return filePoints + splitPoints - points; }
};

/// Welds `mesh` in place by `mode` (Exact or Within; None and Auto leave it as it is), with
/// `hardEdges` by normals too where the mesh has them (then also with None and Auto).
WeldStats weldPoints(Mesh* mesh, WeldMode mode, double eps = 0.0, bool hardEdges = false);

/// Where each point goes: the new index of every point of `points`; `count` receives the
/// number of kept points.
std::vector<std::uint32_t> exactWeldMap(const std::vector<std::array<float, 3>>& points,
                                        std::size_t* count);
std::vector<std::uint32_t> withinWeldMap(const std::vector<std::array<float, 3>>& points,
                                         double eps, std::size_t* count);

}  // namespace meshfile
