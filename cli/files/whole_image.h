// SPDX-License-Identifier: Apache-2.0
// Whether an image file already there is a finished output: it reads back whole, at the size
// and in the channel layout the command would write, rather than a half file or a stale one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/files/image_file.h"

namespace tarnixcli {

/// What a finished image file holds.
struct ImageShape {
    std::int32_t width = 0;
    std::int32_t height = 0;
    /// PNG: the bits per sample (8 or 16) and the channel counts taken (1 to 4).
    int pngBits = 8;
    std::vector<std::int32_t> pngChannels;
    /// EXR: the channels' names, each of 32-bit floats; empty takes any channels of floats.
    std::vector<std::string> exrChannels;
};

/// The shape of the file writeImage writes from these layers; only their size, channels,
/// names and the type of their samples count, not the samples.
ImageShape shapeOf(std::span<const Image> layers);

/// Whether `path` is a regular file that reads back whole as an image of `shape`, in the
/// format of its extension. PNG: libpng decodes every row and reads to the end, at the width,
/// height, bits and one of the channel counts (grey, grey and alpha, RGB, RGBA by count).
/// EXR: the header opens, the data window is of the size, the channels are the named floats,
/// every block is there and the pixels read. False for anything else, without a word.
bool holdsWholeImage(const std::string& path, const ImageShape& shape);

}  // namespace tarnixcli
