// SPDX-License-Identifier: Apache-2.0
// The image writers: files read back with libpng and OpenEXR, samples and colour tags, PNG
// pixels against stb's writer, refused names and descriptions, and files left whole or not at
// all.
#include "cli/files/image_file.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>
#include <sys/resource.h>  // setrlimit
#include <unistd.h>        // getpid

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cli/files/cli_error.h"
#include "testkit/image_tags.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tarnixcli {
namespace {

namespace fs = std::filesystem;
using tarnix::testing::isRec709;
using tarnix::testing::PngFile;
using tarnix::testing::readExrTags;
using tarnix::testing::readPng;
using tarnix::testing::SRGB_CHROMATICITIES;

// Odd and unequal, so swapped sides or a wrong row stride garble the samples instead of passing.
// 23 rows also don't fill whole blocks of lines: OpenEXR's ZIP takes 16 lines at a time, which
// leaves a short second block of 7.
constexpr std::int32_t WIDTH = 37, HEIGHT = 23;

/// Ramps and noise, so that a PNG writer meets both smooth and busy rows.
template <class T>
std::vector<T> pattern(std::size_t count, std::uint32_t seed) {
    // The same count and seed give the same samples on each run, so a failure can be repeated.
    std::vector<T> samples(count);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top bits of the state, 8 for a byte and 16 for a 16-bit sample, because the
        // low bits of such a generator repeat after short periods. The shift holds for sample
        // types of at most 4 bytes.
        const std::uint32_t noise = state >> (32 - 8 * sizeof(T));
        // Each third sample is noise, the two after it lie on a ramp of step 7 that wraps at the
        // type's range: in 8 bits sample 37 is 259 - 256 = 3.
        samples[i] = static_cast<T>(i % 3 == 0 ? noise : i * 7);
    }
    return samples;
}

/// Every channel of an EXR file by name.
std::map<std::string, std::vector<float>> readExr(const fs::path& path, std::int32_t* width,
                                                  std::int32_t* height) {
    Imf::InputFile file(path.c_str());
    // Both corners of the window belong to it, hence the + 1 in the sizes: 0 to 36 is a width of
    // 37.
    const Imath::Box2i window = file.header().dataWindow();
    *width = window.max.x - window.min.x + 1;
    *height = window.max.y - window.min.y + 1;
    std::map<std::string, std::vector<float>> channels;
    for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
        // Must be checked here: OpenEXR converts other channel types to the frame buffer's type as
        // it reads, so a file of half floats would otherwise only show up as lost bits.
        EXPECT_EQ(it.channel().type, Imf::FLOAT) << it.name();
        channels[it.name()].resize(std::size_t(*width) * *height);
    }
    Imf::FrameBuffer frame;
    // A second pass, after each vector has its final size: the slices keep raw pointers into the
    // vectors, and a later resize could move the memory from under them.
    for (auto& [name, samples] : channels) {
        // Each channel gets a plane of its own, with steps of 4 bytes per sample and 4 x width per
        // row (148 for 37 columns). OpenEXR adds x and y times these steps to the base pointer, so
        // passing the vector's start relies on a data window that begins at 0, 0.
        frame.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(samples.data()),
                                      sizeof(float), sizeof(float) * *width));
    }
    // The frame buffer has to be set before readPixels, which fills the vectors through it; the
    // last row passed is included.
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return channels;
}

// Floats are compared by their bits because == would call a kept NaN different from itself and
// would not notice -0 turning into 0.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

/// Values a float file must keep bit for bit, the ordinary and the awkward, then a ramp.
std::vector<float> floatPattern(std::size_t count) {
    // 65504 is the largest finite half float and 3.0e38 lies far above it, so a detour through
    // 16-bit floats would show. The subnormal shows a flush to zero.
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -2.5f,
                             0.1f,
                             65504.0f,
                             3.0e38f,
                             1.0e-40f,  // subnormal
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // After the 11 special values comes the ramp: sample 11 is 11 / 7 - 3, about -1.43, and
        // sample 21 is 0. Most of its steps have no exact binary form, which fills the low
        // mantissa bits too. A count below 11 takes just the first special values.
        samples[i] = i < std::size(special) ? special[i] : static_cast<float>(i) / 7.0f - 3.0f;
    }
    return samples;
}

// Gives each test an empty folder of its own, so that expectOnly can hold the whole folder to a
// list and catch temporaries left behind by a writer.
class ImageFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process id keep tests that run at the same time in separate
        // processes out of each other's folders.
        dir_ = fs::temp_directory_path() /
               ("tarnix_image_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // Process ids are reused, so a run that ended before TearDown may have left a folder of
        // this very name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    /// The names in the folder, which must hold nothing but `kept`.
    void expectOnly(const std::vector<std::string>& kept) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // The iteration order of a folder is unspecified, so the names are sorted; callers have to
        // pass `kept` in sorted order as well. Names with a leading dot are listed too, so a
        // hidden temporary also fails the check.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, kept);
    }

    fs::path dir_;
};

// PNG

TEST_F(ImageFileTest, PngKeepsEverySampleAtBothDepthsAndEveryChannelCount) {
    for (std::int32_t channels = 1; channels <= 4; ++channels) {
        const std::size_t count = std::size_t(WIDTH) * HEIGHT * channels;
        // Different seeds give each channel count and depth its own noise, so samples of one image
        // can't pass for those of another.
        const auto narrow = pattern<std::uint8_t>(count, channels);
        const auto wide = pattern<std::uint16_t>(count, channels + 10);
        // The images only view `narrow` and `wide`, which therefore have to outlive them. The kind
        // is left at its default, Data.
        const Image images[] = {{WIDTH, HEIGHT, channels, std::span(narrow), {}, {}},
                                {WIDTH, HEIGHT, channels, std::span(wide), {}, {}}};
        for (const Image& image : images) {
            // Index 0 of ImageSamples is the 8-bit alternative; the order of the types in that
            // variant matters to this test.
            const int depth = image.samples.index() == 0 ? 8 : 16;
            const std::string name = std::to_string(channels) + "x" + std::to_string(depth);
            writeImage(path(name + ".png"), image);
            const PngFile decoded = readPng(path(name + ".png"));
            EXPECT_EQ(decoded.width, WIDTH) << name;
            EXPECT_EQ(decoded.height, HEIGHT) << name;
            EXPECT_EQ(decoded.channels, channels) << name;
            EXPECT_EQ(decoded.depth, depth) << name;
            // readPng gives samples of both depths as 16-bit numbers, and 8-bit ones are expected
            // at their own value, not scaled up: 200 stays 200.
            const std::vector<std::uint16_t> expected =
                depth == 8 ? std::vector<std::uint16_t>(narrow.begin(), narrow.end()) : wide;
            EXPECT_EQ(decoded.samples, expected) << name;
        }
    }
}

// An independent encoder as the reference. The decoded pixels are compared, not the files, since
// two PNG writers may choose other row filters and compress differently. Only 8-bit samples take
// part, the depth stb writes.
TEST_F(ImageFileTest, PngPixelsEqualThoseOfStbsWriter) {
    for (std::int32_t channels = 1; channels <= 4; ++channels) {
        const auto samples = pattern<std::uint8_t>(std::size_t(WIDTH) * HEIGHT * channels, 99);
        const std::string ours = path("ours.png"), stb = path("stb.png");
        // From stored (0) to the strongest compression (9): the level may change the file's size
        // but no sample. Each round replaces ours.png.
        for (int level : {0, 1, 9}) {
            writeImage(ours, Image{WIDTH, HEIGHT, channels, std::span(samples), {}, {}},
                       ImageOptions{level, ExrCompression::Zip, 1});
            // stb returns 0 on failure, and without this stop an older stb.png could be read in
            // its place. The last argument is the row step in bytes, here without padding.
            ASSERT_NE(stbi_write_png(stb.c_str(), WIDTH, HEIGHT, channels, samples.data(),
                                     WIDTH * channels),
                      0);
            const PngFile a = readPng(ours), b = readPng(stb);
            EXPECT_EQ(a.channels, b.channels) << channels;
            EXPECT_EQ(a.depth, b.depth) << channels;
            EXPECT_EQ(a.samples, b.samples) << channels << " channels, level " << level;
        }
    }
}

TEST_F(ImageFileTest, EncodedPngsAreTheBytesOfTheirFiles) {
    const auto narrow = pattern<std::uint8_t>(std::size_t(WIDTH) * HEIGHT * 3, 5);
    const auto wide = pattern<std::uint16_t>(std::size_t(WIDTH) * HEIGHT * 2, 6);
    const Image images[] = {{WIDTH, HEIGHT, 3, std::span(narrow), {}, {}, ImageKind::Color},
                            {WIDTH, HEIGHT, 2, std::span(wide), {}, {}, ImageKind::Data}};
    for (const Image& image : images) {
        for (int level : {1, 6}) {
            // Both calls need the same options, because the zlib level changes the compressed
            // bytes even where the pixels agree.
            const ImageOptions options{level, ExrCompression::Zip, 1};
            writeImage(path("file.png"), image, options);
            std::ifstream in(path("file.png"), std::ios::binary);
            const std::string file{std::istreambuf_iterator<char>(in), {}};
            EXPECT_EQ(encodePng(image, options), file) << image.channels << " level " << level;
        }
    }
    const Image floats{WIDTH, HEIGHT, 1, std::span<const float>(), {}, {}};
    // PNG has no float samples, and the refusal is a std::invalid_argument: a mistake of the
    // calling code, unlike the CliError for a file that can't be written.
    EXPECT_THROW(encodePng(floats), std::invalid_argument);
}

TEST_F(ImageFileTest, PngFilesAreTaggedSrgbForAColourAndGammaOneForData) {
    struct Case {
        ImageKind kind;
        int intent;  // -1: no sRGB chunk
        // libpng's fixed point, in units of 1/100000: 45455 is 0.45455, about 1 / 2.2, and 100000
        // is 1.0.
        png_fixed_point gamma;
        std::vector<png_fixed_point> chromaticities;
    };
    // The Data row also demands what must be absent: an sRGB chunk or chromaticities in a data
    // file would fail the comparison with -1 and the empty list.
    const Case cases[] = {
        {ImageKind::Color, PNG_sRGB_INTENT_PERCEPTUAL, 45455, SRGB_CHROMATICITIES},
        {ImageKind::Data, -1, 100000, {}}};
    for (const Case& c : cases) {
        for (std::int32_t channels = 1; channels <= 4; ++channels) {
            const std::size_t count = std::size_t(WIDTH) * HEIGHT * channels;
            const auto narrow = pattern<std::uint8_t>(count, channels + 20);
            const auto wide = pattern<std::uint16_t>(count, channels + 30);
            const Image images[] = {{WIDTH, HEIGHT, channels, std::span(narrow), {}, {}, c.kind},
                                    {WIDTH, HEIGHT, channels, std::span(wide), {}, {}, c.kind}};
            for (const Image& image : images) {
                const bool eight = image.samples.index() == 0;
                // Kind, channels and depth make up the name, so no file is written twice: a colour
                // of 3 channels at 16 bits is 1_3x16.
                const std::string name = std::to_string(int(c.kind)) + "_" +
                                         std::to_string(channels) + (eight ? "x8" : "x16");
                writeImage(path(name + ".png"), image);
                const PngFile read = readPng(path(name + ".png"));
                EXPECT_EQ(read.srgbIntent, c.intent) << name;
                EXPECT_EQ(read.gamma, c.gamma) << name;
                EXPECT_EQ(read.chromaticities, c.chromaticities) << name;
                // The tags change no sample.
                const std::vector<std::uint16_t> expected =
                    eight ? std::vector<std::uint16_t>(narrow.begin(), narrow.end()) : wide;
                EXPECT_EQ(read.samples, expected) << name;
            }
        }
    }
}

// EXR

TEST_F(ImageFileTest, ExrKeepsEveryFloatBitUnderEachCompression) {
    // In each entry zlib level, compression, threads. The 4-thread entries check that blocks
    // compressed at the same time still land in their places; with ZIP the 23 rows make two
    // blocks, 16 and 7 lines.
    const ImageOptions writes[] = {{1, ExrCompression::None, 1}, {1, ExrCompression::Zip, 1},
                                   {9, ExrCompression::Zip, 1},  {1, ExrCompression::Piz, 1},
                                   {1, ExrCompression::Zip, 4},  {1, ExrCompression::Piz, 4}};
    // The names OpenEXR must give each channel of the image, in the image's order.
    const std::vector<std::string> cases[] = {
        {"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
    for (const std::vector<std::string>& names : cases) {
        const auto channels = std::int32_t(names.size());
        // The special values run across the interleaved channels: with 4 channels they fill pixels
        // 0 and 1 and three samples of pixel 2, so the channels get different ones.
        const auto samples = floatPattern(std::size_t(WIDTH) * HEIGHT * channels);
        for (const ImageOptions& options : writes) {
            writeImage(path("f.exr"), Image{WIDTH, HEIGHT, channels, std::span(samples), {}, {}},
                       options);
            std::int32_t width = 0, height = 0;
            const auto read = readExr(path("f.exr"), &width, &height);
            EXPECT_EQ(width, WIDTH);
            EXPECT_EQ(height, HEIGHT);
            // The count rules out extra channels, and the lookups below then prove that the names
            // are exactly these.
            ASSERT_EQ(read.size(), names.size());
            for (std::int32_t k = 0; k < channels; ++k) {
                // Looked up by name because the file's channels come sorted (A, B, G, R), not in
                // the image's order.
                ASSERT_EQ(read.count(names[k]), 1u) << names[k];
                const std::vector<float>& channel = read.at(names[k]);
                for (std::size_t i = 0; i < channel.size(); ++i) {
                    // Planes on the left, interleaved samples on the right: sample 2 of G in an
                    // RGBA image is samples[2 * 4 + 1], number 9.
                    ASSERT_EQ(bitsOf(channel[i]), bitsOf(samples[i * channels + k]))
                        << names[k] << " sample " << i << ", compression "
                        << int(options.exrCompression);
                }
            }
        }
    }
}

TEST_F(ImageFileTest, ExrLayersKeepTheirChannelsUnderTheirNames) {
    const std::size_t pixels = std::size_t(WIDTH) * HEIGHT;
    const auto alpha = floatPattern(pixels), color = floatPattern(pixels * 3);
    std::vector<float> bump(pixels * 3);
    // A different value for each sample, so any swap of channels or pixels shows. The largest
    // index, 851 x 3 - 1 = 2552, is exact in a float.
    for (std::size_t i = 0; i < bump.size(); ++i) bump[i] = -float(i);
    // "alpha" and "color" take the default channel names of their count, "bump" brings its own.
    // Its Y doesn't clash with alpha's, since the layer's name goes in front of both.
    const Image layers[] = {{WIDTH, HEIGHT, 1, std::span(alpha), {}, "alpha"},
                            {WIDTH, HEIGHT, 3, std::span(color), {}, "color"},
                            {WIDTH, HEIGHT, 3, std::span(bump), {"X", "Y", "Z"}, "bump"}};
    writeImage(path("layers.exr"), layers);
    std::int32_t width = 0, height = 0;
    const auto read = readExr(path("layers.exr"), &width, &height);
    struct Expected {
        std::string name;
        const std::vector<float>* samples;
        std::size_t channels, index;
    };
    // `index` is the channel's place within a pixel of its layer, not in the file: color.B is
    // stored ahead of color.R but is read from offset 2 of each RGB triple.
    const Expected expected[] = {{"alpha.Y", &alpha, 1, 0}, {"bump.X", &bump, 3, 0},
                                 {"bump.Y", &bump, 3, 1},   {"bump.Z", &bump, 3, 2},
                                 {"color.B", &color, 3, 2}, {"color.G", &color, 3, 1},
                                 {"color.R", &color, 3, 0}};
    ASSERT_EQ(read.size(), std::size(expected));
    for (const Expected& e : expected) {
        ASSERT_EQ(read.count(e.name), 1u) << e.name;
        const std::vector<float>& channel = read.at(e.name);
        for (std::size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(bitsOf(channel[i]), bitsOf((*e.samples)[i * e.channels + e.index]))
                << e.name << " sample " << i;
        }
    }
}

TEST_F(ImageFileTest, ExrFilesCarryRec709ChromaticitiesAndTheKindOfEachLayer) {
    const std::size_t pixels = std::size_t(WIDTH) * HEIGHT;
    const auto one = floatPattern(pixels), three = floatPattern(pixels * 3);
    const auto layer = [&](const std::string& name, ImageKind kind, std::int32_t channels) {
        // Works for 1 or 3 channels only, the two sizes at hand. Both arms of the choice are named
        // vectors, so the span views one of them and not a temporary copy; they outlive all the
        // cases.
        Image image{WIDTH, HEIGHT, channels, std::span(channels == 1 ? one : three), {}, name};
        image.kind = kind;
        return image;
    };
    struct Case {
        std::vector<Image> layers;
        std::string kinds;
    };
    // A single layer without a name gives the bare kind, while a single named one is already
    // listed by name. The four-layer case moves Color ahead of Alpha although it comes second; the
    // last case keeps Tint before Color, which is the layers' order and not the alphabet's.
    const Case cases[] = {
        {{layer("", ImageKind::Color, 3)}, "color"},
        {{layer("", ImageKind::Data, 1)}, "data"},
        {{layer("Alpha", ImageKind::Data, 1)}, "data: Alpha"},
        {{layer("Alpha", ImageKind::Data, 1), layer("Color", ImageKind::Color, 3),
          layer("Bump", ImageKind::Data, 3), layer("Diffuse", ImageKind::Data, 1)},
         "color: Color; data: Alpha, Bump, Diffuse"},
        {{layer("Tint", ImageKind::Color, 3), layer("Color", ImageKind::Color, 3)},
         "color: Tint, Color"},
    };
    for (const Case& c : cases) {
        writeImage(path("k.exr"), c.layers);
        const auto tags = readExrTags(path("k.exr"));
        EXPECT_TRUE(tags.hasChromaticities) << c.kinds;
        EXPECT_TRUE(isRec709(tags.chromaticities)) << c.kinds;
        ASSERT_EQ(tags.strings.count(LAYER_KINDS_ATTRIBUTE), 1u) << c.kinds;
        EXPECT_EQ(tags.strings.at(LAYER_KINDS_ATTRIBUTE), c.kinds);
    }
}

// Names and descriptions refused

TEST_F(ImageFileTest, OtherExtensionsAreRefusedInOneLineAndWriteNothing) {
    const std::vector<float> samples(4, 0.5f);
    const Image image{1, 1, 4, std::span(samples), {}, {}};
    struct Case {
        std::string name;
        std::string named;  // what the message names
    };
    // The last extension decides (out.png.tmp is .tmp), the message gives it in lower case, and a
    // dot in a folder's name doesn't count. folder.exr doesn't exist either, yet the complaint is
    // about the extension, so that check comes before the folder is touched.
    const Case cases[] = {{"out.jpg", ".jpg"},
                          {"out.JPEG", ".jpeg"},
                          {"out.tif", ".tif"},
                          {"out.png.tmp", ".tmp"},
                          {"out", "without an extension"},
                          {"folder.exr/out", "without an extension"}};
    for (const Case& c : cases) {
        try {
            writeImage(path(c.name), image);
            ADD_FAILURE() << c.name << " was written";
        } catch (const CliError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            // The message has to name the refused extension and both supported ones, so that the
            // user can correct the path from this line alone.
            for (const std::string& part : {c.named, std::string(".png"), std::string(".exr")}) {
                EXPECT_NE(message.find(part), std::string::npos) << message;
            }
        }
    }
    expectOnly({});
    // The format comes from the text of the path alone: neither of these files exists.
    EXPECT_EQ(imageFormatOf("OUT.PNG"), ImageFormat::Png);
    EXPECT_EQ(imageFormatOf("a.b/out.Exr"), ImageFormat::Exr);
}

TEST_F(ImageFileTest, DescriptionsThatNoFormatHoldsAreRefused) {
    // Sized for 2 x 2 pixels of 4 and of 5 channels, so that the five-channel cases have the right
    // number of samples and can be refused for their channels only.
    const std::vector<std::uint8_t> bytes(2 * 2 * 4, 7), five(2 * 2 * 5, 7);
    const std::vector<float> floats(2 * 2 * 4, 0.5f), floats5(2 * 2 * 5, 0.5f),
        small(1 * 2 * 1, 0.5f);
    struct Case {
        std::string what;
        std::string name;
        std::vector<Image> layers;
    };
    // Five channels fail in EXR just because no channelNames are given, as the default names end
    // at four. Two layers named x would store the same channel names twice. The last case has 1 x
    // 2 x 1 = 2 samples, correct by itself but of another size than its neighbour.
    const std::vector<Case> cases = {
        {"too few samples", "a.png", {{2, 2, 3, std::span(bytes), {}, {}}}},
        {"no pixels", "a.exr", {{0, 2, 4, std::span(floats).first(0), {}, {}}}},
        {"float samples", "a.png", {{2, 2, 4, std::span(floats), {}, {}}}},
        {"five channels", "a.png", {{2, 2, 5, std::span(five), {}, {}}}},
        {"two images",
         "a.png",
         {{2, 2, 4, std::span(bytes), {}, {}}, {2, 2, 4, std::span(bytes), {}, {}}}},
        {"8-bit samples", "a.exr", {{2, 2, 4, std::span(bytes), {}, {}}}},
        {"unnamed channels", "a.exr", {{2, 2, 5, std::span(floats5), {}, {}}}},
        {"names twice",
         "a.exr",
         {{2, 2, 4, std::span(floats), {}, "x"}, {2, 2, 4, std::span(floats), {}, "x"}}},
        {"an unnamed layer among several",
         "a.exr",
         {{2, 2, 4, std::span(floats), {}, "x"}, {2, 2, 4, std::span(floats), {}, {}}}},
        {"sizes differ",
         "a.exr",
         {{2, 2, 4, std::span(floats), {}, "x"}, {1, 2, 1, std::span(small), {}, "y"}}},
    };
    for (const Case& c : cases) {
        // These are mistakes in the description of an image, so the exception is
        // std::invalid_argument, and they are found before a file appears under any name, as the
        // empty folder shows.
        EXPECT_THROW(writeImage(path(c.name), c.layers), std::invalid_argument) << c.what;
    }
    expectOnly({});
}

// Whole or nothing

TEST_F(ImageFileTest, AFailedWriteLeavesNoFileAndKeepsTheOldOne) {
    const std::size_t pixels = 128 * 128;
    // Large enough to break the 4096-byte limit below even when compressed: a third of the 65536
    // bytes, some 21,800, is noise that zlib can't shrink.
    const auto narrow = pattern<std::uint8_t>(pixels * 4, 5);
    const auto floats = floatPattern(pixels * 4);
    const Image images[] = {{128, 128, 4, std::span(narrow), {}, {}},
                            {128, 128, 4, std::span(floats), {}, {}}};
    const char* extensions[] = {".png", ".exr"};
    ::rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a file outgrows its limit. Ignored, it lets the
    // write fail with EFBIG, which the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int format = 0; format < 2; ++format) {
        const std::string ext = extensions[format];
        fs::create_directory(path("busy" + ext));
        // The temporary stream closes at the end of the statement, so "old" is on disk before any
        // limit is set.
        std::ofstream(path("old" + ext)) << "old";
        struct Case {
            fs::path target;
            bool limitSize;
            int reason;  // the errno whose words end the message
        };
        // Three places to fail: no folder for the temporary, a folder standing where the finished
        // file should go, and a write cut short halfway.
        const Case cases[] = {{path("none/x" + ext), false, ENOENT},
                              {path("busy" + ext), false, EISDIR},
                              {path("old" + ext), true, EFBIG}};
        for (const Case& c : cases) {
            ::rlimit limit = saved;
            // Only the soft limit is lowered; the hard one stays, so the process may raise it
            // again afterwards.
            if (c.limitSize) limit.rlim_cur = 4096;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            std::string message;
            try {
                writeImage(c.target, images[format]);
            } catch (const CliError& error) {
                message = error.what();
            }
            // Restored before the checks, because the limit holds for the whole process and would
            // also hit a test log written to a file.
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
            // The message is compared whole: the path asked for, not the temporary's, then the
            // system's words for the cause. If nothing was thrown it is still empty and fails
            // here.
            EXPECT_EQ(message, c.target.string() + ": cannot write: " + std::strerror(c.reason));
        }
        std::ifstream old(path("old" + ext));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old") << ext;
        EXPECT_TRUE(fs::is_directory(path("busy" + ext)));
    }
    std::signal(SIGXFSZ, SIG_DFL);
    // Sorted, as expectOnly needs. The folder "none" must not have been created, nor any temporary
    // left by the six failures.
    expectOnly({"busy.exr", "busy.png", "old.exr", "old.png"});
}

// Written a band of rows at a time

/// The bytes of a file.
std::string bytesOf(const fs::path& path) {
    // A file that can't be opened gives an empty string and no error, so callers have to rule out
    // two empty results being equal.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// Rows [first, first + count) of a layer's samples.
ImageSamples rowsOf(const Image& image, std::int32_t first, std::int32_t count) {
    // Widened before multiplying, so the product isn't formed in 32 bits. Rows 3 to 5 of a 37 x 3
    // image start at sample 333 and take 333. The result views the image's own memory.
    const std::size_t start = std::size_t(first) * image.width * image.channels;
    const std::size_t size = std::size_t(count) * image.width * image.channels;
    // The declared return type is needed: each alternative yields a span of another type, and
    // std::visit wants one type from all of them.
    return std::visit([&](const auto& span) -> ImageSamples { return span.subspan(start, size); },
                      image.samples);
}

TEST_F(ImageFileTest, FilesWrittenByRowsAreTheBytesOfWholeImages) {
    const auto narrow = pattern<std::uint8_t>(std::size_t(WIDTH) * HEIGHT * 3, 5);
    const auto wide = pattern<std::uint16_t>(std::size_t(WIDTH) * HEIGHT * 1, 6);
    const auto floats = floatPattern(std::size_t(WIDTH) * HEIGHT * 3);
    const auto grey = floatPattern(std::size_t(WIDTH) * HEIGHT);
    const struct {
        const char* name;
        std::vector<Image> layers;
        ImageOptions options;
    } cases[] = {
        {"rgb.png",
         {{WIDTH, HEIGHT, 3, std::span(narrow), {}, {}, ImageKind::Color}},
         {1, ExrCompression::Zip, 1}},
        {"grey.png", {{WIDTH, HEIGHT, 1, std::span(wide), {}, {}}}, {6, ExrCompression::Zip, 1}},
        {"one.exr", {{WIDTH, HEIGHT, 1, std::span(grey), {}, {}}}, {1, ExrCompression::Zip, 1}},
        {"layers.exr",
         {{WIDTH, HEIGHT, 3, std::span(floats), {}, "Color", ImageKind::Color},
          {WIDTH, HEIGHT, 1, std::span(grey), {}, "Alpha"}},
         {1, ExrCompression::Zip, 1}},
        {"piz.exr", {{WIDTH, HEIGHT, 3, std::span(floats), {}, {}}}, {1, ExrCompression::Piz, 4}},
    };
    for (const auto& c : cases) {
        writeImage(path(c.name), std::span<const Image>(c.layers), c.options);
        const std::string whole = bytesOf(path(c.name));
        // Keeps a missing or empty file from counting as equal to another one below.
        ASSERT_GT(whole.size(), 100u) << c.name;
        // Bands of one row, of a few, uneven, and of the whole image at once.
        for (const std::int32_t band : {1, 3, 7, 16, HEIGHT}) {
            std::vector<Image> shape = c.layers;
            for (Image& layer : shape) {
                // An empty span still carries its sample type, from which the writer takes the
                // depth; the samples themselves come with each write.
                layer.samples =
                    std::visit([](const auto& span) -> ImageSamples { return span.subspan(0, 0); },
                               layer.samples);
            }
            const std::string name = std::string("rows.") + c.name;
            {
                ImageRowWriter writer(path(name), shape, c.options);
                for (std::int32_t first = 0; first < HEIGHT; first += band) {
                    const std::int32_t count = std::min(band, HEIGHT - first);
                    std::vector<ImageSamples> rows;
                    // One entry per layer, in the order of the constructor's layers, which is how
                    // the writer tells them apart.
                    for (const Image& layer : c.layers) rows.push_back(rowsOf(layer, first, count));
                    writer.write(count, rows);
                }
                writer.commit();
            }
            EXPECT_EQ(bytesOf(path(name)), whole) << c.name << " in bands of " << band;
            // Removed so that the next band can't pass on the file of the one before.
            fs::remove(path(name));
        }
    }
}

TEST_F(ImageFileTest, ARowWriterDroppedOrOverfedLeavesNoFile) {
    const auto narrow = pattern<std::uint8_t>(std::size_t(WIDTH) * HEIGHT, 5);
    const Image shape{WIDTH, HEIGHT, 1, std::span<const std::uint8_t>(), {}, {}};
    const ImageSamples row = std::span(narrow).subspan(0, WIDTH);
    {
        // Leaves the block without commit: the destructor alone has to clear away the temporary.
        ImageRowWriter writer(path("dropped.png"), {shape});
        writer.write(1, {&row, 1});
    }
    {
        ImageRowWriter writer(path("early.png"), {shape});
        writer.write(1, {&row, 1});
        // One row of 23 is written, so commit refuses to put an unfinished image under the name.
        EXPECT_THROW(writer.commit(), std::invalid_argument);
        // 36 samples for a row of 37: the count has to match rows x width x channels exactly.
        const ImageSamples wrong = std::span(narrow).subspan(0, WIDTH - 1);
        EXPECT_THROW(writer.write(1, {&wrong, 1}), std::invalid_argument);
        const ImageSamples all = std::span(narrow);
        // 851 samples are right for 23 rows, but with the row already written they would make 24.
        EXPECT_THROW(writer.write(HEIGHT, {&all, 1}), std::invalid_argument);
    }
    // Checked after both blocks, since the writers remove their temporaries only when destroyed.
    expectOnly({});
    // Fails in the constructor, which opens the temporary beside the target, so a bad folder is
    // reported before any row is made.
    EXPECT_THROW(ImageRowWriter(path("missing/folder.png"), {shape}), CliError);
}

}  // namespace
}  // namespace tarnixcli
