// SPDX-License-Identifier: Apache-2.0
// The tarnix command end to end, on seeing what is selected: the edges view (which edges,
// in which colours, hidden ones left out, the same bytes for every thread count), the
// turntable's frames, and contact sheets of known images and of renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/cube.h"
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

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::linesStarting;
using tarnix::testing::PngFile;
using tarnix::testing::readPng;
using tarnix::testing::readWholeFile;

// Each test runs the tarnix command on small meshes or images that it mostly writes itself, then
// judges the files and messages the command leaves. Two kinds of evidence are used: whole files
// compared byte for byte where two commands must give the same picture, and pixel counts where
// only the presence of a colour matters. For the edges, kindPixels finds lines even where they
// blend with what lies under them, while exactPixels wants the pure colour. For the sheets,
// writeSolid makes inputs whose every pixel is known and pixelOf reads the result back at
// positions worked out from the layout. Tests reuse file names such as plain.png, so a picture
// must be read or compared before the next command overwrites it.
class ViewsCli : public tarnix::testing::CliRunner {};

// The edges view

/// The kinds' colours as the help gives them (8-bit sRGB): perimeter, inner, outer.
constexpr std::uint16_t KIND_COLORS[3][3] = {{255, 210, 0}, {40, 140, 255}, {255, 40, 40}};
// The index 0, 1, 2 means the same kind here, in KIND_COLORS, in the counts of kindPixels and in
// the drawn flags of the cases, so a change of order must be made in all of them.
constexpr const char* KIND_NAMES[3] = {"perimeter", "inner", "outer"};

/// The L of (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) raised from z = 0 to 1, each cap fanned from
/// a corner that sees the whole L: one concave (inner) edge, up the corner at (1, 1).
constexpr char L_SHAPE_OBJ[] =
    "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\n"
    "v 0 0 1\nv 2 0 1\nv 2 1 1\nv 1 1 1\nv 1 2 1\nv 0 2 1\n"
    "f 1 6 5 4 3 2\nf 7 8 9 10 11 12\n"
    "f 1 2 8 7\nf 2 3 9 8\nf 3 4 10 9\nf 4 5 11 10\nf 5 6 12 11\nf 6 1 7 12\n";

/// One quad, open: four perimeter edges.
constexpr char QUAD_OBJ[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

/// The pixels of each kind's hue: yellow, blue or red standing out by at least 48 of 255
/// from the other channels, as a line makes them over the grey or green object or the
/// background (where it covers the pixel wholly, its colour exactly).
std::array<int, 3> kindPixels(const PngFile& image) {
    // The margin has to stay above 45: pure perimeter yellow (255, 210, 0) has r - max(g, b) = 45,
    // so a smaller one would count every yellow line as red too.
    constexpr int STANDS_OUT = 48;
    std::array<int, 3> counts{};
    // The samples are taken as RGBA, four to a pixel; the bound p + 3 keeps the last read inside
    // the array and makes an empty image count as zero.
    for (std::size_t p = 0; p + 3 < image.samples.size(); p += 4) {
        const int r = image.samples[p], g = image.samples[p + 1], b = image.samples[p + 2];
        if (image.samples[p + 3] == 0) continue;
        // The three tests are independent, not a choice of one: an orange blend such as (200, 100,
        // 20) counts as yellow (100 - 20 = 80) and as red (200 - 100 = 100). Greys have equal
        // channels and count as none.
        counts[0] += std::min(r, g) - b >= STANDS_OUT ? 1 : 0;
        counts[1] += b - std::max(r, g) >= STANDS_OUT ? 1 : 0;
        counts[2] += r - std::max(g, b) >= STANDS_OUT ? 1 : 0;
    }
    return counts;
}

/// The opaque pixels of exactly the kind's colour: where a line covers a pixel wholly.
int exactPixels(const PngFile& image, int kind) {
    int count = 0;
    for (std::size_t p = 0; p + 3 < image.samples.size(); p += 4) {
        const std::uint16_t* c = KIND_COLORS[kind];
        // Alpha must be 255 as well, so a line's pixel at the object's rim that is partly
        // transparent is left out even if its colour matches. The comparison holds for 8-bit
        // samples only.
        count += image.samples[p] == c[0] && image.samples[p + 1] == c[1] &&
                         image.samples[p + 2] == c[2] && image.samples[p + 3] == 255
                     ? 1
                     : 0;
    }
    return count;
}

// Each case is rendered twice with the same options, once as edges and once as shaded. The colour
// counts show which kinds were drawn; the comparison of the two files shows whether anything was
// drawn at all, in whatever colour.
TEST_F(ViewsCli, TheEdgesViewDrawsEachSelectedEdgeInItsKindsColourAndNoOther) {
    const struct {
        const char* name;
        const char* obj;
        std::vector<std::string> options;
        // A case that gives {} here gets three false values, which means that no kind may appear.
        std::array<bool, 3> drawn;  // perimeter, inner, outer
    } cases[] = {
        {"cube", tarnix::testing::CUBE_OBJ, {}, {false, false, true}},
        {"cube, Edge Angle 180", tarnix::testing::CUBE_OBJ, {"--set", "Edge Angle=180"}, {}},
        {"cube, Outer Edges off", tarnix::testing::CUBE_OBJ, {"--set", "Outer Edges=off"}, {}},
        {"L", L_SHAPE_OBJ, {"--up", "z", "--camera", "az=135,el=30"}, {false, true, true}},
        {"L, Inner Edges off",
         L_SHAPE_OBJ,
         {"--up", "z", "--camera", "az=135,el=30", "--set", "Inner Edges=off"},
         {false, false, true}},
        {"open quad", QUAD_OBJ, {}, {true, false, false}},
        {"open quad from below", QUAD_OBJ, {"--camera", "el=-40"}, {true, false, false}},
    };
    for (const auto& c : cases) {
        const std::string mesh = write("mesh.obj", c.obj);
        // The order matters: the shaded run below replaces elements 3 (the output file) and 8 (the
        // view) by index. A case's options go in after these nine, so they don't shift them.
        std::vector<std::string> args = {"render",          mesh,     "-o",
                                         path("edges.png"), "--size", "160x120",
                                         "--no-progress",   "--view", "edges"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        runOk(args);
        const std::array<int, 3> counts = kindPixels(readPng(path("edges.png")));
        for (int k = 0; k < 3; ++k) {
            // A drawn kind must show in more than 40 of the 160x120 pixels, so that a few stray
            // blends don't pass for a line; a kind not drawn may not tint even one pixel.
            if (c.drawn[k]) {
                EXPECT_GT(counts[k], 40) << c.name << ": " << KIND_NAMES[k];
            } else {
                EXPECT_EQ(counts[k], 0) << c.name << ": " << KIND_NAMES[k];
            }
        }
        // The lines lie over the shaded view; without selected edges it is that view.
        std::vector<std::string> shaded = args;
        shaded[3] = path("shaded.png");
        shaded[8] = "shaded";
        runOk(shaded);
        const bool none = !c.drawn[0] && !c.drawn[1] && !c.drawn[2];
        // This checks both directions: the files must be equal when no kind is drawn and must
        // differ when one is. Equality of bytes also means that the edges view may add nothing
        // else to the file, such as a tag.
        EXPECT_EQ(readWholeFile(path("edges.png")) == readWholeFile(path("shaded.png")), none)
            << c.name;
    }
}

/// A plate at z = 0 with a box through it: with Contact Edges on, their crossing, the square
/// round the box on the plate, is a contact edge of the mesh.
constexpr char BOX_THROUGH_PLATE_OBJ[] =
    "v -2 -2 0\nv 2 -2 0\nv 2 2 0\nv -2 2 0\n"
    "v -0.5 -0.5 -1\nv 0.5 -0.5 -1\nv 0.5 0.5 -1\nv -0.5 0.5 -1\n"
    "v -0.5 -0.5 1\nv 0.5 -0.5 1\nv 0.5 0.5 1\nv -0.5 0.5 1\n"
    "f 1 2 3 4\n"
    "f 5 8 7 6\nf 9 10 11 12\nf 5 6 10 9\nf 6 7 11 10\nf 7 8 12 11\nf 8 5 9 12\n";

TEST_F(ViewsCli, ContactEdgesAreDrawnInTheirOwnColour) {
    const std::string mesh = write("bolted.obj", BOX_THROUGH_PLATE_OBJ);
    // Magenta is red and blue both standing out from green. None of the other kinds' colours
    // passes: yellow gives 0 - 210, blue 40 - 140 and red 40 - 40, all below 48.
    const auto magenta = [](const PngFile& image) {
        int count = 0;
        for (std::size_t p = 0; p + 3 < image.samples.size(); p += 4) {
            const int r = image.samples[p], g = image.samples[p + 1], b = image.samples[p + 2];
            if (image.samples[p + 3] != 0 && std::min(r, b) - g >= 48) ++count;
        }
        return count;
    };
    // The other three kinds are off in both runs, so Contact Edges is the only difference between
    // them, and the "off" run shows that the shaded view has no magenta of its own.
    for (const char* contact : {"on", "off"}) {
        runOk({"render", mesh, "-o", path("edges.png"), "--size", "200x150", "--no-progress",
               "--view", "edges", "--set", "Perimeter Edges=off", "--set", "Inner Edges=off",
               "--set", "Outer Edges=off", "--set", std::string("Contact Edges=") + contact});
        const int drawn = magenta(readPng(path("edges.png")));
        if (std::string(contact) == "on") {
            EXPECT_GT(drawn, 40);
        } else {
            EXPECT_EQ(drawn, 0);
        }
    }
}

TEST_F(ViewsCli, EdgesBehindTheSurfaceAreNotDrawn) {
    // From the front, perspective draws the back face's edges and the side edges inside the
    // front face's square, which hides them: only the square's outline shows.
    const std::string mesh = write("cube.obj", tarnix::testing::CUBE_OBJ);
    runOk({"render", mesh, "-o", path("front.png"), "--size", "200x200", "--camera", "front",
           "--view", "edges", "--no-progress"});
    const PngFile image = readPng(path("front.png"));
    // The bounds start inside out, so the first opaque pixel sets all four. If the image is wholly
    // transparent, right - left is -1 - 200 = -201 and the assertion below fails.
    int left = image.width, right = -1, top = image.height, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.samples[4 * (std::size_t(y) * image.width + x) + 3] == 0) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    // This is fatal because the rest depends on it: with a tiny or missing object the inset would
    // be zero or negative and the counts below would say nothing.
    ASSERT_GT(right - left, 100);
    // The lines lie along the edge of the box, so a tenth of each side is set apart for them. With
    // a box 120 pixels wide, columns up to 12 from either side count as outline and only those
    // further in as inside.
    const int insetX = (right - left) / 10, insetY = (bottom - top) / 10;
    int inside = 0, outline = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            const std::uint16_t* p = &image.samples[4 * (std::size_t(y) * image.width + x)];
            if (p[0] - std::max(p[1], p[2]) < 48) continue;  // not red (kindPixels)
            const bool within =
                x > left + insetX && x < right - insetX && y > top + insetY && y < bottom - insetY;
            // The conditional yields the counter itself, not a copy, so each red pixel raises
            // exactly one of the two.
            ++(within ? inside : outline);
        }
    }
    EXPECT_EQ(inside, 0);
    // The count allows for four sides of about 100 pixels each, the least width accepted above.
    EXPECT_GT(outline, 4 * 100);
}

TEST_F(ViewsCli, EveryThreadCountGivesTheSameEdgesView) {
    const std::string mesh = std::string(TARNIX_SOURCE_DIR) + "/examples/panel_block.obj";
    std::string first;
    for (const char* threads : {"1", "3", "8"}) {
        runOk({"render", mesh, "-o", path("view.png"), "--size", "160x120", "--view", "edges",
               "--threads", threads, "--no-progress"});
        const std::string bytes = readWholeFile(path("view.png"));
        // The one-thread run comes first and becomes the reference; its own comparison is
        // trivially true, and the runs with 3 and 8 threads are held to it.
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
    // The example's slots and steps have inner edges, its rims outer ones, many of them
    // slanted, so that they cover pixel centres wholly.
    const PngFile view = readPng(path("view.png"));
    // The file read is that of the last run. The exact colours are asked for here, so blended
    // pixels alone would not be enough.
    EXPECT_GT(exactPixels(view, 1), 10);
    EXPECT_GT(exactPixels(view, 2), 10);
    // For the absent kind the looser kindPixels is the stricter check: not even a blended trace of
    // yellow may appear.
    EXPECT_EQ(kindPixels(view)[0], 0);
}

// Asking for edges here must end with status 2 and one message, before an output file is made.
TEST_F(ViewsCli, ThePreviewHasNoEdgesToDraw) {
    const CliResult result = run({"preview", "-o", path("p.png"), "--view", "edges"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "tarnix: --view edges draws a mesh's selected edges: the preview has none\n");
    EXPECT_FALSE(fs::exists(path("p.png")));
}

// The turntable

TEST_F(ViewsCli, ATurntablesFrameKIsTheRenderAtTheAzimuthTurnedByKLessOneNths) {
    // The L looks different from each of the angles used, so frames in a wrong order or with a
    // wrong turn would not match their plain renders.
    const std::string mesh = write("l.obj", L_SHAPE_OBJ);
    const std::vector<std::string> common = {"--size", "64x48", "--no-progress", "--up", "z"};
    const auto render = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> args = {"render", mesh, "-o", path(out)};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), more.begin(), more.end());
        return runOk(args);
    };
    const CliResult turntable = render("t.png", {"--turntable", "3", "--camera", "el=20"});
    // One line per frame is expected, and the line for the last frame must also name its file,
    // numbered with four digits from 0001.
    EXPECT_EQ(linesStarting(turntable.out, "wrote ").size(), 3u);
    EXPECT_EQ(linesStarting(turntable.out, "frame 3 of 3 written: " + path("t_0003.png")).size(),
              1u);
    // Both ends are checked: numbering doesn't start at 0, and the full turn, which would repeat
    // frame 1, is not rendered as a fourth frame.
    EXPECT_FALSE(fs::exists(path("t_0004.png")));
    EXPECT_FALSE(fs::exists(path("t_0000.png")));
    // Three frames are 360 / 3 = 120 degrees apart, starting from the azimuth 35 that holds when
    // the camera option gives only an elevation: 35, 155, 275.
    const char* azimuths[] = {"35", "155", "275"};
    for (int k = 0; k < 3; ++k) {
        render("plain.png", {"--camera", std::string("el=20,az=") + azimuths[k]});
        const std::string frame = "t_000" + std::to_string(k + 1) + ".png";
        EXPECT_EQ(readWholeFile(path(frame)), readWholeFile(path("plain.png"))) << frame;
    }
    // Frame 1 is the plain render itself, and the frames differ.
    render("plain.png", {"--camera", "el=20"});
    EXPECT_EQ(readWholeFile(path("t_0001.png")), readWholeFile(path("plain.png")));
    EXPECT_NE(readWholeFile(path("t_0001.png")), readWholeFile(path("t_0002.png")));

    // --frames picks among the frames; a frame beyond them is refused.
    fs::remove(path("t_0002.png"));
    // A new base name is used, so the files of the full turntable can't stand in for ones this run
    // should or should not write.
    render("u.png", {"--turntable", "3", "--camera", "el=20", "--frames", "2"});
    EXPECT_TRUE(fs::exists(path("u_0002.png")));
    EXPECT_FALSE(fs::exists(path("u_0001.png")));
    EXPECT_FALSE(fs::exists(path("u_0003.png")));
    render("plain.png", {"--camera", "el=20,az=155"});
    // Frame 2 on its own still has azimuth 35 + 120 = 155: the choice of frames doesn't change the
    // angles, which depend on the turntable's count.
    EXPECT_EQ(readWholeFile(path("u_0002.png")), readWholeFile(path("plain.png")));
    // The first pair's type is written out because the braced entries after it have no type of
    // their own to deduce the list from.
    for (const auto& [args, message] :
         {std::pair<std::vector<std::string>, std::string>{
              {"--turntable", "3", "--frames", "2-4"},
              "tarnix: --frames takes frame 4, not one of the turntable's frames 1 to 3\n"},
          {{"--turntable", "3", "--frames", "0"},
           "tarnix: --frames takes frame 0, not one of the turntable's frames 1 to 3\n"},
          {{"--turntable", "0"}, "tarnix: bad --turntable 0: expected 1 to 999999\n"},
          {{"--turntable", "2.5"}, "tarnix: bad --turntable 2.5: expected 1 to 999999\n"}}) {
        std::vector<std::string> full = {"render", mesh, "-o", path("bad.png")};
        full.insert(full.end(), args.begin(), args.end());
        const CliResult result = run(full);
        EXPECT_EQ(result.status, 2) << message;
        EXPECT_EQ(result.err, message);
    }
    // The range 2-4 begins with a valid frame, so this shows that the whole range is checked
    // before any frame is rendered.
    EXPECT_FALSE(fs::exists(path("bad_0002.png")));
}

// The frame number drives two things at once: the turn of the camera and the values of the keyed
// settings. The turntable's frame 2 is therefore compared with a render of frame 2 whose azimuth
// is set by hand.
TEST_F(ViewsCli, ATurntablesFrameKIsAtFrameKOfTheKeysAndTakesTheEdgesView) {
    const std::string mesh = write("l.obj", L_SHAPE_OBJ);
    const std::vector<std::string> look = {"--size",
                                           "64x48",
                                           "--no-progress",
                                           "--view",
                                           "edges",
                                           "--key",
                                           "Distance=0@1,0.5@2",
                                           "--key",
                                           "Edge Angle=30@1,100@2"};
    const auto render = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> args = {"render", mesh, "-o", path(out)};
        args.insert(args.end(), look.begin(), look.end());
        args.insert(args.end(), more.begin(), more.end());
        runZero(args);  // Distance 0 at frame 1 is warned of
    };
    render("t.png", {"--turntable", "2"});
    // With two frames the step is 180 degrees, so frame 2 stands at 35 + 180 = 215.
    render("k.png", {"--frames", "2", "--camera", "az=215"});
    EXPECT_EQ(readWholeFile(path("t_0002.png")), readWholeFile(path("k_0002.png")));
    // At frame 0 the keys hold their first values: another picture.
    render("zero.png", {"--camera", "az=215"});
    // The camera is the same in both, so the difference can come only from the keys. It shows that
    // the match above was not that of a picture the keys leave unchanged.
    EXPECT_NE(readWholeFile(path("t_0002.png")), readWholeFile(path("zero.png")));
    // At Edge Angle 100 the L's right-angled folds are no longer selected: no lines.
    EXPECT_EQ(kindPixels(readPng(path("t_0002.png"))), (std::array<int, 3>{}));
    // At frame 1 the angle is 30, below the folds' 90, so outer edges are there; the empty count
    // for frame 2 is thus due to the key and not to the view.
    EXPECT_GT(kindPixels(readPng(path("t_0001.png")))[2], 0);
}

// Contact sheets

/// A PNG of one colour, 8-bit RGB, untagged (so read as sRGB).
void writeSolid(const std::string& file, int width, int height, std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgb.begin(), rgb.end());
    // The last argument is the length of a row in bytes, three per pixel without padding. The
    // writer returns 0 on failure; the assertion then leaves only this helper, not the test that
    // called it.
    ASSERT_NE(stbi_write_png(file.c_str(), width, height, 3, pixels.data(), width * 3), 0);
}

// The result has as many samples as the image has channels, so comparing it with an expected pixel
// also checks the channel count. In a sheet 114 wide with 3 channels, pixel (6, 6) starts at (6 *
// 114 + 6) * 3 = 2070.
std::vector<std::uint16_t> pixelOf(const PngFile& image, int x, int y) {
    const std::size_t at = (std::size_t(y) * image.width + x) * image.channels;
    // An empty result equals no expected pixel, so a position beyond the samples fails the
    // comparison instead of reading past the end.
    if (at + image.channels > image.samples.size()) return {};  // no such pixel
    return {image.samples.begin() + at, image.samples.begin() + at + image.channels};
}

TEST_F(ViewsCli, ASheetOfSolidImagesHasTheirColoursInItsCellsAndTheirLabelsUnderThem) {
    const std::vector<std::array<std::uint8_t, 3>> colors = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 20}, {90, 10, 200}};
    std::vector<std::string> args = {"sheet", "-o", path("sheet.png")};
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const std::string file = path("image" + std::to_string(i) + ".png");
        writeSolid(file, 30, 20, colors[i]);
        args.push_back(file);
    }
    const CliResult result = runOk(args);
    EXPECT_EQ(result.out,
              "wrote " + path("sheet.png") + ": 5 images, 3x2 cells of 30x20, 114x86 pixels\n");
    const PngFile sheet = readPng(path("sheet.png"));
    // Five images go into 3 columns and 2 rows. A gap of 6 lies before, between and after the
    // cells, and each row has a label strip of 14 under its cells: 6 + 3 * 36 = 114 wide, 6 + 2 *
    // 40 = 86 high.
    ASSERT_EQ(sheet.width, 6 + 3 * 36);
    ASSERT_EQ(sheet.height, 6 + 2 * (20 + 14 + 6));
    EXPECT_EQ(sheet.channels, 3);
    EXPECT_EQ(sheet.depth, 8);
    EXPECT_EQ(sheet.srgbIntent, 0);  // the inputs are read as sRGB
    // The corner lies in the outer gap, where neither an image nor a label reaches.
    const std::vector<std::uint16_t> background = pixelOf(sheet, 0, 0);
    for (std::size_t i = 0; i < colors.size(); ++i) {
        // Cells fill row by row. Image 4 is in column 4 % 3 = 1 and row 4 / 3 = 1, so its corner
        // is at (6 + 36, 6 + 40) = (42, 46).
        const int cellX = 6 + int(i % 3) * 36, cellY = 6 + int(i / 3) * 40;
        int off = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 30; ++x) {
                const std::vector<std::uint16_t> expected(colors[i].begin(), colors[i].end());
                // Mismatches are counted rather than expected one by one, so a wrong cell gives
                // one message and not up to 600.
                off += pixelOf(sheet, cellX + x, cellY + y) == expected ? 0 : 1;
            }
        }
        EXPECT_EQ(off, 0) << "cell " << i;
        // Ink is any pixel of the label strip that differs from the background, so the test
        // depends on neither the font nor the text's colour.
        int ink = 0;
        for (int y = cellY + 20; y < cellY + 34; ++y) {
            for (int x = cellX; x < cellX + 30; ++x) ink += pixelOf(sheet, x, y) != background;
        }
        EXPECT_GT(ink, 30) << "label " << i;
        // Between the cells, the background.
        EXPECT_EQ(pixelOf(sheet, cellX - 1, cellY + 10), background) << i;
    }
    // The empty sixth cell.
    EXPECT_EQ(pixelOf(sheet, 6 + 2 * 36 + 15, 6 + 40 + 10), background);
}

TEST_F(ViewsCli, ASheetTakesItsLabelsColumnsCellAndBackgroundAndRefusesWhatDoesNotFit) {
    writeSolid(path("a.png"), 40, 20, {200, 0, 0});
    writeSolid(path("b.png"), 20, 40, {0, 0, 200});
    runOk({"sheet", "-o", path("s.png"), path("a.png"), path("b.png"), "--columns", "1", "--cell",
           "20x10", "--labels", "first,", "--background", "1,1,1,0.5"});
    const PngFile sheet = readPng(path("s.png"));
    // One column of 20 pixels with a gap on each side gives 32, and two rows of 10 + 14 + 6 with
    // the first gap give 66.
    EXPECT_EQ(sheet.width, 6 + 26);
    EXPECT_EQ(sheet.height, 6 + 2 * (10 + 14 + 6));
    // The background's alpha of 0.5 needs a fourth channel; it is stored as 127.5 rounded to 128.
    EXPECT_EQ(sheet.channels, 4);
    // a.png halved, filling the cell; b.png a quarter, 5x10 in its middle.
    EXPECT_EQ(pixelOf(sheet, 6, 6), (std::vector<std::uint16_t>{200, 0, 0, 255}));
    EXPECT_EQ(pixelOf(sheet, 6 + 25, 6), (std::vector<std::uint16_t>{255, 255, 255, 128}));
    // The second cell starts at y = 6 + 30 = 36. The image of 20x40 fits a height of 10 at a
    // quarter, 5 wide, which leaves 7.5 on either side: column 10 falls on the image and column 2
    // beside it.
    EXPECT_EQ(pixelOf(sheet, 6 + 10, 36 + 5), (std::vector<std::uint16_t>{0, 0, 200, 255}));
    EXPECT_EQ(pixelOf(sheet, 6 + 2, 36 + 5), (std::vector<std::uint16_t>{255, 255, 255, 128}));
    // The empty second label draws nothing; the first draws dark ink on the light ground.
    int firstInk = 0, secondInk = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 20; ++x) {
            // The ground's alpha is 128, so full alpha marks ink. The strips start right under the
            // cells, at 6 + 10 = 16 and 36 + 10 = 46.
            firstInk += pixelOf(sheet, 6 + x, 16 + y)[3] == 255;
            secondInk += pixelOf(sheet, 6 + x, 46 + y)[3] == 255;
        }
    }
    EXPECT_GT(firstInk, 10);
    EXPECT_EQ(secondInk, 0);

    // In the case of 16384x16384 the cell itself is allowed and only the sum is refused. The
    // numbers in its message show gaps and label strip four times as large for so big a cell: 2 *
    // 16384 + 3 * 24 = 32840 and 16384 + 2 * 24 + 56 = 16488.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"--labels", "one"}, "tarnix: --labels gives 1 labels for 2 images\n"},
        {{"--cell", "0x10"}, "tarnix: bad --cell 0: expected each side 1 to 16384\n"},
        {{"--cell", "10"},
         "tarnix: bad --cell '10': expected WIDTHxHEIGHT, each side 1 to 16384, e.g. 800x600\n"},
        {{"--columns", "0"}, "tarnix: bad --columns 0: expected 1 to 1024\n"},
        {{"--cell", "16384x16384"},
         "tarnix: the sheet would be 32840x16488 pixels, more than 16384 a side: give a "
         "smaller --cell or other --columns\n"},
        {{"--background", "2,0,0"},
         "tarnix: bad --background '2,0,0': expected r,g,b or r,g,b,a with each channel 0 to 1\n"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {"sheet", "-o", path("bad.png"), path("a.png"),
                                         path("b.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = run(args);
        EXPECT_EQ(result.status, 2) << c.message;
        // The whole of the error output is compared, so a second message or a warning beside the
        // expected one fails too.
        EXPECT_EQ(result.err, c.message);
        EXPECT_FALSE(fs::exists(path("bad.png"))) << c.message;
    }
    // These cases need their own output or input files, so each gives the full command instead of
    // adding to a shared one.
    for (const auto& [args, message] :
         {std::pair<std::vector<std::string>, std::string>{
              {"sheet", "-o", path("a.png"), path("a.png")},
              "tarnix: " + path("a.png") + ": the output would replace an image (" + path("a.png") +
                  "): give another output file\n"},
          {{"sheet", "-o", path("s.exr"), path("a.png")},
           "tarnix: bad -o '" + path("s.exr") + "': a sheet is a .png file\n"},
          {{"sheet", "-o", path("s2.png"), path("missing.png")},
           "tarnix: " + path("missing.png") + ": cannot open: No such file or directory\n"}}) {
        const CliResult result = run(args);
        EXPECT_EQ(result.status, 2) << message;
        EXPECT_EQ(result.err, message);
    }
    // The output name was fine here and only the input was missing, so no sheet may be started
    // before the images have been opened.
    EXPECT_FALSE(fs::exists(path("s2.png")));
}

TEST_F(ViewsCli, ASheetOfATurntableOfDataViewsIsTaggedAsData) {
    const std::string mesh = write("cube.obj", tarnix::testing::CUBE_OBJ);
    runOk({"render", mesh, "-o", path("t.png"), "--turntable", "4", "--size", "64x48", "--view",
           "alpha", "--no-progress"});
    const CliResult result = runOk({"sheet", "-o", path("sheet.png"), path("t_0001.png"),
                                    path("t_0002.png"), path("t_0003.png"), path("t_0004.png")});
    EXPECT_EQ(result.out,
              "wrote " + path("sheet.png") + ": 4 images, 2x2 cells of 64x48, 146x142 pixels\n");
    const PngFile sheet = readPng(path("sheet.png"));
    // An intent of -1 stands for no sRGB tag, and PNG stores gamma times 100000, so 100000 is 1.0:
    // the values are linear data.
    EXPECT_EQ(sheet.srgbIntent, -1);
    EXPECT_EQ(sheet.gamma, 100000);
    // Each frame's pixels, over the opaque background: where the frame is opaque, its own.
    const PngFile frame = readPng(path("t_0003.png"));
    const int cellX = 6 + 70, cellY = 6 + 68;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::vector<std::uint16_t> source = pixelOf(frame, x, y);
            // Pixels that are not fully opaque are mixed with the background in the sheet, so they
            // can't be compared with the frame directly.
            if (source[3] != 255) continue;
            // The alpha is dropped because the sheet, with its opaque background, has three
            // channels.
            const std::vector<std::uint16_t> expected(source.begin(), source.begin() + 3);
            ASSERT_EQ(pixelOf(sheet, cellX + x, cellY + y), expected) << x << "," << y;
        }
    }
}

}  // namespace
