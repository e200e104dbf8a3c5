// SPDX-License-Identifier: Apache-2.0
// A mesh as the readers of mesh files produce it and the stand-in host keeps it: points and
// polygons in file order, and the file's normals and texture coordinates per polygon corner.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "meshfile/corner_table.h"

namespace meshfile {

struct Mesh {
    Mesh() = default;
    // Points and polygons only, as most meshes made in code are.
    Mesh(std::vector<std::array<float, 3>> filePoints,
         std::vector<std::vector<std::uint32_t>> filePolygons)
        : points(std::move(filePoints)), polygons(filePolygons) {}
    // A template, so that a braced list of polygons takes the overload above.
    template <class Polygons>
    requires std::same_as<Polygons, CornerTable<std::uint32_t>> Mesh(
        std::vector<std::array<float, 3>> filePoints, Polygons filePolygons)
        : points(std::move(filePoints)), polygons(std::move(filePolygons)) {}

    std::vector<std::array<float, 3>> points;  // base positions, in file order
    CornerTable<std::uint32_t> polygons;       // vertex lists: indices into points
    // Per corner, parallel to `polygons` (normals[p][k] belongs to polygons[p][k]); each is
    // empty when the file does not give one for every corner.
    CornerTable<std::array<float, 3>> normals;
    CornerTable<std::array<float, 2>> uvs;  // (u, v), v pointing up the image
    // Per polygon, parallel to `polygons`: its material, an index into the material names of
    // its object (meshfile/mesh_objects.h); empty when the mesh has none.
    std::vector<std::uint32_t> materials;
};

}  // namespace meshfile
