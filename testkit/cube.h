// SPDX-License-Identifier: Apache-2.0
// The cube of side 2 about the origin, six outward quads: 8 points, 12 outer edges. The turn
// from z up to y up that some importers make maps it onto itself.
#pragma once

#include "meshfile/mesh.h"

namespace tarnix::testing {

/// The cube as OBJ text.
inline constexpr char CUBE_OBJ[] =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
    "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

/// The cube as a mesh, its points and quads corner for corner as CUBE_OBJ writes them. The
/// points are those of meshfile::cubeMesh(), but its bottom quad starts at point 3 (the prism's
/// outline reversed), this one's at point 0 (1 4 3 2 in the file).
inline meshfile::Mesh cubeObjMesh() {
    return meshfile::Mesh(
        {{-1, -1, -1},
         {1, -1, -1},
         {1, 1, -1},
         {-1, 1, -1},
         {-1, -1, 1},
         {1, -1, 1},
         {1, 1, 1},
         {-1, 1, 1}},
        {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

}  // namespace tarnix::testing
