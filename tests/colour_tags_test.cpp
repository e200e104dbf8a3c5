// SPDX-License-Identifier: Apache-2.0
// The colour of the files tarnix writes, end to end: a bake's colour PNG sRGB-encoded and
// tagged so, its data PNGs linear and tagged gamma 1.0, its EXR texels the node's values with
// the layers' kinds; each render view's files tagged as the colour or the data it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/cube.h"
#include "testkit/image_files.h"
#include "testkit/image_tags.h"

namespace {

using tarnix::testing::csvNumbers;
using tarnix::testing::CUBE_OBJ;
using tarnix::testing::exrChannel;
using tarnix::testing::isRec709;
using tarnix::testing::PngFile;
using tarnix::testing::readExrTags;
using tarnix::testing::readPng;
using tarnix::testing::SRGB_CHROMATICITIES;
using tarnix::testing::textLines;

/// The file's layer kinds; "(none)" without them.
std::string layerKinds(const tarnix::testing::ExrTags& tags) {
    const auto found = tags.strings.find("tarnixLayerKinds");
    return found == tags.strings.end() ? "(none)" : found->second;
}

/// The sRGB curve of a linear value in 0..1.
double srgb(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

/// A value as an 8- or 16-bit sample: clamped to 0..1 and rounded to 0..top.
std::uint16_t sample(double v, double top) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return std::uint16_t(top);
    return std::uint16_t(std::lround(v * top));
}

class ColourTagsTest : public tarnix::testing::CliRunner {};

TEST_F(ColourTagsTest, BakedColourIsSrgbInPngAndEveryValueExactInExr) {
    // A unit square at z = 0 whose UVs are its x and y: at 8x8 texels every texel centre's 3D
    // point is exactly (u, v, 0). Colours with a channel low enough for the curve's straight
    // piece.
    const std::string obj = write("square.obj",
                                  "v 0 0 0\nv 0.5 0 0\nv 1 0 0\nv 0 1 0\nv 0.5 1 0\nv 1 1 0\n"
                                  "vt 0 0\nvt 0.5 0\nvt 1 0\nvt 0 1\nvt 0.5 1\nvt 1 1\n"
                                  "f 1/1 2/2 5/5 4/4\nf 2/2 3/3 6/6 5/5\n");
    const std::vector<std::string> settings = {
        "--outputs", "Alpha,Color,Bump",        "--set", "Base Color=0.9,0.35,0.002",
        "--set",     "Tarnix Color=0.05,0.6,1", "--set", "Distance=0.3"};
    constexpr int SIZE = 8;
    std::string points;
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            points += std::to_string((x + 0.5) / SIZE) + "," +
                      std::to_string(1 - (y + 0.5) / SIZE) + ",0\n";
        }
    }
    std::vector<std::string> evalArgs = {"eval", obj};
    evalArgs.insert(evalArgs.end(), settings.begin(), settings.end());
    const std::vector<std::string> rows = textLines(runZero(evalArgs, points).out);
    ASSERT_EQ(rows.size(), 1u + SIZE * SIZE);
    ASSERT_EQ(rows[0], "alpha,color_r,color_g,color_b,bump_x,bump_y,bump_z");
    // Each texel's values as the bake keeps them: the node's, as floats.
    std::vector<std::vector<float>> texels;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        std::vector<float> values;
        for (double v : csvNumbers(rows[i])) values.push_back(static_cast<float>(v));
        ASSERT_EQ(values.size(), 7u);
        texels.push_back(values);
    }

    const auto bake = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> args = {"bake",   obj,   "-o",           path(out),
                                         "--size", "8x8", "--no-progress"};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), more.begin(), more.end());
        runZero(args);
    };

    // EXR: every texel bit for bit, and the layers' kinds.
    bake("m.exr", {});
    struct Channel {
        std::string name;
        std::size_t value;  // its place in a texel's values
    };
    const Channel channels[] = {{"Alpha.Y", 0}, {"Color.R", 1}, {"Color.G", 2}, {"Color.B", 3},
                                {"Bump.R", 4},  {"Bump.G", 5},  {"Bump.B", 6}};
    for (const Channel& channel : channels) {
        int width = 0;
        const std::vector<float> read = exrChannel(path("m.exr"), channel.name, &width);
        ASSERT_EQ(read.size(), texels.size()) << channel.name;
        for (std::size_t i = 0; i < texels.size(); ++i) {
            ASSERT_EQ(read[i], texels[i][channel.value]) << channel.name << " texel " << i;
        }
    }
    const auto exrTags = readExrTags(path("m.exr"));
    EXPECT_TRUE(exrTags.hasChromaticities);
    EXPECT_TRUE(isRec709(exrTags.chromaticities));
    EXPECT_EQ(layerKinds(exrTags), "color: Color; data: Alpha, Bump");

    // PNG, one file per output: Color sRGB-encoded; Alpha and Bump linear, as they were.
    struct Output {
        std::string file;
        std::size_t first, channels;
        bool color;
    };
    const Output outputs[] = {{"alpha", 0, 1, false}, {"color", 1, 3, true}, {"bump", 4, 3, false}};
    for (const int depth : {8, 16}) {
        const std::string base = "m" + std::to_string(depth);
        bake(base + ".png", {"--depth", std::to_string(depth)});
        const double top = depth == 8 ? 255.0 : 65535.0;
        for (const Output& output : outputs) {
            const std::string name = base + "." + output.file + ".png";
            const PngFile png = readPng(path(name));
            ASSERT_EQ(png.depth, depth) << name;
            ASSERT_EQ(png.samples.size(), texels.size() * output.channels) << name;
            EXPECT_EQ(png.srgbIntent, output.color ? 0 : -1) << name;
            EXPECT_EQ(png.gamma, output.color ? 45455 : 100000) << name;
            EXPECT_EQ(png.chromaticities,
                      output.color ? SRGB_CHROMATICITIES : std::vector<png_fixed_point>{})
                << name;
            for (std::size_t i = 0; i < texels.size(); ++i) {
                for (std::size_t c = 0; c < output.channels; ++c) {
                    const double v = texels[i][output.first + c];
                    const double stored = output.color            ? srgb(std::clamp(v, 0.0, 1.0))
                                          : output.file == "bump" ? 0.5 + 0.5 * v
                                                                  : v;
                    ASSERT_EQ(png.samples[i * output.channels + c], sample(stored, top))
                        << name << " texel " << i << " channel " << c << ": " << v;
                }
            }
        }
    }
}

TEST_F(ColourTagsTest, RendersAreTaggedAsTheColourOrTheDataTheirViewShows) {
    const std::string cube = write("cube.obj", CUBE_OBJ);
    struct Case {
        std::string what;
        std::vector<std::string> args;
        bool color;
    };
    const Case cases[] = {{"shaded", {"render", cube}, true},
                          {"color", {"render", cube, "--view", "color"}, true},
                          {"alpha", {"render", cube, "--view", "alpha"}, false},
                          {"bump", {"render", cube, "--view", "bump"}, false},
                          {"preview", {"preview"}, true}};
    for (const Case& c : cases) {
        const std::string& what = c.what;
        for (const char* file : {"r.png", "r.exr"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-o", path(file), "--size", "16x12", "--no-progress"});
            runOk(args);
        }
        const PngFile png = readPng(path("r.png"));
        EXPECT_EQ(png.srgbIntent, c.color ? 0 : -1) << what;
        EXPECT_EQ(png.gamma, c.color ? 45455 : 100000) << what;
        EXPECT_EQ(png.chromaticities,
                  c.color ? SRGB_CHROMATICITIES : std::vector<png_fixed_point>{})
            << what;
        const auto exr = readExrTags(path("r.exr"));
        EXPECT_TRUE(exr.hasChromaticities) << what;
        EXPECT_TRUE(isRec709(exr.chromaticities)) << what;
        EXPECT_EQ(layerKinds(exr), c.color ? "color" : "data") << what;
    }
}

}  // namespace
