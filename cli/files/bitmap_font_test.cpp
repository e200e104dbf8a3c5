// SPDX-License-Identifier: Apache-2.0
// Tests of the bitmap font: every printable character has a glyph of its own, anything else
// draws as '?', and the widths of texts.
#include "cli/files/bitmap_font.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarnixcli {
namespace {

/// The glyph's pixels, row by row, '#' set and '.' clear.
std::string drawn(char c) {
    std::string text;
    for (int y = 0; y < GLYPH_HEIGHT; ++y) {
        for (int x = 0; x < GLYPH_WIDTH; ++x) text += glyphPixel(c, x, y) ? '#' : '.';
        text += '\n';
    }
    return text;
}

TEST(BitmapFont, EveryPrintableCharacterButTheSpaceHasAGlyphOfItsOwn) {
    std::set<std::string> glyphs;
    for (char c = ' '; c <= '~'; ++c) {
        const std::string glyph = drawn(c);
        EXPECT_EQ(glyph.find('#') == std::string::npos, c == ' ') << c;
        glyphs.insert(glyph);
        for (int y = 0; y < GLYPH_HEIGHT; ++y) EXPECT_LT(glyphRows(c)[y], 1 << GLYPH_WIDTH) << c;
    }
    EXPECT_EQ(glyphs.size(), std::size_t('~' - ' ' + 1));
}

TEST(BitmapFont, GlyphsAreDrawnRowByRowFromTheTopLeft) {
    EXPECT_EQ(drawn('A'), ".###.\n#...#\n#...#\n#####\n#...#\n#...#\n#...#\n.....\n");
    EXPECT_EQ(drawn('L'), "#....\n#....\n#....\n#....\n#....\n#....\n#####\n.....\n");
    // A descender reaches the last row.
    EXPECT_EQ(drawn('p'), ".....\n.....\n####.\n#...#\n#...#\n####.\n#....\n#....\n");
    EXPECT_FALSE(glyphPixel('L', -1, 0));
    EXPECT_FALSE(glyphPixel('L', 0, GLYPH_HEIGHT));
    EXPECT_FALSE(glyphPixel('L', GLYPH_WIDTH, 6));
}

TEST(BitmapFont, BytesOutsidePrintableAsciiDrawAsAQuestionMark) {
    for (const char c : {'\0', '\n', '\x1f', '\x7f', '\x80', '\xe9', '\xff'}) {
        EXPECT_EQ(drawn(c), drawn('?')) << int(static_cast<unsigned char>(c));
    }
}

TEST(BitmapFont, ATextIsItsAdvancesLessTheLastGap) {
    EXPECT_EQ(textWidth(""), 0);
    EXPECT_EQ(textWidth("a"), GLYPH_WIDTH);
    EXPECT_EQ(textWidth("out_0001.png"), 12 * GLYPH_ADVANCE - 1);
}

}  // namespace
}  // namespace tarnixcli
