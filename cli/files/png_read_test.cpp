// SPDX-License-Identifier: Apache-2.0
// Tests of the PNG reader: every image tarnix writes read back sample for sample with its
// tag, the shapes other writers make (a palette with transparency, fewer bits, interlace,
// other gammas), and the files it refuses.
#include "cli/files/png_read.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>  // getpid

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/files/image_file.h"
#include "testkit/cli_error_text.h"

namespace tarnixcli {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;

// The process id in the directory's name keeps test processes that run at once out of each other's
// files. Tests within one process run in turn and share the name, so TearDown removes the whole
// directory before the next SetUp creates it again.
class PngRead : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarnix_png_read_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

/// What the test writer below writes, through libpng itself.
struct RawPng {
    std::uint32_t width = 0, height = 0;
    int colorType = PNG_COLOR_TYPE_RGB, bits = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    // May be shorter than the palette: PNG takes the entries left out as opaque.
    std::vector<png_byte> transparency;  // tRNS of a palette
    png_fixed_point gamma = -1;          // -1: no gAMA
    // The length must be a whole multiple of height, because writeRaw derives the bytes of a row
    // from it: 6 bytes over 2 rows are 3 a row.
    std::vector<png_byte> rows;          // packed as the file stores them
};

// The caller builds the row pointers and owns the libpng structs, so that a long jump back into
// this frame skips no destructor and the caller can still free everything after a false.
bool writeRawInto(png_structp png, png_infop info, std::FILE* file, const RawPng& raw,
                  png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, raw.width, raw.height, raw.bits, raw.colorType,
                 raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette, transparency and gamma must be set before png_write_info, which writes their
    // chunks ahead of the pixels.
    if (!raw.palette.empty()) {
        png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
    }
    if (!raw.transparency.empty()) {
        png_set_tRNS(png, info, raw.transparency.data(), static_cast<int>(raw.transparency.size()),
                     nullptr);
    }
    if (raw.gamma >= 0) png_set_gAMA_fixed(png, info, raw.gamma);
    png_write_info(png, info);
    // Takes whole rows for an interlaced file too: libpng makes the seven passes from them itself.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// The ASSERT macros return from this function alone, so a failed write is recorded and the calling
// test still goes on to its read.
void writeRaw(const std::string& path, const RawPng& raw) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const std::size_t rowBytes = raw.rows.size() / raw.height;
    std::vector<png_bytep> rows;
    // libpng's row pointers are not const, so they point into a copy, which must outlive the
    // write.
    std::vector<png_byte> bytes = raw.rows;
    for (std::uint32_t y = 0; y < raw.height; ++y) rows.push_back(&bytes[y * rowBytes]);
    const bool written = writeRawInto(png, info, file, raw, rows.data());
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    // Checked after the structs and the file are released, since a failed ASSERT returns at once.
    ASSERT_TRUE(written);
}

TEST_F(PngRead, EveryImageTarnixWritesComesBackSampleForSampleWithItsTag) {
    // Unequal sides, so that a reader that swapped width and height would be caught.
    constexpr std::int32_t W = 7, H = 5;
    for (const int channels : {1, 2, 3, 4}) {
        for (const int bits : {8, 16}) {
            for (const ImageKind kind : {ImageKind::Color, ImageKind::Data}) {
                const std::size_t count = std::size_t(W) * H * channels;
                std::vector<std::uint16_t> wide(count);
                std::vector<std::uint8_t> narrow(count);
                for (std::size_t i = 0; i < count; ++i) {
                    // Scatters the values so that neighbouring samples differ, and so do the two
                    // bytes of a wide one: i = 1 gives 0x9E37 at 16 bits and 0x9E at 8. Samples
                    // read with their bytes swapped, or shifted by a channel, would not compare
                    // equal.
                    wide[i] = static_cast<std::uint16_t>(i * 2654435761u >> (bits == 16 ? 16 : 24));
                    narrow[i] = static_cast<std::uint8_t>(wide[i]);
                }
                Image image{W, H, channels, std::span<const std::uint8_t>(narrow), {}, {}, kind};
                if (bits == 16) image.samples = std::span<const std::uint16_t>(wide);
                const std::string file = path("out.png");
                writeImage(file, image);
                const PngPicture read = readPng(file);
                const std::string what =
                    std::to_string(channels) + " channels, " + std::to_string(bits) + " bits";
                EXPECT_EQ(read.width, W) << what;
                EXPECT_EQ(read.height, H) << what;
                EXPECT_EQ(read.channels, channels) << what;
                EXPECT_EQ(read.bits, bits) << what;
                EXPECT_EQ(read.srgb, kind == ImageKind::Color) << what;
                if (bits == 16) {
                    EXPECT_EQ(read.samples, wide) << what;
                } else {
                    // The reader returns 16-bit samples at either depth, so the bytes are widened
                    // without scaling: 158 stays 158.
                    EXPECT_EQ(read.samples,
                              std::vector<std::uint16_t>(narrow.begin(), narrow.end()))
                        << what;
                }
            }
        }
    }
}

TEST_F(PngRead, APaletteComesAsRgbWithItsTransparencyAsAlphaInterlacedOrNot) {
    for (const bool interlaced : {false, true}) {
        RawPng raw;
        raw.width = 3;
        raw.height = 2;
        raw.colorType = PNG_COLOR_TYPE_PALETTE;
        raw.interlaced = interlaced;
        raw.palette = {{255, 0, 0}, {0, 128, 255}, {7, 8, 9}};
        raw.transparency = {255, 64};  // the third entry stays opaque
        // One index a byte at 8 bits: the rows are 0 1 2 and 2 1 0, mirrored so that exchanged
        // rows would show.
        raw.rows = {0, 1, 2, 2, 1, 0};
        writeRaw(path("palette.png"), raw);
        const PngPicture read = readPng(path("palette.png"));
        EXPECT_EQ(read.channels, 4);
        EXPECT_EQ(read.bits, 8);
        EXPECT_TRUE(read.srgb);  // no tag at all
        // Index 1 is the colour 0, 128, 255 with alpha 64. Index 2 lies past the two transparency
        // entries and gets 255. Both passes expect the same samples, so interlacing must not
        // change the order of the pixels.
        EXPECT_EQ(read.samples,
                  (std::vector<std::uint16_t>{255, 0, 0, 255, 0, 128, 255, 64, 7,   8, 9, 255,
                                              7,   8, 9, 255, 0, 128, 255, 64, 255, 0, 0, 255}))
            << interlaced;
    }
}

TEST_F(PngRead, GreyOfFewerBitsComesAsEightAndOnlyGammaOneReadsAsLinear) {
    const struct {
        // In units of 1/100000, as the gAMA chunk stores it: 45455 is 0.45455 and 220000 is 2.2.
        // The -1 case writes no chunk.
        png_fixed_point gamma;
        bool srgb;
    } cases[] = {{-1, true}, {45455, true}, {100000, false}, {220000, true}};
    for (const auto& c : cases) {
        RawPng raw;
        raw.width = 8;
        raw.height = 1;
        raw.colorType = PNG_COLOR_TYPE_GRAY;
        raw.bits = 1;
        raw.gamma = c.gamma;
        // Eight pixels packed in one byte, the leftmost in the highest bit. A set bit must come
        // back as 255 rather than 1, the full range of 8 bits.
        raw.rows = {0xA5};  // 1010 0101
        writeRaw(path("grey.png"), raw);
        const PngPicture read = readPng(path("grey.png"));
        EXPECT_EQ(read.channels, 1);
        EXPECT_EQ(read.bits, 8);
        EXPECT_EQ(read.srgb, c.srgb) << c.gamma;
        EXPECT_EQ(read.samples, (std::vector<std::uint16_t>{255, 0, 255, 0, 0, 255, 0, 255}));
    }
}

TEST_F(PngRead, FilesThatAreNoWholePngAreRefusedNamingThem) {
    std::ofstream(path("text.png")) << "not a picture at all\n";
    std::vector<std::uint8_t> pixels(64 * 64 * 3, 99);
    writeImage(path("whole.png"),
               Image{64, 64, 3, std::span<const std::uint8_t>(pixels), {}, {}, ImageKind::Color});
    const auto whole = static_cast<std::size_t>(fs::file_size(path("whole.png")));
    fs::copy_file(path("whole.png"), path("cut.png"));
    // Half the file still holds the eight signature bytes, so it passes as a PNG and the failure
    // has to come from libpng.
    fs::resize_file(path("cut.png"), whole / 2);
    RawPng wide;
    // One pixel past the limit, in a single row to keep the file small. The row is valid, so its
    // size is the one reason to refuse it.
    wide.width = MAX_PNG_READ_SIDE + 1;
    wide.height = 1;
    wide.colorType = PNG_COLOR_TYPE_GRAY;
    wide.rows.assign(wide.width, 0);
    writeRaw(path("wide.png"), wide);
    fs::create_directories(path("folder.png"));

    const struct {
        std::string file, message;
    } cases[] = {
        {path("missing.png"), path("missing.png") + ": cannot open: No such file or directory"},
        {path("text.png"), path("text.png") + ": not a PNG file"},
        {path("cut.png"), path("cut.png") + ": bad PNG: "},
        {path("wide.png"), path("wide.png") + ": 16385x1 pixels, more than 16384 a side"},
        {path("folder.png"), path("folder.png") + ": a directory"},
    };
    for (const auto& c : cases) {
        const std::string message = errorOf([&] { readPng(c.file); });
        // Compared as a prefix, because the text after "bad PNG: " is libpng's own wording.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // The prefix check would also pass if libpng's message were lost on the way, so this asks for
    // at least one character after it.
    EXPECT_GT(errorOf([&] { readPng(path("cut.png")); }).size(),
              (path("cut.png") + ": bad PNG: ").size());
}

}  // namespace
}  // namespace tarnixcli
