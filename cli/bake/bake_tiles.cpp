// SPDX-License-Identifier: Apache-2.0
// The tiles a bake writes, and the refusals of texture coordinates it cannot place.
#include "cli/bake/bake_tiles.h"

#include <cmath>
#include <cstdio>

#include "cli/files/cli_error.h"
#include "cli/files/work_units.h"

namespace tarnixcli {

namespace {

/// A corner of a polygon's fan triangles.
struct Corner {
    std::uint32_t polygon = 0;
    // Points into the triangle list that was searched, so a Corner must not outlive that list.
    const std::array<double, 2>* uv = nullptr;  // null: none found
};

// Both borders belong to the range, so a corner at U 1.0 still fits 0..1. NaN fails the
// comparisons and counts as outside.
bool isWithin(const std::array<double, 2>& uv, double maxU, double maxV) {
    return uv[0] >= 0.0 && uv[0] <= maxU && uv[1] >= 0.0 && uv[1] <= maxV;
}

/// The first corner in file order outside [0, maxU] x [0, maxV].
Corner firstCornerOutside(const std::vector<UvTriangle>& triangles, double maxU, double maxV) {
    for (const UvTriangle& t : triangles) {
        for (const std::array<double, 2>& uv : t.uv) {
            if (!isWithin(uv, maxU, maxV)) return {t.polygon, &uv};
        }
    }
    return {};
}

std::string coordinate(double value) {
    // At seven significant digits the sign, point and exponent still fit well inside 32
    // characters; 1.25 prints as 1.25.
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

std::string outsideMessage(const std::vector<UvTriangle>& triangles, const TileTarget& target,
                           bool tiled, const Corner& corner) {
    // corner.uv must not be null here. Polygons are counted from 0 in the code and from 1 in
    // messages.
    std::string text = target.meshPath + ": polygon " + std::to_string(corner.polygon + 1) +
                       " has a corner at U " + coordinate((*corner.uv)[0]) + ", V " +
                       coordinate((*corner.uv)[1]) + ", outside ";
    const std::string udim =
        "U 0 to " + std::to_string(TILE_COLUMNS) + ", V 0 to " + std::to_string(MAX_TILE_ROWS);
    const std::string wrap = "bake --wrap to move each polygon by whole tiles into 0..1";
    if (tiled) return text + "the UDIM tiles (" + udim + "): " + wrap;
    text += "0..1";
    // The tile names are added when the whole layout fits the UDIM range. A corner at U -0.5, for
    // instance, lies in no tile that could be named.
    if (firstCornerOutside(triangles, TILE_COLUMNS, MAX_TILE_ROWS).uv == nullptr) {
        text += " (tiles " + tileNames(tilesOf(triangles)) + ")";
    }
    return text + ": " + wrap + ", or put <UDIM> in -o to write one file per tile (" + udim + ")";
}

}  // namespace

std::vector<std::int32_t> tilesToBake(const std::vector<UvTriangle>& triangles,
                                      const TileTarget& target) {
    // This runs before the wrapped case returns, so --wrap does not let NaN or infinity through.
    // It also gives such corners their own message instead of the one for corners outside the
    // tiles.
    for (const UvTriangle& t : triangles) {
        for (const std::array<double, 2>& uv : t.uv) {
            if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) {
                throw CliError(target.meshPath + ": polygon " + std::to_string(t.polygon + 1) +
                               " has texture coordinates that are not finite numbers");
            }
        }
    }
    if (target.wrapped) return {FIRST_TILE};
    const bool tiled = hasTileToken(target.outputPath);
    // The output path decides the limit: a corner at U 1.5 is accepted with a tile token and
    // refused without one.
    const Corner outside = tiled ? firstCornerOutside(triangles, TILE_COLUMNS, MAX_TILE_ROWS)
                                 : firstCornerOutside(triangles, 1.0, 1.0);
    if (outside.uv != nullptr) throw CliError(outsideMessage(triangles, target, tiled, outside));
    return tiled ? tilesOf(triangles) : std::vector<std::int32_t>{FIRST_TILE};
}

std::size_t polygonsPastFirstTile(const std::vector<UvTriangle>& triangles) {
    std::size_t count = 0;
    std::int64_t counted = -1;  // the polygon counted last
    for (const UvTriangle& t : triangles) {
        // A quad gives two fan triangles, and both may reach past the border, yet it counts once.
        // This relies on the triangles of a polygon following one another in the list. The start
        // value -1 equals no polygon number, as those are unsigned.
        if (std::int64_t(t.polygon) == counted) continue;
        for (const std::array<double, 2>& uv : t.uv) {
            if (!isWithin(uv, 1.0, 1.0)) {
                ++count;
                counted = t.polygon;
                break;
            }
        }
    }
    return count;
}

std::string tileNames(const std::vector<std::int32_t>& tiles) {
    std::string names;
    for (std::int32_t tile : tiles) names += (names.empty() ? "" : ", ") + std::to_string(tile);
    return names;
}

}  // namespace tarnixcli
