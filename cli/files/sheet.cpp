// SPDX-License-Identifier: Apache-2.0
// The contact sheet: its layout, each picture scaled into its cell in linear light and laid
// over the background, and the labels.
#include "cli/files/sheet.h"

#include <algorithm>
#include <cmath>

#include "cli/files/bitmap_font.h"
#include "cli/files/srgb.h"

namespace tarnixcli {

namespace {

/// Cell pixels per step of the labels' scale, and its bounds.
constexpr std::int32_t CELL_WIDTH_PER_SCALE = 200;
// With 200 cell pixels to a step, cells under 400 wide get scale 1, 640 gets 3, and 800 or more
// stay at 4.
constexpr std::int32_t MAX_LABEL_SCALE = 4;
/// At scale 1: the margin, and the room above and below a label's glyphs.
constexpr std::int32_t MARGIN = 6;
constexpr std::int32_t LABEL_PAD = 3;
/// The labels' grey (linear), and the luminance of a background below which they are light.
constexpr double LIGHT_LABEL = 0.8;
constexpr double DARK_LABEL = 0.01;
// Compared with linear luminance, not with encoded values.
constexpr double DARK_BACKGROUND = 0.25;

using Rgba = std::array<double, 4>;

/// One source pixel and the share of a target pixel's footprint it covers along an axis.
struct Tap {
    std::int32_t source;
    double weight;
};

/// For each of `target` pixels along an axis, the source pixels its footprint covers.
std::vector<std::vector<Tap>> axisTaps(std::int32_t source, std::int32_t target) {
    // Source pixels per target pixel. Taking 3 to 2 gives 1.5: the first target pixel covers 0 to
    // 1.5, so source 0 weighs 2/3 and source 1 weighs 1/3. When enlarging, the step is below 1 and
    // a footprint lies in one or two source pixels. The weights of a target pixel add up to 1,
    // apart from rounding.
    const double step = static_cast<double>(source) / target;
    std::vector<std::vector<Tap>> taps(target);
    for (std::int32_t t = 0; t < target; ++t) {
        const double low = t * step, high = (t + 1) * step;
        const auto first = static_cast<std::int32_t>(std::floor(low));
        // Rounding can put the last footprint's end just above the source size, and ceil would
        // then name a pixel that does not exist.
        const auto end = std::min(source, static_cast<std::int32_t>(std::ceil(high)));
        for (std::int32_t s = first; s < end; ++s) {
            const double covered = std::min(high, s + 1.0) - std::max(low, double(s));
            if (covered > 0.0) taps[t].push_back({s, covered / step});
        }
    }
    return taps;
}

/// A picture's samples as linear light: a table per sample value.
struct Decoder {
    // The second table is for alpha, which PNG stores linearly even where the colours are
    // sRGB-encoded.
    std::vector<double> color, plain;
    explicit Decoder(const PngPicture& picture) {
        // 256 entries at 8 bits, 65536 at 16: any sample of the picture is a valid index.
        const std::size_t values = std::size_t(1) << picture.bits;
        const double top = static_cast<double>(values - 1);
        for (std::size_t v = 0; v < values; ++v) {
            plain.push_back(v / top);
            color.push_back(picture.srgb ? linearFromSrgb(v / top) : v / top);
        }
    }
    /// The pixel's colour premultiplied by its alpha, and its alpha.
    Rgba premultiplied(const PngPicture& p, std::int32_t x, std::int32_t y) const {
        // One and two channels are grey, two and four end in alpha.
        const bool grey = p.channels < 3, alpha = p.channels % 2 == 0;
        const double a = alpha ? plain[p.at(x, y, p.channels - 1)] : 1.0;
        Rgba out{0.0, 0.0, 0.0, a};
        // Colour is multiplied by alpha before averaging, so that the hidden colour of a
        // transparent pixel does not bleed into its neighbours.
        for (int c = 0; c < 3; ++c) out[c] = a * color[p.at(x, y, grey ? 0 : c)];
        return out;
    }
};

/// Encodes straight linear colour and alpha into the sheet's samples at pixel `at`.
void store(SheetImage* sheet, std::size_t at, const Rgba& straight) {
    const double top = sheet->bits == 16 ? 65535.0 : 255.0;
    std::uint16_t* out = &sheet->samples[at * sheet->channels];
    for (int c = 0; c < 3; ++c) {
        const double v =
            sheet->srgb ? srgbFromLinear(straight[c]) : std::clamp(straight[c], 0.0, 1.0);
        // Rounds to the nearest step: a stored value of 0.5 becomes 128 at 8 bits.
        out[c] = static_cast<std::uint16_t>(std::lround(v * top));
    }
    if (sheet->channels == 4) {
        out[3] = static_cast<std::uint16_t>(std::lround(std::clamp(straight[3], 0.0, 1.0) * top));
    }
}

/// The premultiplied pixel over the background, in straight colour.
Rgba over(const Rgba& p, const Rgba& background) {
    // The share of the background that shows through. Half-transparent white arrives as 0.5 with
    // alpha 0.5; over opaque black this is 0.5, the alpha is 1 and the colour comes out as 0.5.
    const double under = (1.0 - p[3]) * background[3];
    const double alpha = p[3] + under;
    // Nothing covers the pixel, so there is no alpha to divide by; the background's colour is
    // kept.
    if (!(alpha > 0.0)) return {background[0], background[1], background[2], 0.0};
    Rgba out{0.0, 0.0, 0.0, alpha};
    for (int c = 0; c < 3; ++c) out[c] = (p[c] + under * background[c]) / alpha;
    return out;
}

void drawPicture(const PngPicture& picture, std::int32_t cellX, std::int32_t cellY,
                 const SheetLayout& layout, const Rgba& background, SheetImage* sheet) {
    const CellFit fit =
        fitInCell(picture.width, picture.height, layout.cellWidth, layout.cellHeight);
    const Decoder decoder(picture);
    // A footprint's weights are the products of its row and column weights, so one list per axis
    // serves the whole picture.
    const std::vector<std::vector<Tap>> columns = axisTaps(picture.width, fit.width);
    const std::vector<std::vector<Tap>> rows = axisTaps(picture.height, fit.height);
    for (std::int32_t y = 0; y < fit.height; ++y) {
        for (std::int32_t x = 0; x < fit.width; ++x) {
            Rgba sum{0.0, 0.0, 0.0, 0.0};
            for (const Tap& row : rows[y]) {
                for (const Tap& column : columns[x]) {
                    const Rgba p = decoder.premultiplied(picture, column.source, row.source);
                    const double w = row.weight * column.weight;
                    for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
                }
            }
            const std::size_t at =
                std::size_t(cellY + fit.y + y) * sheet->width + (cellX + fit.x + x);
            // Blended after the averaging, while the sum is still premultiplied as over needs it.
            // The parts of the cell outside the fit keep the fill from composeSheet.
            store(sheet, at, over(sum, background));
        }
    }
}

void drawLabel(const std::string& label, std::int32_t cellX, std::int32_t cellY,
               const SheetLayout& layout, const Rgba& ink, SheetImage* sheet) {
    // Shortened to the cell first, since the glyph loops below do not clip.
    const std::string text = fittedLabel(label, layout.cellWidth, layout.scale);
    const std::int32_t s = layout.scale;
    const std::int32_t left = cellX + (layout.cellWidth - s * textWidth(text)) / 2;
    const std::int32_t top = cellY + layout.cellHeight + s * LABEL_PAD;
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (int gy = 0; gy < GLYPH_HEIGHT * s; ++gy) {
            for (int gx = 0; gx < GLYPH_WIDTH * s; ++gx) {
                // Dividing by the scale repeats a font pixel as a block of s by s.
                if (!glyphPixel(text[i], gx / s, gy / s)) continue;
                const std::int32_t x = left + static_cast<std::int32_t>(i) * GLYPH_ADVANCE * s + gx;
                store(sheet, std::size_t(top + gy) * sheet->width + x, ink);
            }
        }
    }
}

}  // namespace

// Pictures run left to right, then down. With 3 columns, picture 4 is in column 1 of row 1; at
// cell width 200 and margin 6 its x is 6 + 206 = 212.
std::int32_t SheetLayout::cellX(std::size_t i) const {
    return margin + static_cast<std::int32_t>(i % columns) * (cellWidth + margin);
}

std::int32_t SheetLayout::cellY(std::size_t i) const {
    return margin + static_cast<std::int32_t>(i / columns) * (cellHeight + labelHeight + margin);
}

SheetLayout layoutSheet(std::size_t count, std::int32_t cellWidth, std::int32_t cellHeight,
                        std::int32_t columns) {
    SheetLayout layout;
    std::size_t across = columns > 0 ? std::size_t(columns) : 1;
    // Without a column count, takes the smallest square that holds the pictures: 5 give 3 columns
    // and 2 rows.
    if (columns <= 0) {
        while (across * across < count) ++across;
    }
    // No more columns than pictures, but at least one, which keeps the divisions here and in cellX
    // defined when there are none.
    across = std::max<std::size_t>(1, std::min(across, count));
    layout.columns = static_cast<std::int32_t>(across);
    // Rounded up, so a part-filled last row counts: 7 pictures in 3 columns take 3 rows.
    layout.rows = static_cast<std::int32_t>((count + across - 1) / across);
    layout.cellWidth = cellWidth;
    layout.cellHeight = cellHeight;
    layout.scale = std::clamp(cellWidth / CELL_WIDTH_PER_SCALE, 1, MAX_LABEL_SCALE);
    layout.margin = MARGIN * layout.scale;
    layout.labelHeight = (GLYPH_HEIGHT + 2 * LABEL_PAD) * layout.scale;
    // Multiplied in 64 bits, so that many columns of wide cells do not overflow; composeSheet
    // narrows the result, so it must fit 32 bits by then.
    layout.width = layout.margin + std::int64_t(layout.columns) * (cellWidth + layout.margin);
    layout.height = layout.margin +
                    std::int64_t(layout.rows) * (cellHeight + layout.labelHeight + layout.margin);
    return layout;
}

CellFit fitInCell(std::int32_t width, std::int32_t height, std::int32_t cellWidth,
                  std::int32_t cellHeight) {
    // The smaller ratio keeps the proportions and lets both sides fit: 400x100 in a 200x200 cell
    // is scaled by 0.5 to 200x50 and placed at y 75. Small pictures are enlarged. Both sides must
    // be above zero.
    const double factor =
        std::min(static_cast<double>(cellWidth) / width, static_cast<double>(cellHeight) / height);
    CellFit fit;
    // A very thin picture could round to 0, which axisTaps would divide by: 1000x1 in 100x100
    // becomes 100x1.
    fit.width = std::clamp(static_cast<std::int32_t>(std::lround(width * factor)), 1, cellWidth);
    fit.height = std::clamp(static_cast<std::int32_t>(std::lround(height * factor)), 1, cellHeight);
    fit.x = (cellWidth - fit.width) / 2;
    fit.y = (cellHeight - fit.height) / 2;
    return fit;
}

std::string fittedLabel(const std::string& label, std::int32_t width, std::int32_t scale) {
    std::string text;
    for (const char c : label) text += c >= ' ' && c <= '~' ? c : '?';
    // The last glyph needs no gap after it, so one gap is added to the width before dividing by
    // the advance.
    const std::size_t fits = static_cast<std::size_t>(
        std::max(0, (width + scale * (GLYPH_ADVANCE - GLYPH_WIDTH)) / (scale * GLYPH_ADVANCE)));
    if (text.size() <= fits) return text;
    if (fits <= 2) return text.substr(text.size() - fits);
    // Keeps the end of the label: with room for six, "frames/a_01" becomes "..a_01".
    return ".." + text.substr(text.size() - (fits - 2));
}

// Needs a label for each picture and a layout made for at least that many, since cells are written
// without a bounds check.
SheetImage composeSheet(const std::vector<PngPicture>& pictures,
                        const std::vector<std::string>& labels, const SheetLayout& layout,
                        const std::array<double, 4>& background) {
    SheetImage sheet;
    sheet.width = static_cast<std::int32_t>(layout.width);
    sheet.height = static_cast<std::int32_t>(layout.height);
    sheet.channels = background[3] < 1.0 ? 4 : 3;
    sheet.srgb = false;
    for (const PngPicture& picture : pictures) {
        // The deepest picture sets the sheet's depth, and a single sRGB picture makes the whole
        // sheet sRGB. Pixels pass through linear light, so pictures of both kinds can share it.
        sheet.bits = std::max(sheet.bits, picture.bits);
        sheet.srgb = sheet.srgb || picture.srgb;
    }
    if (pictures.empty()) sheet.srgb = true;
    sheet.samples.resize(std::size_t(sheet.width) * sheet.height * sheet.channels);
    // Fills the margins, label strips and cell borders too; these must be in place before the
    // pictures and labels overwrite their parts.
    for (std::size_t at = 0; at < std::size_t(sheet.width) * sheet.height; ++at) {
        store(&sheet, at, background);
    }
    // The background is linear, so the weights apply directly: a grey of 0.2 is below the limit
    // and gets light labels. Its alpha plays no part.
    const double luminance =
        0.2126 * background[0] + 0.7152 * background[1] + 0.0722 * background[2];
    const double grey = luminance < DARK_BACKGROUND ? LIGHT_LABEL : DARK_LABEL;
    const Rgba ink{grey, grey, grey, 1.0};
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        drawPicture(pictures[i], layout.cellX(i), layout.cellY(i), layout, background, &sheet);
        drawLabel(labels[i], layout.cellX(i), layout.cellY(i), layout, ink, &sheet);
    }
    return sheet;
}

}  // namespace tarnixcli
