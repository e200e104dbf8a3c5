// SPDX-License-Identifier: Apache-2.0
// A mesh with the node's outputs baked at its vertices, as a binary little-endian PLY file.
//
// The vertices are the file's own (cli/bake/vertex_mesh.h: one for each distinct position,
// normal and texture coordinate of its corners). Each has x y z (float, its position), nx ny nz
// (float, its normal), s t (float, its texture coordinate with v up, when the file has them),
// red green blue alpha (uchar) and every output's exact value as float properties named after
// it in lower case behind "tarnix_" (tarnix_alpha; tarnix_color_r, tarnix_color_g,
// tarnix_color_b; tarnix_bump_x, ...), which no reader takes for one of its own. Red, green and
// blue show the first output (a scalar as grey, Bump as 0.5 + 0.5 v), alpha shows the Alpha
// output when it is baked and is 255 otherwise; each is clamp(value, 0, 1) * 255 rounded. The
// faces are the file's polygons in order, their corner counts uchar (uint when a polygon has
// more than 255 corners).
#pragma once

#include <string>
#include <vector>

#include "cli/bake/bake.h"
#include "cli/bake/vertex_mesh.h"

namespace tarnixcli {

/// Writes the file whole (to a temporary file renamed over `path`) or not at all; a
/// CliError naming the file when that fails. `values` are bakeAtPoints' values at the
/// vertices.
void writeVertexColors(const std::string& path, const VertexMesh& mesh,
                       const std::vector<BakeOutput>& outputs, const std::vector<double>& values);

/// Whether `path` holds a whole file as writeVertexColors writes it for this mesh and these
/// outputs, whatever its values: a whole PLY file (cli/files/whole_ply.h) with the header it
/// would write, so with the vertices, faces and properties it would write.
bool holdsVertexColors(const std::string& path, const VertexMesh& mesh,
                       const std::vector<BakeOutput>& outputs);

}  // namespace tarnixcli
