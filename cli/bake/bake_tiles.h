// SPDX-License-Identifier: Apache-2.0
// The tiles a bake writes, from its texture coordinates as placed, and the refusal of a layout
// that its output cannot hold, naming the mesh file, the polygon and the corner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/bake/uv_raster.h"

namespace tarnixcli {

/// Where the bake's tiles go.
struct TileTarget {
    std::string meshPath;    // named in the refusals
    std::string outputPath;  // with a tile token, one file per tile
    bool wrapped = false;    // the polygons were moved into 0..1 (--wrap)
};

/// Every tile the triangles reach, ascending, when the output has a tile token; tile 1001
/// alone when it has none, or when the polygons were wrapped (the parts of them past its
/// borders are left out). A CliError when a corner is not a finite number, or, unwrapped,
/// lies outside U 0 to 1, V 0 to 1 without a tile token or outside the UDIM tiles with one:
/// it names the mesh file, the first such polygon (1-based, file order) and the corner's U
/// and V, and what would place it (--wrap, <UDIM>).
std::vector<std::int32_t> tilesToBake(const std::vector<UvTriangle>& triangles,
                                      const TileTarget& target);

/// The polygons with a corner outside U 0 to 1, V 0 to 1.
std::size_t polygonsPastFirstTile(const std::vector<UvTriangle>& triangles);

/// Tile numbers as a message lists them: `1001, 1002`.
std::string tileNames(const std::vector<std::int32_t>& tiles);

}  // namespace tarnixcli
