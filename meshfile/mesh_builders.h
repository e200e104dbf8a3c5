// SPDX-License-Identifier: Apache-2.0
// Small meshes built in code, for tests and benchmarks.
#pragma once

#include <array>
#include <vector>

#include "meshfile/mesh.h"

namespace meshfile {

/// A prism: the outline (counter-clockwise seen from +z) at z0 and z1, a bottom and a top
/// n-gon and one quad per outline edge, every polygon wound counter-clockwise seen from
/// outside. Points: the bottom outline, then the top outline.
Mesh prismMesh(const std::vector<std::array<float, 2>>& outline, float z0, float z1);

/// An axis-aligned cube from -halfSize to halfSize on every axis (8 points, 6 quads): the
/// prism of the square (-h,-h) (h,-h) (h,h) (-h,h), so its bottom quad is 3 2 1 0.
Mesh cubeMesh(float halfSize = 1.0f);

/// One quad in the z = 0 plane from (0, 0) to (size, size), facing +z: four perimeter
/// edges and nothing else.
Mesh quadMesh(float size = 1.0f);

/// An L-shaped prism (outline (0,0) (2,0) (2,1) (1,1) (1,2) (0,2), z from 0 to 1): hexagon
/// caps, six side quads, one concave (inner) edge along (1, 1, z).
Mesh lShapeMesh();

/// A flat grid of n x n quads in the z = 0 plane over [0, size]^2, facing +z.
Mesh gridMesh(int n, float size = 1.0f);

}  // namespace meshfile
