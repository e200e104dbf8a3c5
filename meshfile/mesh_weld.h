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
    double eps = 0.0;  // Within only: finite and greater than 0
};

struct WeldStats {
    std::size_t filePoints = 0;  // before the weld
    std::size_t points = 0;      // after it
    std::size_t merged() const { return filePoints - points; }
};

/// Welds `mesh` in place by `mode` (Exact or Within; None and Auto leave it as it is).
WeldStats weldPoints(Mesh* mesh, WeldMode mode, double eps = 0.0);

/// Where each point goes: the new index of every point of `points`; `count` receives the
/// number of kept points.
std::vector<std::uint32_t> exactWeldMap(const std::vector<std::array<float, 3>>& points,
                                        std::size_t* count);
std::vector<std::uint32_t> withinWeldMap(const std::vector<std::array<float, 3>>& points,
                                         double eps, std::size_t* count);

}  // namespace meshfile
