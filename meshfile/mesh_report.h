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
};

/// The Newell normal of `polygon`, summed corner by corner in double from the 32-bit
/// positions: twice the polygon's area along its facing.
std::array<double, 3> newellNormal(const Mesh& mesh, std::span<const std::uint32_t> polygon);

/// Whether `polygon` has zero area: its Newell normal is of length 0.
bool hasZeroArea(const Mesh& mesh, std::span<const std::uint32_t> polygon);

/// The figures of `mesh`. A polygon of four or more corners is non-planar when a corner lies
/// farther than `planeTolerance` (in the mesh's units) from the plane through the corners'
/// mean, across their Newell normal; zero-area polygons are not tested. An edge is a pair of
/// distinct points that follow each other around a polygon, counted once per polygon.
MeshReport reportMesh(const Mesh& mesh, double planeTolerance);

/// The diagonal of the box of all the mesh's points, as reportMesh gives it (0 without
/// points): the size a share of the object is measured against.
double boxDiagonal(const Mesh& mesh);

}  // namespace meshfile
