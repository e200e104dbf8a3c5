// SPDX-License-Identifier: Apache-2.0
// The objects of a mesh file: where each begins among the file's polygons, its name and its
// polygons' material names, and the objects cut out of the file's one mesh.
//
// A reader reports where an object and where a material begins (a polygon index and a
// name, in file order); an object runs to the next object's start, a material to the next
// material's. Object names are made unique in file order: an empty one becomes "object",
// and a name met again gets "#2", "#3", ... (the first that is not already a name), so the
// first object of a name keeps it. Objects without polygons are left out. Materials of one
// name are one material; polygons before the first material start, or of a start without a
// name, have the material "default".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meshfile/mesh.h"

namespace meshfile {

struct NamedStart {
    std::size_t polygon = 0;  // the first polygon it holds, of the file's polygons
    std::string name;
};

/// Where a reader found the file's objects and materials begin; empty lists: one object,
/// one material, both without a name.
struct FileObjects {
    std::vector<NamedStart> objects;
    std::vector<NamedStart> materials;
};

/// An object's share of the file's polygons.
struct ObjectPart {
    std::string name;
    std::size_t firstPolygon = 0;
    std::size_t polygonCount = 0;
    std::vector<std::string> materials;           // in order of first use
    std::vector<std::uint32_t> polygonMaterials;  // per polygon of the part: into `materials`
};

/// The parts of a file of `polygonCount` polygons; `fallbackName` names the polygons before
/// the first object start (an OBJ file without `o` is one object named after the file).
std::vector<ObjectPart> objectParts(const FileObjects& file, std::size_t polygonCount,
                                    const std::string& fallbackName);

/// The part's polygons of `whole` with the points they use, in the order of their indices,
/// renumbered from 0; the normals and texture coordinates with their polygons, and the
/// part's materials as the mesh's.
Mesh partMesh(const Mesh& whole, const ObjectPart& part);

/// partMesh, for a `whole` whose parts are taken one by one; as the tables are flat, the
/// part's corners are copied too and `whole` keeps them.
Mesh takePart(Mesh* whole, const ObjectPart& part);

/// The file name of `path` without its folders and its last extension.
std::string fileStem(const std::string& path);

/// Whether `name` matches any of the glob `patterns` (fnmatch, no flags).
bool matchesAny(const std::string& name, const std::vector<std::string>& patterns);

}  // namespace meshfile
