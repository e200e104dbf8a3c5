// SPDX-License-Identifier: Apache-2.0
// Our own reader of the common binary PLY layout, in this process and on several threads,
// for the large scanned and generated meshes that are mostly kept in it.
//
// It reads only little-endian binary files of a vertex element (32-bit float x, y, z, and
// optionally nx, ny, nz and a texture coordinate pair s, t or u, v, in any order) followed
// by a face element of one list property vertex_indices (or vertex_index) of an 8-bit count
// and 32-bit indices, every face of 3 or more corners within the vertices, every coordinate
// finite, and nothing after the faces. Such a file gives exactly the mesh the PLY importer
// of the library gives (points in file order, the faces as polygons in file order, the
// normals and texture coordinates per corner from their points); every other file is left
// to that importer.
#pragma once

#include <string_view>

#include "meshfile/assimp_import.h"
#include "meshfile/mesh.h"

namespace meshfile {

/// Reads the whole PLY file `data` (checked already by checkPlyHeader and checkPlyData)
/// when it is of the layout above and within `limits`; false, with `mesh` left as it was,
/// when it is not.
bool readPlainPly(std::string_view data, const ImportLimits& limits, Mesh* mesh);

}  // namespace meshfile
