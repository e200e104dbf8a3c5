// SPDX-License-Identifier: Apache-2.0
// PNG files read whole through libpng into their samples, with what their tags say of them:
// the images tarnix writes (8 or 16 bits, grey to RGBA) and any other PNG of those shapes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnixcli {

/// The largest width and height read, as the images tarnix writes.
inline constexpr std::int32_t MAX_PNG_READ_SIDE = 16384;

struct PngPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    /// 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA: a palette comes as RGB, its transparency
    /// (and a grey or RGB file's) as alpha; fewer than 8 bits as 8.
    int channels = 0;
    int bits = 8;  // 8 or 16
    /// Interleaved by pixel, rows top to bottom, each 0 to 2^bits - 1.
    std::vector<std::uint16_t> samples;
    /// Whether the colour samples are sRGB-encoded: false for a file that says gamma 1.0
    /// (gAMA 100000) without an sRGB chunk, as tarnix tags data; true otherwise (an sRGB
    /// chunk, another gamma, or no tag, which PNG readers take for sRGB).
    bool srgb = true;

    std::uint16_t at(std::int32_t x, std::int32_t y, int channel) const {
        return samples[(std::size_t(y) * width + x) * channels + channel];
    }
};

/// Reads the file; a CliError of one line naming it when it cannot be read or decoded, or
/// is larger than MAX_PNG_READ_SIDE a side.
PngPicture readPng(const std::string& path);

}  // namespace tarnixcli
