// SPDX-License-Identifier: Apache-2.0
// `tarnix sheet`: the options checked, the images read, the sheet composed and written.
#include "cli/sheet_command.h"

#include <cstdio>
#include <span>

#include "cli/files/cli_error.h"
#include "cli/files/frame_outputs.h"
#include "cli/files/image_file.h"
#include "cli/files/output_inputs.h"
#include "cli/files/png_read.h"
#include "cli/files/sheet.h"
#include "cli/setup/option_checks.h"

namespace tarnixcli {

namespace {

/// The file's name, without its folder.
std::string fileName(const std::string& path) {
    // Only '/' separates folders: "renders/a.png" gives "a.png", and a path that ends in '/' gives
    // an empty name.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void checkOptions(const SheetOptions& o) {
    // runSheet takes the default cell size from pictures[0], so an empty list has to stop here.
    if (o.images.empty()) throw CliError("no images: give the PNG files to lay out");
    if (imageFormatOf(o.outputPath) != ImageFormat::Png) {
        throw CliError("bad -o '" + o.outputPath + "': a sheet is a .png file");
    }
    if (o.columns != 0) checkOptionValue(SHEET_COLUMNS, o.columns);
    // Either side being set sends both to the check, so a cell of 200 by 0 has its 0 tested too.
    // runSheet later looks at the width alone to tell whether a cell was given.
    if (o.cellWidth != 0 || o.cellHeight != 0) {
        checkOptionValue(SHEET_CELL_SIDE, o.cellWidth);
        checkOptionValue(SHEET_CELL_SIDE, o.cellHeight);
    }
    if (o.hasLabels && o.labels.size() != o.images.size()) {
        throw CliError("--labels gives " + std::to_string(o.labels.size()) + " labels for " +
                       std::to_string(o.images.size()) + " images");
    }
}

/// Writes the sheet's samples as a PNG of their depth, tagged as colour or data.
void writeSheet(const std::string& path, const SheetImage& sheet) {
    Image image{sheet.width,
                sheet.height,
                sheet.channels,
                std::span<const std::uint16_t>(),
                {},
                {},
                sheet.srgb ? ImageKind::Color : ImageKind::Data};
    // Declared outside the branch because image.samples is only a view: the bytes must live until
    // writeImage returns.
    std::vector<std::uint8_t> bytes;
    if (sheet.bits == 16) {
        image.samples = std::span<const std::uint16_t>(sheet.samples);
    } else {
        // The sheet holds 16-bit samples at either depth. This narrows each to its low 8 bits, so
        // it relies on values of 0 to 255; 256 would become 0.
        bytes.assign(sheet.samples.begin(), sheet.samples.end());
        image.samples = std::span<const std::uint8_t>(bytes);
    }
    writeImage(path, image);
}

}  // namespace

// The result has one label more than the text has commas: "a,,b" gives "a", an empty label and
// "b", and an empty text gives one empty label.
std::vector<std::string> splitLabels(const std::string& text) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For the last label `comma` is npos, and the huge length that results is cut by substr to
        // the end of the text.
        labels.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return labels;
        start = comma + 1;
    }
}

std::string runSheet(const SheetOptions& options) {
    checkOptions(options);
    std::vector<CommandInput> inputs;
    for (const std::string& image : options.images) inputs.push_back({"an image", image});
    // The path checks come before any image is decoded, so a bad output path fails early.
    refuseOutputsThatAreInputs(inputs, {options.outputPath});
    checkOutputFolders({options.outputPath});

    std::vector<PngPicture> pictures;
    for (const std::string& image : options.images) pictures.push_back(readPng(image));
    std::vector<std::string> labels = options.labels;
    if (!options.hasLabels) {
        labels.clear();
        for (const std::string& image : options.images) labels.push_back(fileName(image));
    }
    const bool cellGiven = options.cellWidth != 0;
    const SheetLayout layout =
        layoutSheet(pictures.size(), cellGiven ? options.cellWidth : pictures[0].width,
                    cellGiven ? options.cellHeight : pictures[0].height, options.columns);
    // Tested on the layout alone, before composeSheet builds the pixels: ten columns of 2000-pixel
    // cells already need 20000. The message spells out the limit, so it has to change together
    // with IMAGE_SIDE.
    if (layout.width > IMAGE_SIDE.high || layout.height > IMAGE_SIDE.high) {
        throw CliError("the sheet would be " + std::to_string(layout.width) + "x" +
                       std::to_string(layout.height) +
                       " pixels, more than 16384 a side: give a smaller --cell or other --columns");
    }
    const SheetImage sheet = composeSheet(pictures, labels, layout, options.background);
    writeCheckedOutput([&] { writeSheet(options.outputPath, sheet); });

    // The longest result, a 20-digit count and six 11-character integers with the fixed text, is
    // 119 characters and fits. The path has no such bound, so it is joined as a string below.
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, ": %zu images, %dx%d cells of %dx%d, %dx%d pixels",
                  pictures.size(), layout.columns, layout.rows, layout.cellWidth, layout.cellHeight,
                  sheet.width, sheet.height);
    return outputLine("wrote " + options.outputPath + numbers);
}

}  // namespace tarnixcli
