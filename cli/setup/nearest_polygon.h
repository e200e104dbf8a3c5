// SPDX-License-Identifier: Apache-2.0
// The polygon of a mesh nearest to a point: which surface a point that a command is given
// lies on, where the node instance of a spot is chosen by its polygon.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "meshfile/mesh.h"

namespace tarnixcli {

/// For each point, the index of the polygon nearest to it: the least distance, in double
/// precision, from the point to the polygon's fan triangles (0, k, k + 1); the first polygon
/// in order among equally near ones (a point on an edge two polygons share takes the first).
/// Every point takes polygon 0 when the mesh has no polygon with three corners. Looks at
/// every polygon for every point.
std::vector<std::uint32_t> nearestPolygons(const meshfile::Mesh& mesh,
                                           const std::vector<std::array<double, 3>>& points);

}  // namespace tarnixcli
