// SPDX-License-Identifier: Apache-2.0
// A mesh as formats of vertices hold it (glTF, PLY): one vertex for each distinct position,
// normal and texture coordinate of the file's polygon corners, with a tangent frame.
//
// Vertices. Corner k of polygon p takes the position of its point in the file (the mesh read
// without the weld), the normal the render shades that corner with (cornerNormals of the
// object's mesh, the welded one, whose polygons and corners are the file's), as floats, and
// the file's texture coordinate when every corner of every polygon has one. Corners whose
// position, normal and texture coordinate are equal bit for bit share a vertex; vertices are
// numbered in the order their first corner comes, polygon by polygon.
//
// Tangents (with texture coordinates only). Each fan triangle (0, k, k + 1) of a polygon, with
// e1 = P1 - P0, e2 = P2 - P0, (du1, dv1) and (du2, dv2) the same differences of (u, v) (v up
// the image) and r = du1 dv2 - du2 dv1, adds to each of its three vertices
//
//   dP/du = (dv2 e1 - dv1 e2) / r    and    dP/dv = (du1 e2 - du2 e1) / r
//
// in double precision, triangle by triangle in order; a triangle whose r is zero or not finite,
// or whose dP/du or dP/dv is not finite, adds nothing. A vertex's tangent is its sum s of
// dP/du made perpendicular to its unit normal n: t = normalize(s - (s.n) n), or axisTangent(n)
// when that is zero. Its handedness w is +1 when cross(n, t) points along its sum of dP/dv (a
// dot product of 0 or more) and -1 otherwise, so that the bitangent w cross(n, t), as glTF
// defines it, points up the texture.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cli/render/camera.h"  // Vec3
#include "meshfile/mesh.h"

namespace tarnixcli {

struct VertexTriangle {
    std::uint32_t polygon;
    std::array<std::uint32_t, 3> vertices;  // corners 0, k, k + 1 of the polygon
};

struct VertexMesh {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> uvs;          // (u, v), v up; empty without them
    std::vector<std::array<float, 4>> tangents;     // x, y, z, w; empty without texture coordinates
    meshfile::CornerTable<std::uint32_t> polygons;  // the file's, corners as vertex indices
    std::vector<VertexTriangle> triangles;  // the polygons' fans in order, as uvTriangles gives
};

/// The unit vector perpendicular to the unit vector n that is nearest the axis along which n
/// is least (the first of x, y, z on a tie): a tangent where the texture gives none.
Vec3 axisTangent(const Vec3& n);

/// The vertices of `file` (the mesh as the file has it) with the normals of `object` (the same
/// file welded, as the node sees it); `smoothAngle` as cornerNormals takes it. A CliError
/// when the two do not have the same polygons.
VertexMesh vertexMesh(const meshfile::Mesh& file, const meshfile::Mesh& object, double smoothAngle);

}  // namespace tarnixcli
