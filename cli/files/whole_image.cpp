// SPDX-License-Identifier: Apache-2.0
// Images read back whole: PNG through libpng row by row to its end, EXR through OpenEXR's
// header, block table and pixels.
#include "cli/files/whole_image.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <variant>
#include <vector>

namespace tarnixcli {

namespace {

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// decodesWhole, and the message is dropped.
void onPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Without this handler libpng would print its warnings to stderr.
void onPngWarning(png_structp, png_const_charp) {}

/// The channel count of a PNG colour type; 0 for a palette.
int channelsOfColorType(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 0;
    }
}

/// Decodes the file to its end into `row` (room for a row of the shape). libpng reports an
/// error by a long jump back here: this frame holds nothing with a destructor.
bool decodesWhole(png_structp png, png_infop info, std::FILE* file, const ImageShape& shape,
                  png_bytep row) {
    // The first pass gets 0 and goes on; an error in a later call comes back here with 1. It must
    // stand before the first read, or the jump would have no frame to land in.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bits = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bits, &colorType, &interlace, nullptr, nullptr);
    const int channels = channelsOfColorType(colorType);
    // Checked before a row is decoded, because `row` is sized from the expected shape and a wider
    // file would write past it. A palette image has channel count 0, which a list of counts from 1
    // to 4 does not contain.
    const bool shaped = width == png_uint_32(shape.width) && height == png_uint_32(shape.height) &&
                        bits == shape.pngBits && interlace == PNG_INTERLACE_NONE &&
                        std::find(shape.pngChannels.begin(), shape.pngChannels.end(), channels) !=
                            shape.pngChannels.end();
    if (!shaped) return false;
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
    // The rows alone do not prove the file complete: this reads the chunks after them, so a file
    // cut off before its end chunk fails too.
    png_read_end(png, nullptr);
    return true;
}

bool holdsWholePng(const std::string& path, const ImageShape& shape) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    // Enough for the widest layout, 4 channels of 2 bytes: 80 bytes for 10 pixels. It lives in
    // this frame because the long jump out of libpng would skip its destructor in decodesWhole.
    std::vector<png_byte> row(std::size_t(shape.width) * 4 * 2);
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    // A failed creation leaves `info` null and skips the decoding, but still reaches the clean-up
    // below, as does a failed decode.
    const bool whole = info != nullptr && decodesWhole(png, info, file, shape, row.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return whole;
}

bool holdsWholeExr(const std::string& path, const ImageShape& shape) {
    try {
        // With 0 threads the blocks are decoded in the calling thread. The constructor throws if
        // the file cannot be opened or its header read, which ends in the catch below.
        Imf::InputFile file(path.c_str(), 0);
        const Imath::Box2i window = file.header().dataWindow();
        // The window's corners are inclusive, so a width of 640 means max.x is 639. isComplete
        // looks for missing blocks without decoding the pixels.
        if (window.min.x != 0 || window.min.y != 0 || window.max.x != shape.width - 1 ||
            window.max.y != shape.height - 1 || !file.isComplete()) {
            return false;
        }
        std::vector<std::string> names;
        const Imf::ChannelList& channels = file.header().channels();
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            if (it.channel().type != Imf::FLOAT) return false;
            names.push_back(it.name());
        }
        std::vector<std::string> expected = shape.exrChannels;
        // OpenEXR lists channels in order of name, so the expected names are sorted to match: R,
        // G, B is compared as B, G, R.
        std::sort(expected.begin(), expected.end());
        if (names.empty() || (!expected.empty() && names != expected)) return false;
        // Every row lands on the same row of memory: the pixels are read only to be decoded.
        std::vector<float> row(std::size_t(shape.width) * names.size());
        Imf::FrameBuffer frame;
        for (std::size_t c = 0; c < names.size(); ++c) {
            // Each channel has its own stretch of `row`, `width` floats long: at width 640 channel
            // 2 starts at float 1280. The row stride of 0 makes each line overwrite the one
            // before, so memory does not grow with the height.
            frame.insert(names[c],
                         Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&row[c * shape.width]),
                                    sizeof(float), 0));
        }
        file.setFrameBuffer(frame);
        // Damaged pixel data shows only when decoded; OpenEXR throws then, and the answer is
        // false.
        file.readPixels(window.min.y, window.max.y);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An exception from imageFormatOf counts as no match, so a path whose format it rejects does not
// end the caller.
bool hasExtension(const std::string& path, ImageFormat format) {
    try {
        return imageFormatOf(path) == format;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

ImageShape shapeOf(std::span<const Image> layers) {
    ImageShape shape;
    // No layers leave the size at 0x0, which holdsWholeImage refuses for any file.
    if (layers.empty()) return shape;
    shape.width = layers[0].width;
    shape.height = layers[0].height;
    // The first layer decides for PNG: 16-bit integer samples give 16, every other sample type 8.
    // The EXR names below come from all the layers.
    shape.pngBits =
        std::holds_alternative<std::span<const std::uint16_t>>(layers[0].samples) ? 16 : 8;
    shape.pngChannels = {layers[0].channels};
    shape.exrChannels = exrChannelNamesOf(layers);
    return shape;
}

bool holdsWholeImage(const std::string& path, const ImageShape& shape) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts. Directories and pipes are
    // turned away before they are opened, where a pipe could block.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // This must come before the readers, which turn the width into an unsigned buffer size: a
    // negative one would become huge.
    if (shape.width < 1 || shape.height < 1) return false;
    if (hasExtension(path, ImageFormat::Png)) return holdsWholePng(path, shape);
    if (hasExtension(path, ImageFormat::Exr)) return holdsWholeExr(path, shape);
    return false;
}

}  // namespace tarnixcli
