// SPDX-License-Identifier: Apache-2.0
// Figures about a mesh that help choose settings and explain a surprising edge selection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshfile/mesh.h"

namespace meshfile {

struct MeshReport {
    bool empty = true;  // no points: the box is meaningless
    std::array<float, 3> low{}, high{};
    double diagonal = 0.0;              // of the bounding box
    std::size_t zeroAreaPolygons = 0;   // Newell normal of length 0
    std::size_t nonManifoldEdges = 0;   // edges shared by more than two polygons
    std::size_t nonPlanarPolygons = 0;  // a corner farther than the tolerance from the plane
    /// Polygons in which an edge comes twice or more (as 0 1 0 2 has the edge 0-1 twice).
    /// With no such polygon and no non-manifold edge, no edge is used more than twice.
    std::size_t edgeRepeatingPolygons = 0;
    /// Edges of exactly one polygon whose ends lie at different places (as 32-bit positions
    /// compare: a NaN differs from everything).
    std::size_t loneEdges = 0;
    std::size_t fewCornerPolygons = 0;  // of fewer than three corners
};

/// The Newell normal of `polygon`, summed corner by corner in double from the 32-bit
/// positions: twice the polygon's area along its facing.
std::array<double, 3> newellNormal(const Mesh& mesh, std::span<const std::uint32_t> polygon);

/// Whether `polygon` has zero area: its Newell normal is of length 0.
bool hasZeroArea(const Mesh& mesh, std::span<const std::uint32_t> polygon);

/// The figures of `mesh`. A polygon of four or more corners is non-planar when a corner lies
/// farther than `planeTolerance` (in the mesh's units) from the plane through the corners'
/// mean, across their Newell normal; zero-area polygons are not tested. An edge is a pair of
/// distinct points that follow each other around a polygon, counted once per polygon. Large
/// meshes are judged on up to `threads` threads (0: as many as the machine has, at most 16);
/// the figures are the same for any number.
MeshReport reportMesh(const Mesh& mesh, double planeTolerance, std::size_t threads = 0);

/// The diagonal of the box of all the mesh's points, as reportMesh gives it (0 without
/// points): the size a share of the object is measured against.
double boxDiagonal(const Mesh& mesh);

}  // namespace meshfile
