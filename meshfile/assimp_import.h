// SPDX-License-Identifier: Apache-2.0
// Meshes of PLY, STL, OFF, glTF 2, FBX, Collada and 3DS files, read through assimp with
// only the importer of the file's format enabled and no post-processing that moves a
// position (only the structure check runs).
//
// The scene becomes one mesh: every node, depth first from the root in file order, adds
// each of its meshes with the node's transform applied (parent times child, as the file
// nests them), so a mesh placed by several nodes is added once per node. Meshes no node
// places are left out. Points are each mesh's vertices in order, unwelded; polygons its
// faces of three or more corners, in order. Point and line primitives (faces of one or two
// corners) carry no surface and are left out, counted in ImportStats. Normals (turned by the
// inverse transpose of the transform and made unit length again) and the first set of
// texture coordinates are kept per corner when every mesh has them. A transform that
// mirrors (its 3x3 part of negative determinant) would turn what it places inside out; each
// polygon it places is reversed from its first corner ([a b c d] becomes [a d c b], its
// normals and texture coordinates with their corners), so that it faces as in the file.
// Each node that places meshes begins an object named by the node, and each placed mesh a
// material named by the mesh's material (meshfile/mesh_objects.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "meshfile/mesh.h"
#include "meshfile/mesh_objects.h"

namespace meshfile {

enum class ImportFormat { Ply, Stl, Off, Gltf, Fbx, Collada, ThreeDs };

struct ImportLimits {
    std::uint64_t fileBytes = std::uint64_t(1) << 31;  // the file and each file it refers to
    std::size_t points = 100'000'000;                  // before the weld
    std::size_t polygons = 100'000'000;
    std::size_t polygonSize = std::size_t(1) << 20;  // corners of one polygon
};

struct ImportStats {
    std::size_t skippedPrimitives = 0;  // point and line primitives left out
    // Where each node's polygons begin (named by the node) and each placed mesh's (named by
    // its material).
    FileObjects objects;
};

/// Reads `path` as `format`. False with `error` set to one line naming the file when the
/// importer cannot read it, a limit is passed (ours, or the 32,767 corners a polygon that
/// assimp's structure check allows), the importer reports having read past a fault in the
/// geometry (a face index out of range, which it drops, moves or leaves out with its
/// geometry) or a position is not finite; `mesh` is then left as it
/// was.
bool importMeshFile(const std::string& path, ImportFormat format, const ImportLimits& limits,
                    Mesh* mesh, ImportStats* stats, std::string* error);

/// `text` with each line break and tab made a space, runs of spaces made one and the ends
/// trimmed, cut to `most` characters: a message from a file laid out on one line. Other
/// bytes (control bytes, bytes above 0x7e) are kept as they are: the command escapes them
/// where it prints the line.
std::string oneLine(const std::string& text, std::size_t most = 300);

}  // namespace meshfile
