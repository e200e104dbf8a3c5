// SPDX-License-Identifier: Apache-2.0
// A small bitmap font for the labels tarnix draws into images: printable ASCII, each
// character a glyph of 5x8 pixels (capitals and digits 7 high, descenders in the 8th row).
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnixcli {

inline constexpr int GLYPH_WIDTH = 5;
inline constexpr int GLYPH_HEIGHT = 8;
/// From one character's left to the next one's: a pixel's gap between glyphs.
inline constexpr int GLYPH_ADVANCE = 6;

/// The glyph's rows, top to bottom, bit 4 of each the leftmost pixel. A byte outside
/// printable ASCII (32 to 126) has the glyph of '?'.
const std::uint8_t* glyphRows(char c);

/// Whether pixel (x, y) of the glyph, x from the left and y from the top, is set; false
/// outside it.
bool glyphPixel(char c, int x, int y);

/// The width in pixels of the text in one line: its characters' advances but the last's
/// gap; 0 for none.
int textWidth(std::string_view text);

}  // namespace tarnixcli
