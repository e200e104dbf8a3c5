// SPDX-License-Identifier: Apache-2.0
// Image files read back with their colour tags: a PNG file's samples as stored and its sRGB,
// gAMA and cHRM chunks through libpng; an EXR file's chromaticities and string attributes
// through OpenEXR.
#pragma once

#include <OpenEXR/ImfChromaticities.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarnix::testing {

/// A PNG file as stored: its samples by pixel, rows top to bottom (16-bit ones as numbers),
/// and its colour chunks.
struct PngFile {
    std::int32_t width = 0, height = 0, channels = 0, depth = 0;
    std::vector<std::uint16_t> samples;
    /// The sRGB chunk's rendering intent; -1 without one.
    int srgbIntent = -1;
    /// The gAMA chunk's gamma times 100000; -1 without one.
    png_fixed_point gamma = -1;
    /// The cHRM chunk, times 100000: white x, y, red x, y, green x, y, blue x, y; empty
    /// without one.
    std::vector<png_fixed_point> chromaticities;
};

/// libpng reports errors by a long jump back here: this frame holds nothing with a destructor.
inline bool readPngInto(png_structp png, png_infop info, std::FILE* file) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

inline PngFile readPng(const std::filesystem::path& path) {
    PngFile read;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return read;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (readPngInto(png, info, file)) {
        read.width = std::int32_t(png_get_image_width(png, info));
        read.height = std::int32_t(png_get_image_height(png, info));
        read.channels = png_get_channels(png, info);
        read.depth = png_get_bit_depth(png, info);
        const int bytes = read.depth / 8;
        png_bytepp rows = png_get_rows(png, info);
        for (std::int32_t y = 0; y < read.height; ++y) {
            for (std::int32_t i = 0; i < read.width * read.channels; ++i) {
                const png_byte* sample = rows[y] + std::size_t(i) * bytes;
                read.samples.push_back(bytes == 2 ? std::uint16_t(sample[0] << 8 | sample[1])
                                                  : sample[0]);
            }
        }
        if (png_get_sRGB(png, info, &read.srgbIntent) == 0) read.srgbIntent = -1;
        if (png_get_gAMA_fixed(png, info, &read.gamma) == 0) read.gamma = -1;
        std::array<png_fixed_point, 8> c{};
        if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) !=
            0) {
            read.chromaticities.assign(c.begin(), c.end());
        }
    } else {
        ADD_FAILURE() << "libpng cannot read " << path;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return read;
}

/// The cHRM of sRGB, as PngFile holds it.
inline const std::vector<png_fixed_point> SRGB_CHROMATICITIES = {31270, 32900, 64000, 33000,
                                                                 30000, 60000, 15000, 6000};

/// The colour tags of an EXR file's header.
struct ExrTags {
    bool hasChromaticities = false;
    Imf::Chromaticities chromaticities;
    /// Every string attribute by name.
    std::map<std::string, std::string> strings;
};

inline ExrTags readExrTags(const std::filesystem::path& path) {
    const Imf::InputFile file(path.c_str());
    const Imf::Header& header = file.header();
    ExrTags tags;
    tags.hasChromaticities = Imf::hasChromaticities(header);
    if (tags.hasChromaticities) tags.chromaticities = Imf::chromaticities(header);
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (const auto* text = dynamic_cast<const Imf::StringAttribute*>(&it.attribute())) {
            tags.strings[it.name()] = text->value();
        }
    }
    return tags;
}

/// Whether the chromaticities are Rec. 709's primaries with D65 white, exactly as written.
inline bool isRec709(const Imf::Chromaticities& c) {
    return c.red.x == 0.64f && c.red.y == 0.33f && c.green.x == 0.30f && c.green.y == 0.60f &&
           c.blue.x == 0.15f && c.blue.y == 0.06f && c.white.x == 0.3127f && c.white.y == 0.3290f;
}

}  // namespace tarnix::testing
