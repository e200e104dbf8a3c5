// SPDX-License-Identifier: Apache-2.0
// Reading an EXR file's channels back as 32-bit floats, through the OpenEXR library the
// command writes them with: a helper of the Python module, for comparing bakes with files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnixpy {

struct ExrChannel {
    std::string name;            // as the file lists it: Y, R, ..., or LAYER.Y, LAYER.R, ...
    std::vector<float> samples;  // width x height, rows top to bottom
};

struct ExrImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<ExrChannel> channels;  // in the file's (alphabetical) order
};

/// Every channel of the file's data window, converted to float by the library where the
/// file holds another type; a CliError naming the file when it cannot be read or a channel
/// is subsampled.
ExrImage readExrFile(const std::string& path);

}  // namespace tarnixpy
