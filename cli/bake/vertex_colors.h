// A mesh with the node's outputs baked at its points, as a binary little-endian PLY file.
//
// Each vertex has x y z (float, the mesh's points), red green blue alpha (uchar) and every
// output's exact value as float properties named after it in lower case (alpha; color_r,
// color_g, color_b; bump_x, ...). Red, green and blue show the first output (a scalar as grey,
// Bump as 0.5 + 0.5 v), alpha shows the Alpha output when it is baked and is 255 otherwise;
// each is clamp(value, 0, 1) * 255 rounded. The faces are the polygons in file order, their
// corner counts uchar (uint when a polygon has more than 255 corners).
#pragma once

#include <string>
#include <vector>

#include "cli/bake/bake.h"

namespace tarnixcli {

/// Writes the file whole (to a temporary file renamed over `path`) or not at all; a
/// CliError naming the file when that fails. `values` are bakePoints' values.
void writeVertexColors(const std::string& path, const meshfile::Mesh& mesh,
                       const std::vector<BakeOutput>& outputs, const std::vector<double>& values);

/// Whether `path` holds a whole file as writeVertexColors writes it for this mesh and these
/// outputs, whatever its values: a whole PLY file (cli/files/whole_ply.h) with the header it
/// would write, so with the points, faces and properties it would write.
bool holdsVertexColors(const std::string& path, const meshfile::Mesh& mesh,
                       const std::vector<BakeOutput>& outputs);

}  // namespace tarnixcli
