// SPDX-License-Identifier: Apache-2.0
// Contact sheets: pictures laid out in a grid of equal cells on a background, each scaled to
// fit its cell and labelled under it in the bitmap font (cli/files/bitmap_font.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/files/png_read.h"

namespace tarnixcli {

/// Where everything of a sheet lies, in pixels from its top left corner. Every length but
/// the cell's is a whole multiple of `scale`, the labels' pixel size.
struct SheetLayout {
    std::int32_t columns = 0, rows = 0;
    std::int32_t cellWidth = 0, cellHeight = 0;
    std::int32_t scale = 1;
    std::int32_t margin = 0;             // around the grid, and between cells
    std::int32_t labelHeight = 0;        // the strip under each cell that holds its label
    std::int64_t width = 0, height = 0;  // the whole sheet's

    /// The top left corner of cell i (row by row, left to right).
    std::int32_t cellX(std::size_t i) const;
    std::int32_t cellY(std::size_t i) const;
};

/// The layout of `count` cells of cellWidth x cellHeight in `columns` (0: the near-square
/// grid of ceil(sqrt(count)) columns, never more than count), rows as many as they fill.
/// The labels' scale is cellWidth / 200, 1 to 4; the margin is 6 and the label strip 14
/// times it (8 of the glyph and 3 above and below).
SheetLayout layoutSheet(std::size_t count, std::int32_t cellWidth, std::int32_t cellHeight,
                        std::int32_t columns);

/// A picture's place in its cell: scaled by the largest factor that fits it (up or down,
/// its aspect kept, at least a pixel a side) and centred.
struct CellFit {
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // from the cell's corner
};
CellFit fitInCell(std::int32_t width, std::int32_t height, std::int32_t cellWidth,
                  std::int32_t cellHeight);

/// A label as it fits a cell `width` pixels wide at `scale`: as it is, or its end after
/// "..", with every byte outside printable ASCII as '?'.
std::string fittedLabel(const std::string& label, std::int32_t width, std::int32_t scale);

/// A finished sheet: RGB, or RGBA for a background that is not opaque; 8 bits, or 16 when a
/// picture has 16; sRGB-encoded unless every picture is linear data.
struct SheetImage {
    std::int32_t width = 0, height = 0;
    int channels = 3;
    int bits = 8;
    bool srgb = true;
    std::vector<std::uint16_t> samples;  // interleaved, rows top to bottom
};

/// The sheet of the pictures, with their labels (one each) under them. Each picture is
/// taken to linear light with its alpha (premultiplied), scaled to its fit by the mean over
/// each target pixel's footprint (each source pixel weighted by the area it covers: a
/// picture of the cell's size is copied pixel for pixel), laid over the background (linear
/// r, g, b and a coverage) and encoded. Labels are drawn opaque in light grey on a dark
/// background, dark grey on a light one. Pictures and labels must be as many.
SheetImage composeSheet(const std::vector<PngPicture>& pictures,
                        const std::vector<std::string>& labels, const SheetLayout& layout,
                        const std::array<double, 4>& background);

}  // namespace tarnixcli
