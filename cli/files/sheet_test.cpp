// SPDX-License-Identifier: Apache-2.0
// Tests of the contact sheet: the grid's layout, a picture's fit and scaling, the labels, and
// the sheet's pixels from pictures of known colours.
#include "cli/files/sheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/files/bitmap_font.h"
#include "cli/files/srgb.h"

namespace tarnixcli {
namespace {

/// A picture of one colour: every pixel the same samples.
PngPicture solid(std::int32_t width, std::int32_t height, std::vector<std::uint16_t> pixel,
                 int bits = 8, bool srgb = true) {
    // One pixel's samples are repeated for the whole picture, and their number gives the channel
    // count: {0} makes a grey picture, {255, 0, 0, 128} an RGBA one.
    PngPicture p;
    p.width = width;
    p.height = height;
    p.channels = static_cast<int>(pixel.size());
    p.bits = bits;
    p.srgb = srgb;
    for (std::int32_t i = 0; i < width * height; ++i) {
        p.samples.insert(p.samples.end(), pixel.begin(), pixel.end());
    }
    return p;
}

// The samples are interleaved by row, so pixel (x, y) starts at (y * width + x) * channels and
// takes as many samples as the sheet has channels. The point must lie inside the sheet, as nothing
// is checked here.
std::vector<std::uint16_t> pixelAt(const SheetImage& sheet, std::int64_t x, std::int64_t y) {
    const auto at = static_cast<std::size_t>((y * sheet.width + x) * sheet.channels);
    return {sheet.samples.begin() + at, sheet.samples.begin() + at + sheet.channels};
}

// Linear values, not codes: 0.05 encodes to 63 of 255. The coverage of 1 is what makes the sheet
// RGB rather than RGBA.
constexpr std::array<double, 4> OPAQUE_GREY{0.05, 0.05, 0.05, 1.0};

// The code expected in an sRGB sheet for a linear grey, rounded to the nearest: 0.5 becomes
// 0.7354, times 255 is 187.5 and a little, so 188.
std::vector<std::uint16_t> encodedGrey(double linear, double top = 255.0) {
    const auto code = static_cast<std::uint16_t>(std::lround(srgbFromLinear(linear) * top));
    return {code, code, code};
}

// With 0 columns the grid takes ceil(sqrt(count)): 5 cells get 3 columns and so 2 rows. Columns
// given are kept unless they exceed the count, as in 3 cells asked into 8 columns, which make one
// row of 3.
TEST(Sheet, CellsFillANearSquareGridOrTheColumnsGivenRowByRow) {
    const struct {
        std::size_t count;
        std::int32_t columns;
        std::int32_t across, down;
    } cases[] = {{1, 0, 1, 1}, {2, 0, 2, 1},  {3, 0, 2, 2}, {4, 0, 2, 2}, {5, 0, 3, 2},
                 {9, 0, 3, 3}, {10, 0, 4, 3}, {4, 1, 1, 4}, {4, 3, 3, 2}, {3, 8, 3, 1}};
    for (const auto& c : cases) {
        // 100 / 200 is 0 in whole numbers and is raised to 1, so these cases all have the smallest
        // margin and label strip.
        const SheetLayout layout = layoutSheet(c.count, 100, 50, c.columns);
        EXPECT_EQ(layout.columns, c.across) << c.count << " in " << c.columns;
        EXPECT_EQ(layout.rows, c.down) << c.count << " in " << c.columns;
        EXPECT_EQ(layout.scale, 1);
        EXPECT_EQ(layout.margin, 6);
        EXPECT_EQ(layout.labelHeight, 14);
        // One margin leads, then each column brings its cell and the margin after it: 100 + 6.
        EXPECT_EQ(layout.width, 6 + c.across * 106);
        EXPECT_EQ(layout.height, 6 + c.down * (50 + 14 + 6));
        // The last cell shows the order of filling. For 5 cells in 3 columns it is cell 4, in
        // column 1 of row 1, at x = 6 + 106 = 112 and y = 6 + 70 = 76.
        const std::size_t last = c.count - 1;
        EXPECT_EQ(layout.cellX(last), 6 + std::int32_t(last % c.across) * 106);
        EXPECT_EQ(layout.cellY(last), 6 + std::int32_t(last / c.across) * 70);
    }
    // The labels grow with the cell, up to four times.
    for (const auto& [width, scale] :
         {std::pair{199, 1}, {400, 2}, {799, 3}, {800, 4}, {4000, 4}}) {
        // The widths sit at the steps of width / 200: 199 gives 0, raised to 1; 799 still gives 3;
        // 4000 would give 20 and is held at 4.
        const SheetLayout layout = layoutSheet(2, width, 10, 0);
        EXPECT_EQ(layout.scale, scale) << width;
        EXPECT_EQ(layout.margin, 6 * scale) << width;
        EXPECT_EQ(layout.labelHeight, 14 * scale) << width;
    }
}

TEST(Sheet, APictureIsScaledToFitItsCellKeepingItsAspectAndCentred) {
    const struct {
        std::int32_t width, height, cellWidth, cellHeight;
        CellFit fit;
    } cases[] = {
        {480, 320, 480, 320, {0, 0, 480, 320}},
        {480, 320, 240, 160, {0, 0, 240, 160}},
        {480, 320, 240, 240, {0, 40, 240, 160}},
        {100, 400, 200, 200, {75, 0, 50, 200}},
        {1, 1, 3, 3, {0, 0, 3, 3}},
        {1000, 1, 10, 10, {0, 4, 10, 1}},
        {7, 5, 7, 5, {0, 0, 7, 5}},
    };
    // The smaller of the two side ratios decides. 480x320 in 240x240 is halved to 240x160, and the
    // 80 spare rows leave 40 above. 1000x1 in 10x10 would be a hundredth of a pixel high, so it is
    // raised to 1, and the 9 spare rows put 4 above, rounded down.
    for (const auto& c : cases) {
        const CellFit fit = fitInCell(c.width, c.height, c.cellWidth, c.cellHeight);
        EXPECT_EQ(fit.x, c.fit.x) << c.width << "x" << c.height;
        EXPECT_EQ(fit.y, c.fit.y) << c.width << "x" << c.height;
        EXPECT_EQ(fit.width, c.fit.width) << c.width << "x" << c.height;
        EXPECT_EQ(fit.height, c.fit.height) << c.width << "x" << c.height;
    }
}

TEST(Sheet, ALabelTooLongForItsCellKeepsItsEnd) {
    const struct {
        std::string label;
        std::int32_t width, scale;
        std::string fitted;
    } cases[] = {
        {"out_0001.png", 71, 1, "out_0001.png"},  // 12 glyphs: 71 pixels
        {"out_0001.png", 70, 1, ".._0001.png"},   // 11 fit
        {"out_0001.png", 142, 2, "out_0001.png"},
        {"out_0001.png", 141, 2, ".._0001.png"},
        {"abc", 11, 1, "bc"},
        {"abc", 4, 1, ""},
        {"caf\xc3\xa9\n", 100, 1, "caf???"},
    };
    // At scale 1, n glyphs take 6n - 1 pixels, as no gap follows the last one. In 70 pixels 11
    // glyphs fit: two dots and the last nine characters. In 11 pixels only two fit, which go to
    // the label's end without dots, and 4 pixels hold none. The two bytes of the accented letter
    // and the newline each become a '?'.
    for (const auto& c : cases) {
        EXPECT_EQ(fittedLabel(c.label, c.width, c.scale), c.fitted) << c.label << " " << c.width;
    }
}

// Five pictures make a 3x2 grid with its last place empty, so the scan also checks that an unused
// cell shows plain background. A cell 9 pixels wide has room for one glyph at scale 1.
TEST(Sheet, CellsOfTheirOwnSizeAreCopiedPixelForPixelOnTheBackground) {
    const std::vector<std::vector<std::uint16_t>> colors = {
        {255, 0, 0}, {0, 200, 30}, {12, 34, 250}, {128, 128, 128}, {255, 255, 255}};
    std::vector<PngPicture> pictures;
    std::vector<std::string> labels;
    for (const auto& c : colors) {
        pictures.push_back(solid(9, 5, c));
        labels.push_back("x");
    }
    const SheetLayout layout = layoutSheet(pictures.size(), 9, 5, 0);
    const SheetImage sheet = composeSheet(pictures, labels, layout, OPAQUE_GREY);
    ASSERT_EQ(sheet.width, layout.width);
    ASSERT_EQ(sheet.height, layout.height);
    EXPECT_EQ(sheet.channels, 3);
    EXPECT_EQ(sheet.bits, 8);
    EXPECT_TRUE(sheet.srgb);
    const std::vector<std::uint16_t> background = encodedGrey(0.05);
    // Label pixels are counted for each strip rather than compared by place, so the test does not
    // depend on where in the strip the glyph stands.
    std::vector<int> inkInStrip(colors.size(), 0);
    for (std::int64_t y = 0; y < sheet.height; ++y) {
        for (std::int64_t x = 0; x < sheet.width; ++x) {
            const std::vector<std::uint16_t> pixel = pixelAt(sheet, x, y);
            // At most one cell or strip holds a given pixel, since the margins keep them apart; -1
            // in both means margin or empty place.
            int cell = -1, strip = -1;
            for (std::size_t i = 0; i < colors.size(); ++i) {
                const std::int64_t cx = x - layout.cellX(i), cy = y - layout.cellY(i);
                if (cx >= 0 && cx < 9 && cy >= 0 && cy < 5) cell = int(i);
                if (cx >= 0 && cx < 9 && cy >= 5 && cy < 5 + layout.labelHeight) strip = int(i);
            }
            if (cell >= 0) {
                // An assertion rather than an expectation, so that one misplaced cell stops the
                // scan at its first wrong pixel instead of reporting each of them.
                ASSERT_EQ(pixel, colors[cell]) << x << "," << y;
            } else if (strip >= 0 && pixel != background) {
                ++inkInStrip[strip];
            } else {
                // Background pixels inside a strip also come here and pass; anything that is not
                // background outside the cells and strips fails.
                ASSERT_EQ(pixel, background) << x << "," << y;
            }
        }
    }
    // Each label's 'x' under its cell: the glyph's pixels.
    int glyphPixels = 0;
    // At scale 1 a set glyph pixel is one sheet pixel, so the counts agree only if the whole glyph
    // is drawn inside its strip.
    for (int y = 0; y < GLYPH_HEIGHT; ++y) {
        for (int x = 0; x < GLYPH_WIDTH; ++x) glyphPixels += glyphPixel('x', x, y) ? 1 : 0;
    }
    for (const int ink : inkInStrip) EXPECT_EQ(ink, glyphPixels);
}

// Averaging or blending encoded values instead of linear ones would give other codes, which is
// what the greys and the red below tell apart.
TEST(Sheet, PicturesAreScaledAndLaidOverTheBackgroundInLinearLight) {
    const std::array<double, 4> black{0.0, 0.0, 0.0, 1.0};
    // Linear grey: columns 0 0 255 255 and a checker of 0 and 255.
    PngPicture halves = solid(4, 2, {0}, 8, false);
    PngPicture checker = solid(2, 2, {0}, 8, false);
    for (std::int32_t y = 0; y < 2; ++y) {
        // One channel and four columns: samples 2 and 3 of each row are the right half.
        halves.samples[y * 4 + 2] = halves.samples[y * 4 + 3] = 255;
        // Index y * 2 + y is the diagonal, (0, 0) and (1, 1), so exactly half the picture is
        // white.
        checker.samples[y * 2 + y] = 255;
    }
    // Half covered: straight red at alpha 128 (0.502) over black.
    const PngPicture halfRed = solid(2, 2, {255, 0, 0, 128});
    // The 2x1 cells halve the 4x2 picture, and each target pixel covers a 2x2 block of one colour,
    // so its edge stays sharp.
    const SheetLayout layout = layoutSheet(3, 2, 1, 3);
    const SheetImage sheet = composeSheet({halves, checker, halfRed}, {"", "", ""}, layout, black);
    EXPECT_TRUE(sheet.srgb);  // one picture is sRGB
    const auto at = [&](std::size_t cell, int x) {
        return pixelAt(sheet, layout.cellX(cell) + x, layout.cellY(cell));
    };
    EXPECT_EQ(at(0, 0), encodedGrey(0.0));
    EXPECT_EQ(at(0, 1), encodedGrey(1.0));
    // The 2x2 checker fits 1x1, centred in the 2x1 cell: its mean, 0.5, and the background.
    EXPECT_EQ(at(1, 0), encodedGrey(0.5));
    EXPECT_EQ(at(1, 1), encodedGrey(0.0));
    // Premultiplied, the red is 1 * 128 / 255 = 0.502 and black adds nothing. Encoded after the
    // blend it is 188; scaling the encoded red by alpha would give 128.
    const auto red = static_cast<std::uint16_t>(std::lround(srgbFromLinear(128 / 255.0) * 255.0));
    EXPECT_EQ(at(2, 0), (std::vector<std::uint16_t>{red, 0, 0}));
}

// Depth and encoding are decided over all the pictures: one of 16 bits is enough to make the sheet
// 16, and one of sRGB is enough to make it sRGB.
TEST(Sheet, TheSheetTakesTheDeepestPicturesBitsAndIsLinearOnlyWhenEveryPictureIs) {
    const PngPicture deepLinear = solid(2, 2, {30000}, 16, false);
    const PngPicture linear = solid(2, 2, {200}, 8, false);
    const PngPicture colour = solid(2, 2, {10, 20, 30}, 8, true);
    const std::array<double, 4> clear{0.0, 0.0, 0.0, 0.0};
    {
        const SheetImage sheet =
            composeSheet({deepLinear, linear}, {"", ""}, layoutSheet(2, 2, 2, 0), clear);
        EXPECT_EQ(sheet.bits, 16);
        EXPECT_FALSE(sheet.srgb);
        EXPECT_EQ(sheet.channels, 4);  // the background is not opaque
        const SheetLayout layout = layoutSheet(2, 2, 2, 0);
        // In a linear sheet the 16-bit sample passes through without the curve, and the single
        // grey channel is spread over r, g and b. A picture without alpha is fully covered, even
        // on a clear background.
        EXPECT_EQ(pixelAt(sheet, layout.cellX(0), layout.cellY(0)),
                  (std::vector<std::uint16_t>{30000, 30000, 30000, 65535}));
        // 8 bits to 16: 200 / 255 of the range.
        const auto wide = static_cast<std::uint16_t>(std::lround(200 / 255.0 * 65535.0));
        // 255 goes into 65535 exactly 257 times, so 200 becomes 51400.
        EXPECT_EQ(pixelAt(sheet, layout.cellX(1), layout.cellY(1)),
                  (std::vector<std::uint16_t>{wide, wide, wide, 65535}));
        // The corner lies in the margin, so it shows the background itself, with no coverage.
        EXPECT_EQ(pixelAt(sheet, 0, 0), (std::vector<std::uint16_t>{0, 0, 0, 0}));
    }
    {
        const SheetLayout layout = layoutSheet(2, 2, 2, 0);
        const SheetImage sheet = composeSheet({linear, colour}, {"", ""}, layout, OPAQUE_GREY);
        EXPECT_EQ(sheet.bits, 8);
        EXPECT_TRUE(sheet.srgb);
        // The linear picture is encoded as sRGB, so that it looks as it did.
        EXPECT_EQ(pixelAt(sheet, layout.cellX(0), layout.cellY(0)), encodedGrey(200 / 255.0));
        // The colour picture goes to linear and back, and the rounding returns its codes
        // unchanged.
        EXPECT_EQ(pixelAt(sheet, layout.cellX(1), layout.cellY(1)),
                  (std::vector<std::uint16_t>{10, 20, 30}));
    }
}

}  // namespace
}  // namespace tarnixcli
