// SPDX-License-Identifier: Apache-2.0
// PNG files read through libpng: the header with the transforms to 8 or 16 bits of grey to
// RGBA, then every row to the end of the file.
#include "cli/files/png_read.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>  // std::strerror

#include "cli/files/cli_error.h"
#include "cli/files/input_file.h"

namespace tarnixcli {

namespace {

/// What libpng's calls share; libpng's message is kept here before its long jump.
struct ReadState {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
};

void onPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

/// Reads the header and sets the transforms; false on a libpng error. libpng reports one by
/// a long jump back here: this frame holds nothing with a destructor.
bool readHeader(ReadState* s, PngPicture* picture) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_init_io(s->png, s->file);
    png_read_info(s->png, s->info);
    const int colorType = png_get_color_type(s->png, s->info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(s->png, s->info) < 8) {
        png_set_expand_gray_1_2_4_to_8(s->png);
    }
    if (png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(s->png);
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    picture->width = static_cast<std::int32_t>(png_get_image_width(s->png, s->info));
    picture->height = static_cast<std::int32_t>(png_get_image_height(s->png, s->info));
    picture->channels = png_get_channels(s->png, s->info);
    picture->bits = png_get_bit_depth(s->png, s->info);
    png_fixed_point gamma = 0;
    picture->srgb = png_get_valid(s->png, s->info, PNG_INFO_sRGB) != 0 ||
                    png_get_gAMA_fixed(s->png, s->info, &gamma) == 0 || gamma != PNG_GAMMA_LINEAR;
    return true;
}

/// Reads every row, then the file's end; false on a libpng error (as readHeader).
bool readRows(ReadState* s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_image(s->png, rows);
    png_read_end(s->png, nullptr);
    return true;
}

/// The rows' bytes as samples: 16-bit ones are stored most significant byte first.
void unpackSamples(const std::vector<png_byte>& bytes, std::size_t rowBytes, PngPicture* p) {
    const std::size_t perRow = std::size_t(p->width) * p->channels;
    p->samples.resize(perRow * p->height);
    for (std::int32_t y = 0; y < p->height; ++y) {
        const png_byte* row = &bytes[std::size_t(y) * rowBytes];
        std::uint16_t* out = &p->samples[std::size_t(y) * perRow];
        for (std::size_t i = 0; i < perRow; ++i) {
            out[i] = p->bits == 16 ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1])
                                   : row[i];
        }
    }
}

/// Decodes the open file into the picture; a CliError naming the path.
void decode(ReadState* s, const std::string& path, PngPicture* picture) {
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, s->file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        throw CliError(path + ": not a PNG file");
    }
    png_set_sig_bytes(s->png, sizeof signature);
    if (!readHeader(s, picture)) throw CliError(path + ": bad PNG: " + s->message);
    if (picture->width > MAX_PNG_READ_SIDE || picture->height > MAX_PNG_READ_SIDE) {
        throw CliError(path + ": " + std::to_string(picture->width) + "x" +
                       std::to_string(picture->height) + " pixels, more than " +
                       std::to_string(MAX_PNG_READ_SIDE) + " a side");
    }
    const std::size_t rowBytes = png_get_rowbytes(s->png, s->info);
    std::vector<png_byte> bytes(rowBytes * picture->height);
    std::vector<png_bytep> rows(picture->height);
    for (std::int32_t y = 0; y < picture->height; ++y) rows[y] = &bytes[std::size_t(y) * rowBytes];
    if (!readRows(s, rows.data())) throw CliError(path + ": bad PNG: " + s->message);
    unpackSamples(bytes, rowBytes, picture);
}

}  // namespace

PngPicture readPng(const std::string& path) {
    requireRegularFile(path);
    ReadState state;
    state.file = std::fopen(path.c_str(), "rb");
    if (state.file == nullptr) throw CliError(path + ": cannot open: " + std::strerror(errno));
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    state.info = state.png == nullptr ? nullptr : png_create_info_struct(state.png);
    PngPicture picture;
    try {
        if (state.info == nullptr) throw CliError(path + ": cannot read: out of memory");
        decode(&state, path, &picture);
    } catch (...) {
        png_destroy_read_struct(&state.png, &state.info, nullptr);
        std::fclose(state.file);
        throw;
    }
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    std::fclose(state.file);
    return picture;
}

}  // namespace tarnixcli
