// SPDX-License-Identifier: Apache-2.0
// The tarnix command end to end: the values it refuses, its camera and framing, and how it
// answers mistyped subcommands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/image_files.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::decodePng;
using tarnix::testing::Image;
using tarnix::testing::readWholeFile;

// Runs the command once or more per test, then judges what came back: exit status, the exact text
// on each stream, the bytes of a written picture or its decoded pixels. The fixture supplies run()
// and the helpers that write inputs and build paths. Refusals are held to status 2 and a single
// stderr line beginning "tarnix: ". Many picture tests compare two renders with each other instead
// of a stored image, so they rest on equal settings giving equal bytes, and they pair that with a
// comparison that must differ to show that the option has an effect.
class LookCli : public tarnix::testing::CliRunner {};

// Values the panel would not take

TEST_F(LookCli, SettingsOutsideThePanelsRangeAreRefusedNamingIt) {
    // Each message is spelled out whole and quotes the value as typed. A value without a percent
    // sign is a plain fraction, so "Base Glossiness=2" means 200% and falls outside 0% to 100%.
    // "inf" fails earlier, as not being a number at all, so its message names no range. The colour
    // hint for 0-255 values appears for 255,128,0 (128/255 is 0.502) but not for a channel that is
    // merely negative.
    const struct {
        const char* set;
        const char* message;
    } cases[] = {
        {"Base Refraction Index=5", "bad value '5' for \"Base Refraction Index\": must be 1 to 3"},
        {"Tarnix Refraction Index=0.99",
         "bad value '0.99' for \"Tarnix Refraction Index\": must be 1 to 3"},
        {"Opacity=150%", "bad value '150%' for \"Opacity\": must be 0% to 100%"},
        {"Noise=-0.01", "bad value '-0.01' for \"Noise\": must be 0% or more"},
        {"Base Luminosity=-5%", "bad value '-5%' for \"Base Luminosity\": must be 0% or more"},
        {"Tarnix Luminosity=-1", "bad value '-1' for \"Tarnix Luminosity\": must be 0% or more"},
        {"Base Diffuse=101%", "bad value '101%' for \"Base Diffuse\": must be 0% to 100%"},
        {"Tarnix Specular=-1%", "bad value '-1%' for \"Tarnix Specular\": must be 0% to 100%"},
        {"Base Glossiness=2", "bad value '2' for \"Base Glossiness\": must be 0% to 100%"},
        {"Tarnix Reflection=120%",
         "bad value '120%' for \"Tarnix Reflection\": must be 0% to 100%"},
        {"Base Transparency=-0.5",
         "bad value '-0.5' for \"Base Transparency\": must be 0% to 100%"},
        {"Tarnix Translucency=1.5",
         "bad value '1.5' for \"Tarnix Translucency\": must be 0% to 100%"},
        {"Bump Amplitude=inf",
         "bad value 'inf' for \"Bump Amplitude\": expected a number (a trailing % divides by "
         "100)"},
        {"Distance=-0.5", "bad value '-0.5' for \"Distance\": must be 0 or more"},
        {"Edge Angle=1000", "bad value '1000' for \"Edge Angle\": must be 0 to 180 degrees"},
        {"Edge Angle=-1", "bad value '-1' for \"Edge Angle\": must be 0 to 180 degrees"},
        {"Base Color=255,128,0",
         "bad value '255,128,0' for \"Base Color\": must be 0 to 1 per channel (for 0-255 "
         "values, 1,0.502,0)"},
        {"Tarnix Color=0.5,-0.1,0",
         "bad value '0.5,-0.1,0' for \"Tarnix Color\": must be 0 to 1 per channel"},
    };
    for (const auto& c : cases) {
        const CliResult result = run({"panel", "--set", c.set});
        EXPECT_EQ(result.status, 2) << c.set;
        // Whole-string equality, newline included, so an added usage text or second line would
        // fail here.
        EXPECT_EQ(result.err, "tarnix: " + std::string(c.message) + "\n") << c.set;
        // The value must be refused before the panel prints its first line.
        EXPECT_EQ(result.out, "") << c.set;
    }
}

TEST_F(LookCli, SettingsAtTheEndsOfTheRangeAreTaken) {
    // Both ends of a range are inclusive. Noise and luminosity have a floor but no ceiling, hence
    // 250% and 300%, and Bump Amplitude may be negative.
    for (const char* set :
         {"Base Refraction Index=3", "Base Refraction Index=1", "Opacity=100%", "Opacity=0",
          "Distance=0", "Edge Angle=180", "Edge Angle=0", "Base Color=1,0,1", "Bump Amplitude=100%",
          "Noise=250%", "Base Luminosity=300%", "Bump Amplitude=-200%", "Tarnix Color=0,0,0"}) {
        const CliResult result = run({"panel", "--set", set});
        EXPECT_EQ(result.status, 0) << set << ": " << result.err;
    }
}

TEST_F(LookCli, PointsThatAreNotFiniteAreRefusedWithTheirLine) {
    const std::string mesh = write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    for (const char* point : {"nan 0 0", "0,inf,0", "0 0 1e400", "-1e400 0 0", "0 -INF 0"}) {
        const CliResult result = run({"distance", mesh}, "0 0 0\n\n" + std::string(point) + "\n");
        EXPECT_EQ(result.status, 2) << point;
        EXPECT_EQ(result.err, "tarnix: <stdin>:3: point '" + std::string(point) +
                                  "' has a coordinate that is not a finite number\n")
            << point;
        // The good point on the first line gets no answer either: one bad line withholds all the
        // output.
        EXPECT_EQ(result.out, "") << point;
    }
    // 1e308 is still finite in a double, though its square is not. The refusal must go by the
    // coordinates typed, not by an overflow later in the distance arithmetic.
    const CliResult large = run({"distance", mesh}, "1e308 0 0\n");
    EXPECT_EQ(large.status, 0) << large.err;
}

// Camera and frame

const char TRIANGLE_OBJ[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

TEST_F(LookCli, AStrayPointNoPolygonUsesChangesNothing) {
    const std::string plain = write("tri.obj", TRIANGLE_OBJ);
    // The extra vertex belongs to no face. If it were counted, it would stretch the framing
    // enormously and also break the 1e18 limit that the next test checks.
    const std::string stray = write("stray.obj", std::string(TRIANGLE_OBJ) + "v 1e19 1e19 1e19\n");
    ASSERT_EQ(run({"render", plain, "-o", path("plain.png"), "--size", "96x64"}).status, 0);
    const CliResult result = run({"render", stray, "-o", path("stray.png"), "--size", "96x64"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Equal bytes prove that the camera framing, and not just the success of the run, ignored the
    // stray point.
    EXPECT_EQ(readWholeFile(path("stray.png")), readWholeFile(path("plain.png")));
}

TEST_F(LookCli, MeshesBeyondWhatRaysCanCrossAreRefusedInOneLine) {
    // Covers two axes and a negative coordinate: -2e18 must be caught by its magnitude, since a
    // plain "greater than 1e18" test would let it through.
    for (const char* far : {"1e19 1 0", "-2e18 0 0", "0 0 1e30"}) {
        const std::string mesh =
            write("far.obj", "v 0 0 0\nv 1 0 0\nv " + std::string(far) + "\nf 1 2 3\n");
        // As the file has it: the repair would drop a triangle whose far corner cancels its
        // Newell normal to 0, and then refuse a mesh without polygons.
        const CliResult result = run({"render", mesh, "-o", path("far.png"), "--no-repair"});
        EXPECT_EQ(result.status, 2) << far;
        EXPECT_EQ(result.err, "tarnix: " + mesh +
                                  ": the polygons' points reach beyond 1e18, too far to cast "
                                  "rays across (scale the mesh down)\n")
            << far;
        // The mesh has to be refused before the output is created, so that no empty or partial
        // picture is left behind.
        EXPECT_FALSE(fs::exists(path("far.png"))) << far;
    }
}

TEST_F(LookCli, ARenderThatHitsNothingSaysSo) {
    // Two small triangles far apart: the middle of the frame, zoomed in, is empty.
    const std::string mesh = write("gap.obj",
                                   "v -10 0 0\nv -9 0 0\nv -10 1 0\nv 10 0 0\nv 9 0 0\n"
                                   "v 10 1 0\nf 1 2 3\nf 4 5 6\n");
    const std::string out = path("gap.png");
    // An empty picture earns a message but is not an error, so the status stays 0. The gap runs
    // from x = -9 to x = 9, and zoom=100 narrows the view to a small part of it.
    const CliResult empty = run({"render", mesh, "-o", out, "--size", "48x32", "--camera",
                                 "front,zoom=100", "--no-progress"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "tarnix: " + out + ": no ray hit the object (check --camera)\n");
    // The same mesh and camera without the zoom must be silent, which ties the message to the
    // missed rays and not to the mesh.
    const CliResult seen = run({"render", mesh, "-o", out, "--size", "48x32", "--camera", "front"});
    EXPECT_EQ(seen.status, 0);
    EXPECT_EQ(seen.err, "");
}

TEST_F(LookCli, CameraAndBackgroundOptionsAreCheckedInOneLine) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    // Messages quote the option's whole value even when one item is at fault, as in
    // 'front,zoom=0'. Elevation is tried just outside each end, zoom at its excluded 0, and the
    // background once with a channel out of range and once with too few channels; both background
    // mistakes share one message.
    const struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--camera", "az=x"}, "bad --camera 'az=x': az takes degrees"},
        {{"--camera", "el=90.5"}, "bad --camera 'el=90.5': el takes degrees from -90 to 90"},
        {{"--camera", "el=-91"}, "bad --camera 'el=-91': el takes degrees from -90 to 90"},
        {{"--up", "x"}, "bad --up 'x': expected y or z"},
        {{"--camera", "front,zoom=0"}, "bad --camera 'front,zoom=0': zoom takes a number above 0"},
        {{"--camera", "side"},
         "bad --camera 'side': unknown item 'side': expected three-quarter, front, az=DEGREES, "
         "el=DEGREES or zoom=FACTOR"},
        {{"--background", "2,0,0"},
         "bad --background '2,0,0': expected r,g,b or r,g,b,a with each channel 0 to 1"},
        {{"--background", "1,1"},
         "bad --background '1,1': expected r,g,b or r,g,b,a with each channel 0 to 1"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", mesh, "-o", path("t.png")};
        // The options are added to an otherwise complete render command, so the refusal can come
        // from nothing but them.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult result = run(args);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.err, "tarnix: " + std::string(c.message) + "\n");
    }
}

/// The empty rows and columns around what the object covers at all (alpha above 0).
struct Margins {
    // The order of these fields matters: emptyMargins fills them by position.
    int above = 0, below = 0, left = 0, right = 0;
};
Margins emptyMargins(const Image& image) {
    // The limits start inside out, so the first covered pixel sets all four. If nothing is covered
    // they stay put and the margins come out as the full size: with height 320, above is 320 and
    // below is 320 - 1 - (-1) = 320.
    int top = image.height, bottom = -1, left = image.width, right = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Any alpha above 0 counts as covered, so faint edge pixels are part of the object.
            if (image.at(x, y)[3] == 0) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // Rows and columns count from 0, hence the extra 1: in a picture 320 high whose last covered
    // row is 303, 320 - 1 - 303 leaves 16 empty rows below.
    return {top, image.height - 1 - bottom, left, image.width - 1 - right};
}

TEST_F(LookCli, FramingCentresTheObjectAndFillsTheBindingSide) {
    const std::string mesh = std::string(TARNIX_SOURCE_DIR) + "/examples/panel_block.obj";
    // Wide and tall frames are mixed with views from above, below and the side, so that neither
    // the width nor the height is taken for granted as the side that limits the size.
    const struct {
        const char* camera;
        int width, height;
    } cases[] = {
        {"three-quarter", 480, 320}, {"front", 480, 320},         {"az=90,el=60", 480, 320},
        {"az=200,el=-30", 480, 320}, {"three-quarter", 200, 400},
    };
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const CliResult result = run({"render", mesh, "-o", path("f.png"), "--size", size,
                                      "--samples", "1", "--view", "alpha", "--camera", c.camera});
        ASSERT_EQ(result.status, 0) << result.err;
        const Margins m = emptyMargins(decodePng(path("f.png")));
        // Two pixels of slack allow for the rounding of the outline to whole pixels.
        EXPECT_LE(std::abs(m.above - m.below), 2) << c.camera << " " << size;
        EXPECT_LE(std::abs(m.left - m.right), 2) << c.camera << " " << size;
        // 90 % of the binding side: 5 % empty on each of its ends.
        const bool tall = std::abs(m.above - c.height / 20) <= 2;
        // At 480x320 the expected margins are 320 / 20 = 16 rows or 480 / 20 = 24 columns; at
        // 200x400 they are 20 rows or 10 columns.
        const bool wide = std::abs(m.left - c.width / 20) <= 2;
        // Which side binds depends on the object's outline in that view, so either one may meet
        // its margin.
        EXPECT_TRUE(tall || wide) << c.camera << " " << size << ": " << m.above << " above, "
                                  << m.left << " left";
        // The side that does not bind must have at least the same 5 % empty; less would mean that
        // the object was scaled to the wrong side and overruns its frame.
        EXPECT_GE(m.above, c.height / 20 - 2) << c.camera << " " << size;
        EXPECT_GE(m.left, c.width / 20 - 2) << c.camera << " " << size;
    }
}

TEST_F(LookCli, TheBackgroundFillsWhatNoRayHits) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    // The shaded view encodes colour for display: linear 0.5 becomes 188 and 0.25 becomes 137 on
    // the sRGB curve. Alpha is not encoded, so 0.5 becomes 128. A background with alpha 0 keeps
    // its blue at 255, which shows that colour is stored without being multiplied by alpha.
    const struct {
        const char* background;
        const char* view;
        unsigned char corner[4];
    } cases[] = {
        {"1,0,0,1", "alpha", {255, 0, 0, 255}},
        {"0,0,1,0", "bump", {0, 0, 255, 0}},
        {"1,1,1,0.5", "shaded", {255, 255, 255, 128}},
        // Without an alpha the background is opaque.
        {"0,0,1", "bump", {0, 0, 255, 255}},
        {"0.5,0.25,1", "shaded", {188, 137, 255, 255}},
    };
    for (const auto& c : cases) {
        const CliResult result = run({"render", mesh, "-o", path("bg.png"), "--size", "40x30",
                                      "--view", c.view, "--background", c.background});
        ASSERT_EQ(result.status, 0) << result.err;
        const Image image = decodePng(path("bg.png"));
        // Stops before the pixel reads below if the picture does not have the requested width.
        ASSERT_EQ(image.width, 40);
        for (int channel = 0; channel < 4; ++channel) {
            // Framing leaves a border around the object, so the ray through the top left corner
            // misses it and shows the background alone.
            EXPECT_EQ(image.at(0, 0)[channel], c.corner[channel]) << c.background << " " << channel;
        }
    }
}

TEST_F(LookCli, NamedViewsAreTheirAnglesAndZoomNarrowsTheView) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    // Checks with EXPECT because gtest's ASSERT macros return void and cannot be used in a lambda
    // that returns a value. Each call names its own file, so a failed run cannot be compared
    // through the picture of an earlier one.
    const auto render = [&](const std::string& name, const std::string& camera) {
        const CliResult result = run({"render", mesh, "-o", path(name), "--size", "64x48",
                                      "--camera", camera, "--view", "alpha"});
        EXPECT_EQ(result.status, 0) << camera << ": " << result.err;
        return readWholeFile(path(name));
    };
    EXPECT_EQ(render("a.png", "front"), render("b.png", "az=0,el=0"));
    // Also fixes the default: leaving zoom out must equal zoom=1.
    EXPECT_EQ(render("c.png", "three-quarter"), render("d.png", "az=35,el=25,zoom=1"));
    // Without these two differences, the equalities above would also hold if --camera were
    // ignored.
    EXPECT_NE(render("e.png", "front"), render("f.png", "front,zoom=1.5"));
    EXPECT_NE(render("g.png", "front"), render("h.png", "az=30,el=20"));
}

// The command line

TEST_F(LookCli, AMistypedSubcommandIsAnsweredWithTheClosestName) {
    // The list and its order are part of the expected text, so a new subcommand has to be added
    // here and in the last case below.
    const std::string names =
        "(one of edges, distance, info, eval, panel, render, preview, bake, submit, sheet)";
    // The typos cover a dropped letter, two swapped letters and a replaced one. A word close to no
    // name gets the list without a suggestion.
    const struct {
        const char* word;
        std::string message;
    } cases[] = {
        {"rendr", "unknown subcommand 'rendr': did you mean 'render'? " + names},
        {"pnael", "unknown subcommand 'pnael': did you mean 'panel'? " + names},
        {"edge", "unknown subcommand 'edge': did you mean 'edges'? " + names},
        {"prevew", "unknown subcommand 'prevew': did you mean 'preview'? " + names},
        {"distanse", "unknown subcommand 'distanse': did you mean 'distance'? " + names},
        {"sheat", "unknown subcommand 'sheat': did you mean 'sheet'? " + names},
        {"zzzzzzzzz",
         "unknown subcommand 'zzzzzzzzz': expected one of edges, distance, info, "
         "eval, panel, render, preview, bake, submit, sheet"},
    };
    for (const auto& c : cases) {
        // The extra argument must not change the answer: the subcommand's name is what gets
        // reported.
        const CliResult result = run({c.word, "x"});
        EXPECT_EQ(result.status, 2) << c.word;
        EXPECT_EQ(result.err, "tarnix: " + c.message + "\n") << c.word;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(LookCli, VersionPrintsTheVersion) {
    const CliResult result = run({"--version"});
    EXPECT_EQ(result.status, 0);
    // Compared with the build's own TARNIX_VERSION, so a version change needs no edit here.
    EXPECT_EQ(result.out, std::string("tarnix ") + TARNIX_VERSION + "\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace

// Straight colour

TEST_F(LookCli, PartlyCoveredPixelsKeepTheObjectsColour) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    // With both colours white, any darkness in an edge pixel can come only from empty samples
    // mixed into its colour. A half covered pixel must read 255,255,255 with a middling alpha, not
    // grey.
    const std::vector<std::string> white = {
        "render", mesh,    "--size",           "40x30", "--samples",         "16", "--view",
        "color",  "--set", "Base Color=1,1,1", "--set", "Tarnix Color=1,1,1"};
    std::vector<std::string> args = white;
    args.insert(args.end(), {"-o", path("w.png")});
    ASSERT_EQ(run(args).status, 0);
    const Image clear = decodePng(path("w.png"));
    int partly = 0;
    for (int y = 0; y < clear.height; ++y) {
        for (int x = 0; x < clear.width; ++x) {
            const unsigned char* p = clear.at(x, y);
            // Fully empty and fully covered pixels say nothing about how an edge is stored.
            if (p[3] == 0 || p[3] == 255) continue;
            ++partly;
            EXPECT_EQ(p[0], 255) << x << "," << y << " alpha " << int(p[3]);
            EXPECT_EQ(p[1], 255);
            EXPECT_EQ(p[2], 255);
        }
    }
    // Makes sure the loop above met real edge pixels; with none, its checks would pass without
    // testing anything.
    EXPECT_GT(partly, 20);
    // Over an opaque black background the edge is the mix, and every pixel opaque.
    args = white;
    // Same object and samples, so the first picture's alpha still tells which pixels are edges.
    args.insert(args.end(), {"-o", path("b.png"), "--background", "0,0,0,1"});
    ASSERT_EQ(run(args).status, 0);
    const Image over = decodePng(path("b.png"));
    int mixed = 0;
    for (int y = 0; y < over.height; ++y) {
        for (int x = 0; x < over.width; ++x) {
            EXPECT_EQ(over.at(x, y)[3], 255);
            const unsigned char alpha = clear.at(x, y)[3];
            if (alpha == 0 || alpha == 255) continue;
            // White mixed with black has to land strictly between the two, which shows that the
            // background was blended in by coverage.
            EXPECT_GT(over.at(x, y)[0], 0);
            EXPECT_LT(over.at(x, y)[0], 255);
            ++mixed;
        }
    }
    // Both loops select by the first picture's alpha, so the counts would part if the second
    // picture missed some of those edge pixels.
    EXPECT_EQ(mixed, partly);
}

// Inputs and keys

TEST_F(LookCli, ANoiseInputChangesTheMaskTheSameOnEveryThreadCount) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    // Distance=0.3 is set for every run, so the pictures differ by nothing but the options passed
    // in.
    const auto render = [&](const std::string& name, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"render", mesh,     "-o",    path(name), "--size",
                                         "64x48",  "--view", "alpha", "--set",    "Distance=0.3"};
        args.insert(args.end(), more.begin(), more.end());
        const CliResult result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return readWholeFile(path(name));
    };
    const std::vector<std::string> noise = {"--input", "Noise=noise:scale=6,seed=3"};
    // One thread and eight share the same scale and seed, leaving the thread count as their sole
    // difference.
    std::vector<std::string> one = noise, eight = noise;
    one.insert(one.end(), {"--threads", "1"});
    eight.insert(eight.end(), {"--threads", "8"});
    const std::string plain = render("plain.png", {}), single = render("one.png", one);
    // The input has to show in the mask first, or the equality on the next line would prove
    // nothing about noise.
    EXPECT_NE(single, plain);
    // Byte equality across thread counts: the noise may not depend on which thread handles a pixel
    // or in what order.
    EXPECT_EQ(render("eight.png", eight), single);
    const CliResult panel = run({"panel", "--input", "Noise=noise"});
    // The leading newline pins the match to the start of a row, and the spaces fix the column
    // widths, so a change to the panel's layout has to be made here too.
    EXPECT_NE(panel.out.find("\n  Noise                    percentage  connected "),
              std::string::npos)
        << panel.out;
}

TEST_F(LookCli, TheAmplitudeInputAnswersToItsSettingsLabelToo) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    const auto render = [&](const std::string& name, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"render", mesh,     "-o",   path(name), "--size",
                                         "48x36",  "--view", "bump", "--set",    "Distance=0.3"};
        args.insert(args.end(), more.begin(), more.end());
        const CliResult result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return readWholeFile(path(name));
    };
    // The input's own name and its setting's label must reach the same input. The comparison with
    // a plain render rules out that both spellings are accepted and then ignored.
    const std::string byName = render("name.png", {"--input", "BumpAmp=constant:value=4"});
    EXPECT_NE(byName, render("plain.png", {}));
    EXPECT_EQ(render("label.png", {"--input", "Bump Amplitude=constant:value=4"}), byName);
    // The panel lists the input under the label, whichever name was used to connect it.
    const CliResult panel = run({"panel", "--input", "Bump Amplitude=noise"});
    EXPECT_NE(panel.out.find("\n  Bump Amplitude           percentage  connected "),
              std::string::npos)
        << panel.out;
}

TEST_F(LookCli, AFrameBetweenKeysIsTheInterpolatedSetting) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    const std::vector<std::string> base = {"render", mesh,    "--size", "48x36",        "--view",
                                           "alpha",  "--fps", "1",      "--no-progress"};
    std::vector<std::string> keyed = base;
    // Frame 2 lies halfway between the keys at 1 and 3, so Distance is 0.1 + (0.5 - 0.1) / 2 =
    // 0.3, the constant used for the second picture. An easing that is symmetric about the middle
    // would give the same value there.
    keyed.insert(keyed.end(),
                 {"-o", path("k.png"), "--frames", "1-3", "--key", "Distance=0.1@1,0.5@3"});
    ASSERT_EQ(run(keyed).status, 0);
    std::vector<std::string> set = base;
    set.insert(set.end(), {"-o", path("s.png"), "--set", "Distance=0.3"});
    ASSERT_EQ(run(set).status, 0);
    // A sequence puts a four-digit frame number before the extension. The end frames must differ,
    // or the match at frame 2 could come from a mask that Distance does not touch.
    EXPECT_NE(readWholeFile(path("k_0001.png")), readWholeFile(path("k_0003.png")));
    EXPECT_EQ(readWholeFile(path("k_0002.png")), readWholeFile(path("s.png")));
    // A saved scene keeps the keys.
    const std::string scene = path("keys.scene");
    // eval needs a point to answer, so one is fed on stdin; what matters here is the scene it
    // saves on the way.
    const CliResult saved =
        run({"eval", mesh, "--key", "Distance=0.1@1,0.5@3", "--save-scene", scene}, "0,0,0\n");
    ASSERT_EQ(saved.status, 0) << saved.err;
    // No --key is given this time: the 0.3 and the "(keyed)" mark must come from the saved scene.
    const CliResult panel = run({"panel", "--scene", scene, "--frame", "2"});
    EXPECT_NE(panel.out.find("\n  Distance                 distance    0.3 (keyed) "),
              std::string::npos)
        << panel.out;
}

// The command line

TEST_F(LookCli, RepeatableOptionsLeaveTheMeshAlone) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    // Each option stands directly before the mesh path. An option that takes as many values as it
    // can would swallow the path and leave render without a mesh. The first element names its type
    // so that the type of the whole list can be deduced.
    for (const std::vector<std::string>& before :
         {std::vector<std::string>{"--set", "Distance=0.1"},
          {"--key", "Distance=0.1@1,0.2@2"},
          {"--input", "Noise=constant:value=0.5"}}) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), before.begin(), before.end());
        args.insert(args.end(), {mesh, "-o", path("t.png"), "--size", "8x6"});
        const CliResult result = run(args);
        EXPECT_EQ(result.status, 0) << before[0] << ": " << result.err;
    }
}

TEST_F(LookCli, HelpAndPanelSpeakTheUsersWords) {
    const std::string help = run({"render", "--help"}).out;
    // The defaults are part of the help text, so changing one means changing it here as well.
    for (const char* says : {"--samples INT=4", "--size TEXT=800x600", "--fps FLOAT=30",
                             "Settings (--set, --key; tarnix panel shows their ranges): Base Color",
                             "Outputs: Color, Alpha"}) {
        EXPECT_NE(help.find(says), std::string::npos) << says << "\n" << help;
    }
    const std::string panel = run({"panel"}).out;
    // Internal terms that must not leak into what the user reads.
    for (const char* internal : {"iPopChoice", "sInfo", "iBoolean", "-env"}) {
        EXPECT_EQ(panel.find(internal), std::string::npos) << internal;
    }
    // Whole rows, from newline to newline: name, kind, default and range in fixed columns.
    for (const char* says :
         {"\n  Opacity                  percentage  100%                     0% to 100%\n",
          "\n  Edge Angle               angle       30 degrees               0 to 180 degrees\n",
          "\n  Invert                   switch      off                      on or off\n"}) {
        EXPECT_NE(panel.find(says), std::string::npos) << says << panel;
    }
}

TEST_F(LookCli, FileErrorsAndLongSequencesAreRefusedInOurWords) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    const std::string folder = dir_.string();
    // The test's own folder stands in wherever a file is expected, and each command has its own
    // wording for it. The frame range 1-10001 is one more than the limit of 10000.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"panel", "--scene", folder}, folder + ": is a folder, not a scene file"},
        {{"eval", mesh, "--save-scene", folder},
         folder + ": is a folder: give a scene file's name"},
        {{"render", folder, "-o", path("o.png")}, folder + ": not a regular file"},
        {{"render", mesh, "-o", path("o.png"), "--frames", "1-10001"},
         "--frames gives 10001 frames, more than 10000: add --force to write them all"},
        {{"render", mesh, "-o", path("o.png"), "--smooth", "200"},
         "bad --smooth 200: expected an angle 0 to 180 degrees"},
    };
    for (const auto& c : cases) {
        // The point on stdin is there for eval; it goes to every case to keep the loop simple.
        const CliResult result = run(c.args, "0,0,0\n");
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.err, "tarnix: " + c.message + "\n");
    }
    // Looks once after all the cases: no refused command, the long sequence included, may have
    // left a picture behind.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();
    }
}

TEST_F(LookCli, EachWroteLineFollowsItsFrame) {
    const std::string mesh = write("tri.obj", TRIANGLE_OBJ);
    const CliResult result =
        run({"render", mesh, "-o", path("f.png"), "--size", "8x6", "--frames", "1-2"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream in(result.out);
    std::vector<std::string> starts;
    // Nine characters are enough to tell the lines apart without depending on timings or the full
    // path: "frame 1 o" is nine long, and "wrote " plus three characters of the path is nine too.
    // The order then shows each file reported before the next frame starts.
    for (std::string line; std::getline(in, line);) starts.push_back(line.substr(0, 9));
    EXPECT_EQ(starts, (std::vector<std::string>{"frame 1 o", "wrote " + path("f").substr(0, 3),
                                                "frame 2 o", "wrote " + path("f").substr(0, 3)}));
}

// Shading normals

/// A unit sphere as OBJ text: quads between rings, triangles at the poles; with `normals`,
/// every corner also carries its point's exact normal (`vn`, one per point, `f v//vn`).
std::string sphereObj(bool normals = false) {
    // Gives 11 rings of 16 points between the poles. Facets turn by 180 / 12 = 15 degrees from
    // ring to ring and by up to about 22 degrees around a ring, which the smoothing angles in the
    // tests are chosen around.
    constexpr int STACKS = 12, SLICES = 16;
    std::ostringstream obj;
    obj << "v 0 0 1\n";
    for (int s = 1; s < STACKS; ++s) {
        const double theta = M_PI * s / STACKS;
        for (int k = 0; k < SLICES; ++k) {
            const double phi = 2.0 * M_PI * k / SLICES;
            obj << "v " << std::sin(theta) * std::cos(phi) << " " << std::sin(theta) * std::sin(phi)
                << " " << std::cos(theta) << "\n";
        }
    }
    obj << "v 0 0 -1\n";
    if (normals) {
        // On a unit sphere a point's normal is its position: the v lines again as vn lines.
        std::istringstream points(obj.str());
        // The stream reads a copy of the text taken before this loop, so the added lines are not
        // read back. Dropping the "v" turns "v 0 0 1" into "vn 0 0 1".
        for (std::string line; std::getline(points, line);) obj << "vn" << line.substr(1) << "\n";
    }
    // OBJ counts points from 1 and the north pole is 1, so ring 1 starts at 2 and ring 2 at 18.
    // The remainder closes each ring: ring(1, 16) is 2 again.
    const auto ring = [](int s, int k) { return 2 + (s - 1) * SLICES + k % SLICES; };
    // The last point: 2 + 11 * 16 = 178.
    const int south = 2 + (STACKS - 1) * SLICES;
    // Point and normal share one number because the vn lines follow the order of the v lines. The
    // empty place between the slashes is the texture index.
    const auto corner = [&](int v) {
        return normals ? std::to_string(v) + "//" + std::to_string(v) : std::to_string(v);
    };
    for (int k = 0; k < SLICES; ++k) {
        // Here and below, corners run counter-clockwise seen from outside, so the face normals
        // point outwards.
        obj << "f " << corner(1) << " " << corner(ring(1, k)) << " " << corner(ring(1, k + 1))
            << "\n";
        // Stops at the quads between rings 10 and 11; the last ring joins the south pole through
        // triangles instead.
        for (int s = 1; s + 1 < STACKS; ++s) {
            obj << "f " << corner(ring(s, k)) << " " << corner(ring(s + 1, k)) << " "
                << corner(ring(s + 1, k + 1)) << " " << corner(ring(s, k + 1)) << "\n";
        }
        obj << "f " << corner(ring(STACKS - 1, k)) << " " << corner(south) << " "
            << corner(ring(STACKS - 1, k + 1)) << "\n";
    }
    return obj.str();
}

/// The largest step of the bump view's red channel (the normal's rightward part) between
/// neighbouring pixels in the middle of the object.
int largestNormalStep(const Image& image) {
    int largest = 0;
    // Keeps to the middle half of the picture, since near the outline a curved surface turns
    // quickly from pixel to pixel even when it is smooth.
    for (int y = image.height / 4; y < 3 * image.height / 4; ++y) {
        for (int x = image.width / 4; x + 1 < 3 * image.width / 4; ++x) {
            // Pairs that are not fully covered would measure the outline or the background instead
            // of the normal. If no pair qualifies, the result is 0.
            if (image.at(x, y)[3] != 255 || image.at(x + 1, y)[3] != 255) continue;
            largest = std::max(largest, std::abs(image.at(x + 1, y)[0] - image.at(x, y)[0]));
        }
    }
    return largest;
}

TEST_F(LookCli, SmoothingRemovesTheFacetStepsOfASphere) {
    const std::string mesh = write("sphere.obj", sphereObj());
    // Bump Amplitude=0 leaves the mesh's own normals to show, and one sample per pixel keeps facet
    // edges from being averaged away. Each call overwrites n.png, but decodes it before the next
    // one runs.
    const auto render = [&](const std::vector<std::string>& more) {
        std::vector<std::string> args = {
            "render",   mesh,        "-o",    path("n.png"),      "--size",
            "96x96",    "--samples", "1",     "--view",           "bump",
            "--camera", "front",     "--set", "Bump Amplitude=0", "--no-progress"};
        args.insert(args.end(), more.begin(), more.end());
        EXPECT_EQ(run(args).status, 0);
        return largestNormalStep(decodePng(path("n.png")));
    };
    EXPECT_GT(render({}), 12);
    // The sphere spans about 86 of the 96 pixels, so even the full 0 to 255 range spread evenly
    // across it rises by about 3 per pixel. The limit of 5 leaves room for rounding, while a facet
    // edge jumps well past 12.
    EXPECT_LE(render({"--smooth", "40"}), 5);
    // An angle of 10 is below the 15 degree turn between rings, so those edges must stay sharp.
    // This shows that the angle is honoured and not just the presence of the option.
    EXPECT_GT(render({"--smooth", "10"}), 12);
}

TEST_F(LookCli, FileNormalsShadeASphereWithoutFacetSteps) {
    // The same sphere with its exact normals in the file. No --smooth is given, so the smooth
    // result has to come from the vn lines.
    const std::string mesh = write("sphere.obj", sphereObj(true));
    EXPECT_EQ(
        run({"render", mesh, "-o", path("n.png"), "--size", "96x96", "--samples", "1", "--view",
             "bump", "--camera", "front", "--set", "Bump Amplitude=0", "--no-progress"})
            .status,
        0);
    EXPECT_LE(largestNormalStep(decodePng(path("n.png"))), 5);
}
