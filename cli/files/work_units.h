// SPDX-License-Identifier: Apache-2.0
// Frames and UDIM tiles as the command line names them: lists of them, the chunks of a list
// that the tasks of a job array take, and the output file of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnixcli {

/// Frames or tiles, sorted and each once.
using UnitList = std::vector<std::int32_t>;

/// The largest frame number a list takes.
inline constexpr std::int32_t MAX_FRAME = 999999;
/// UDIM tiles: 1001 + u + 10 v with u in 0..9.
inline constexpr std::int32_t FIRST_TILE = 1001;
inline constexpr std::int32_t LAST_TILE = 9999;
/// The parts of an output path that name a tile, each replaced by the tile's name:
/// `<UDIM>`, `<udim>` and `%(UDIM)d` by its number (1001), `<UVTILE>` by its column and row
/// counted from 1 (`u1_v1`; 1002 is `u2_v1`, 1011 is `u1_v2`).
struct TileToken {
    const char* text;
    bool columnAndRow;  // u<column + 1>_v<row + 1>, not the number
};
inline constexpr TileToken TILE_TOKENS[] = {
    {"<UDIM>", false}, {"<udim>", false}, {"%(UDIM)d", false}, {"<UVTILE>", true}};
/// The tokens as messages list them.
inline constexpr char TILE_TOKEN_LIST[] = "<UDIM>, <udim>, %(UDIM)d or <UVTILE>";

/// A frame list: comma-separated items, each a frame `N`, a range `A-B` or every S-th frame
/// of a range `A-B:S` (A, A+S, ... up to B), frames 0 to MAX_FRAME. Items may overlap: the
/// list is the set of frames they name, in order. A CliError (`bad --frames '...': ...`)
/// for an empty list or item, a reversed range, a step below 1 or anything else.
UnitList parseFrameList(const std::string& text);

/// A tile list, written as a frame list (`1001,1003-1005`), of tiles FIRST_TILE to
/// LAST_TILE; a CliError `bad --tiles '...': ...`.
UnitList parseTileList(const std::string& text);

/// The tile's column u (0..9) and row v.
std::int32_t tileColumn(std::int32_t tile);
std::int32_t tileRow(std::int32_t tile);

/// The list in groups of `size` (at least 1) consecutive units, the last one shorter.
std::vector<UnitList> chunkUnits(const UnitList& units, std::size_t size);

/// The list as a list argument that parses back to it: runs of three or more evenly spaced
/// units as `A-B` or `A-B:S`, a pair of neighbours as `A-B`, others alone (`1-3,7,9-21:4`).
std::string formatUnitList(const UnitList& units);

/// The file of a frame: a printf-style %d or %0Nd in the path takes the frame number;
/// otherwise _NNNN goes before the extension.
std::string framePath(const std::string& path, std::int32_t frame);

/// Whether the path has a tile token: one file per tile.
bool hasTileToken(const std::string& path);

/// The file of a UDIM tile: every tile token in the path replaced by the tile's name.
std::string tilePath(const std::string& path, std::int32_t tile);

/// The parts of a bake's output path that name a texture set: `<OBJECT>` by the object's
/// name, `<MATERIAL>` by the material's (one set per object or per material, or per pair
/// when both are there).
inline constexpr char OBJECT_TOKEN[] = "<OBJECT>";
inline constexpr char MATERIAL_TOKEN[] = "<MATERIAL>";

/// Whether the path has the token.
bool hasToken(const std::string& path, const std::string& token);

/// The path with each `<OBJECT>` and `<MATERIAL>` replaced by the name, each '/' and NUL
/// byte in a name made '_' so that a name is never a folder.
std::string setPath(const std::string& path, const std::string& object,
                    const std::string& material);

}  // namespace tarnixcli
