// SPDX-License-Identifier: Apache-2.0
// Finished images told from half and stale ones: every written image holds, none of its cut
// lengths does, nor a file of another size, depth or channel layout.
#include "cli/files/whole_image.h"

#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/files/image_file.h"

namespace tarnixcli {
namespace {

namespace fs = std::filesystem;

// Writes small noise images to a private folder with writeImage, then asks holdsWholeImage whether
// each file matches a shape that shapeOf took from in-memory images. The tests vary one side at a
// time: the file is cut or has a bit flipped while the shape stays, or the shape changes while the
// file stays. readAll supplies the raw bytes that the cuts and the damage start from. The
// fixture's SetUp must run before path() is used, since it sets the folder.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that is empty or does not open inserts nothing, so the result is then an empty
    // string.
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own folder, named by test and process id, so that tests run in parallel
// processes do not overwrite each other's files.
class WholeImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("tarnix_whole_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // Process ids are reused, so a folder left by a run that ended before TearDown could bear
        // the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

constexpr std::int32_t W = 21, H = 13;

/// Samples that do not compress to nothing.
template <class T>
std::vector<T> noise(std::size_t count) {
    // A fixed seed gives the same samples on every run. The state wraps modulo 2^32 and its top
    // byte becomes the sample, so values are 0 to 255 for each type, floats included; the first is
    // 61.
    std::vector<T> samples(count);
    std::uint32_t state = 7;
    for (T& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<T>(state >> 24);
    }
    return samples;
}

/// The cases: each file's layers as writeImage takes them.
struct Written {
    std::string name;
    std::vector<Image> layers;
};

// The layers that are written also give the expected shape, so only the cut can make the answer
// false.
TEST_F(WholeImageTest, AWrittenImageHoldsAndNoCutOfItDoes) {
    const auto narrow = noise<std::uint8_t>(W * H * 4);
    const auto wide = noise<std::uint16_t>(W * H * 3);
    const auto floats = noise<float>(W * H * 4);
    const std::vector<Written> files = {
        {"rgba.png", {{W, H, 4, std::span(narrow), {}, {}}}},
        {"grey16.png", {{W, H, 1, std::span(wide).first(W * H), {}, {}}}},
        {"rgb16.png", {{W, H, 3, std::span(wide), {}, {}}}},
        {"rgba.exr", {{W, H, 4, std::span<const float>(floats), {}, {}}}},
        {"layers.exr",
         {{W, H, 1, std::span<const float>(floats).first(W * H), {}, "alpha"},
          {W, H, 3, std::span<const float>(floats).first(W * H * 3), {}, "color"}}},
    };
    for (const Written& file : files) {
        const std::string at = path(file.name);
        writeImage(at, std::span<const Image>(file.layers));
        const ImageShape shape = shapeOf(file.layers);
        // Checked before the cuts: if the full file were refused, the refusals below would prove
        // nothing.
        ASSERT_TRUE(holdsWholeImage(at, shape)) << file.name;
        const std::string bytes = readAll(at);
        const std::string cut = path("cut_" + file.name);
        // Runs from the empty file to one byte short of the full one.
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            // The temporary stream closes at the end of this statement, so the bytes are on file
            // before the check reads them.
            std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
            ASSERT_FALSE(holdsWholeImage(cut, shape)) << file.name << " cut to " << size;
        }
    }
}

TEST_F(WholeImageTest, AnImageOfAnotherSizeDepthOrLayoutDoesNotHold) {
    const auto narrow = noise<std::uint8_t>(W * H * 4);
    const auto wide = noise<std::uint16_t>(W * H * 4);
    const auto floats = noise<float>(W * H * 4);
    const Image png{W, H, 4, std::span(narrow), {}, {}};
    const Image exr{W, H, 4, std::span<const float>(floats), {}, {}};
    writeImage(path("a.png"), png);
    writeImage(path("a.exr"), exr);
    fs::create_directory(path("folder.png"));
    fs::copy_file(path("a.png"), path("a.tif"));
    struct Case {
        std::string what, name;
        Image expected;
    };
    // The pixel spans are not resized to fit: the wider case claims 22 * 13 * 4 = 1144 samples
    // over 1092. These images go only to shapeOf, not to writeImage.
    const std::vector<Case> cases = {
        {"wider", "a.png", {W + 1, H, 4, std::span(narrow), {}, {}}},
        {"shorter", "a.png", {W, H - 1, 4, std::span(narrow), {}, {}}},
        {"16 bits", "a.png", {W, H, 4, std::span(wide), {}, {}}},
        {"RGB", "a.png", {W, H, 3, std::span(narrow), {}, {}}},
        {"grey", "a.png", {W, H, 1, std::span(narrow), {}, {}}},
        {"EXR wider", "a.exr", {W + 1, H, 4, std::span<const float>(floats), {}, {}}},
        {"EXR taller", "a.exr", {W, H + 1, 4, std::span<const float>(floats), {}, {}}},
        {"EXR RGB", "a.exr", {W, H, 3, std::span<const float>(floats), {}, {}}},
        {"EXR layer", "a.exr", {W, H, 4, std::span<const float>(floats), {}, "color"}},
        {"no file", "none.png", png},
        {"a folder", "folder.png", png},
        {"no image extension", "a.tif", png},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(holdsWholeImage(path(c.name), shapeOf({&c.expected, 1}))) << c.what;
    }
    // The unchanged shapes must still hold, which ties the refusals above to the one thing each
    // case changed.
    EXPECT_TRUE(holdsWholeImage(path("a.png"), shapeOf({&png, 1})));
    EXPECT_TRUE(holdsWholeImage(path("a.exr"), shapeOf({&exr, 1})));
    // A shape of several channel counts, or of any float channels, takes each of them.
    EXPECT_TRUE(holdsWholeImage(path("a.png"), {W, H, 8, {1, 3, 4}, {}}));
    // The file has 4 channels, so it is refused once 4 is missing from the accepted counts.
    EXPECT_FALSE(holdsWholeImage(path("a.png"), {W, H, 8, {1, 3}, {}}));
    EXPECT_TRUE(holdsWholeImage(path("a.exr"), {W, H, 8, {}, {}}));
}

TEST_F(WholeImageTest, APngWithADamagedBlockOfPixelsDoesNotHold) {
    const auto narrow = noise<std::uint8_t>(W * H * 4);
    const Image png{W, H, 4, std::span(narrow), {}, {}};
    writeImage(path("a.png"), png);
    std::string bytes = readAll(path("a.png"));
    const std::size_t data = bytes.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    // In a PNG the chunk's data follows its 4-byte type, so this flips one bit 16 bytes into the
    // data. The file's length and chunk layout stay as they were, and only a check of the content
    // can tell.
    bytes[data + 20] = static_cast<char>(bytes[data + 20] ^ 0x40);
    std::ofstream(path("b.png"), std::ios::binary) << bytes;
    EXPECT_FALSE(holdsWholeImage(path("b.png"), shapeOf({&png, 1})));
}

}  // namespace
}  // namespace tarnixcli
