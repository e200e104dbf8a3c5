// SPDX-License-Identifier: Apache-2.0
// `tarnix sheet`: PNG images (renders, turntables, baked tiles) laid out as one labelled
// contact sheet (cli/files/sheet.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnixcli {

/// The sheet's background when none is given: a dark grey, linear, opaque.
inline constexpr std::array<double, 4> SHEET_BACKGROUND{0.03, 0.03, 0.03, 1.0};

struct SheetOptions {
    std::string outputPath;
    std::vector<std::string> images;
    bool hasLabels = false;
    std::vector<std::string> labels;  // with hasLabels, one per image; else the file names
    std::int32_t columns = 0;         // 0: a near-square grid
    std::int32_t cellWidth = 0;       // 0 (both): the first image's size
    std::int32_t cellHeight = 0;
    std::array<double, 4> background = SHEET_BACKGROUND;  // linear r, g, b and a coverage
};

/// The labels of `--labels a,b,c`: the text between commas, each as it is.
std::vector<std::string> splitLabels(const std::string& text);

/// Reads the images, lays them out, writes the sheet whole (a CliError for bad input and
/// no file), and answers its line for standard output.
std::string runSheet(const SheetOptions& options);

}  // namespace tarnixcli
