// SPDX-License-Identifier: Apache-2.0
// The tarnix command end to end: the built executable with the built module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "standin/scene_file.h"
#include "standin/session.h"
#include "standin/standin.h"
#include "testkit/cli_runner.h"
#include "testkit/cube.h"
#include "testkit/image_files.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::csvNumbers;
using tarnix::testing::CUBE_OBJ;
using tarnix::testing::decodePng;
using tarnix::testing::filesLike;
using tarnix::testing::FloatImage;
using tarnix::testing::Image;
using tarnix::testing::linesStarting;
using tarnix::testing::readExr;
using tarnix::testing::readWholeFile;
using tarnix::testing::shellQuote;
using tarnix::testing::textLines;

// Every test here finds a fresh cube.obj in its folder. Its corners lie at -1 and 1 on each axis,
// so an edge is 2 long, every fold is 90 degrees and a face's centre is 1 away from the nearest
// edge.
class CliTest : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        write("cube.obj", CUBE_OBJ);
    }
};

/// The `frame K of N ...` lines of a render's output.
std::vector<std::string> announced(const std::string& text) {
    return tarnix::testing::linesStarting(text, "frame ");
}

/// The box of the pixels the object covers fully (alpha 255).
struct Box {
    // Starts inside out, so the first covered pixel sets all four sides. With no such pixel, right
    // - left stays far below zero and a check for a least width fails.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box coveredBox(const Image& image) {
    Box box;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Pixels partly covered at the outline have a lower alpha and stay outside, so every
            // side of the box is a pixel lying fully on the object.
            if (image.at(x, y)[3] != 255) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

// Edges and distances

// A unit box through a plate at z = 1/4: with Contact Edges on and the other switches off,
// the edges are the square of side 2 where they cross; with it off there are none.
TEST_F(CliTest, ContactEdgesListWhereABoxPassesThroughAPlate) {
    // Points 1 to 8 are the box and 9 to 12 the plate, which reaches from -2 to 2 and so sticks
    // out on every side of the box.
    const std::string obj = write("box_plate.obj",
                                  "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
                                  "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                                  "v -2 -2 0.25\nv 2 -2 0.25\nv 2 2 0.25\nv -2 2 0.25\n"
                                  "f 4 3 2 1\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\n"
                                  "f 4 1 5 8\nf 9 10 11 12\n");
    // With the other three kinds off, any row listed must be a contact edge.
    const std::vector<std::string> off = {
        "--set", "Perimeter Edges=off", "--set", "Inner Edges=off", "--set", "Outer Edges=off"};
    std::vector<std::string> args = {"edges", obj};
    args.insert(args.end(), off.begin(), off.end());
    // Only the header is left, which shows that none of the meshes' own edges slip through before
    // Contact Edges is added to the same arguments.
    EXPECT_EQ(textLines(runOk(args).out).size(), 1u);
    args.insert(args.end(), {"--set", "Contact Edges=on"});
    const std::vector<std::string> rows = textLines(runOk(args).out);
    // Only a lower bound, since a side of the square may be listed in several pieces; the total
    // length below does the exact check.
    ASSERT_GT(rows.size(), 4u);
    double length = 0.0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<double> e = csvNumbers(rows[i]);
        ASSERT_EQ(e.size(), 6u) << rows[i];
        // Columns 0 to 2 are the start and 3 to 5 the end, so these two are the heights of both
        // ends, which must be the plate's.
        EXPECT_EQ(e[2], 0.25);
        EXPECT_EQ(e[5], 0.25);
        for (int end : {0, 3}) {
            // The larger of |x| and |y| is 1 exactly on the outline of the square, so this holds
            // for both corners and points along a side.
            EXPECT_EQ(std::max(std::abs(e[end]), std::abs(e[end + 1])), 1.0) << rows[i];
        }
        // Measured in x and y only, as both ends have the same height.
        length += std::hypot(e[3] - e[0], e[4] - e[1]);
    }
    // Four sides of length 2. A gap in the outline would make the sum smaller and a piece listed
    // twice would make it larger.
    EXPECT_DOUBLE_EQ(length, 8.0);
}

// Checks the geometry of each edge and then the count under several switches, where a header line
// is always there in addition to the edges.
TEST_F(CliTest, EdgesListTheCubesTwelveFoldsAndFollowTheSwitches) {
    const CliResult all = runOk({"edges", path("cube.obj")});
    const std::vector<std::string> rows = textLines(all.out);
    // A header and the cube's 12 edges.
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[0], "start_x,start_y,start_z,end_x,end_y,end_z");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<double> e = csvNumbers(rows[i]);
        ASSERT_EQ(e.size(), 6u) << rows[i];
        int differing = 0;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(std::abs(e[axis]), 1.0);
            // The comparison adds 0 or 1, so the sum is the number of axes along which the ends
            // differ: 1 for an edge, 2 for a face's diagonal.
            differing += e[axis] != e[axis + 3];
        }
        EXPECT_EQ(differing, 1) << "a cube edge runs along one axis: " << rows[i];
    }
    struct Case {
        std::vector<std::string> sets;
        std::size_t edges;
    };
    // The second case gives one label twice and expects the later value to win. The last two stand
    // just below and at the cube's fold angle of 90 degrees.
    const Case cases[] = {
        {{"Outer Edges=off"}, 0},
        {{"Outer Edges=0", "Outer Edges=on"}, 12},
        {{"Edge Angle=89.9"}, 12},
        {{"Edge Angle=90"}, 0},  // folds must exceed the angle
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"edges", path("cube.obj")};
        for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
        EXPECT_EQ(textLines(runOk(args).out).size(), 1 + c.edges) << c.sets[0];
    }
    // A single polygon has no folds, only its 4 border edges, so it gives 5 lines with the header
    // and just the header once Perimeter Edges is off.
    const std::string quad = write("quad.obj", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4\n");
    EXPECT_EQ(textLines(runOk({"edges", quad}).out).size(), 5u);
    EXPECT_EQ(textLines(runOk({"edges", quad, "--set", "Perimeter Edges=off"}).out).size(), 1u);
}

TEST_F(CliTest, DistancesAreTheExactNearestEdgeDistances) {
    // Five lines with four points: commas, spaces, tabs and a mix of comma and space all separate
    // numbers, and the blank line is passed over.
    const std::string points = write("points.txt", "0,0,0\n1 1 1\n\n0.5, 0.5, 1\n2\t0\t0\n");
    const CliResult fromFile = runOk({"distance", path("cube.obj"), "--points", points});
    const std::vector<std::string> rows = textLines(fromFile.out);
    ASSERT_EQ(rows.size(), 4u);
    // From the centre, the nearest edge, for instance x = 1, y = 1, is one unit away along two
    // axes: sqrt(1 + 1). The last point, at 2, 0, 0, is one unit from that edge along both axes as
    // well.
    EXPECT_EQ(std::stod(rows[0]), std::sqrt(2.0));
    EXPECT_EQ(std::stod(rows[1]), 0.0);
    // The point lies on the face z = 1, half a unit from the edge at x = 1.
    EXPECT_EQ(std::stod(rows[2]), 0.5);
    EXPECT_EQ(std::stod(rows[3]), std::sqrt(2.0));
    // Seventeen significant digits are enough to read a double back unchanged, which is why the
    // values above can be compared exactly.
    EXPECT_EQ(rows[0], "1.4142135623730951");  // %.17g
    // Without --points the same text is read from standard input and must give the same output.
    const CliResult fromStdin = runOk({"distance", path("cube.obj")}, readWholeFile(points));
    EXPECT_EQ(fromStdin.out, fromFile.out);
}

// The lines are read by position, so their order is part of the check. The build time changes from
// run to run, so only its label is compared.
TEST_F(CliTest, InfoCountsTheMeshAndItsSet) {
    const std::vector<std::string> rows = textLines(runOk({"info", path("cube.obj")}).out);
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[1], "points: 8");
    EXPECT_EQ(rows[2], "polygons: 6");
    EXPECT_EQ(rows[3], "selected edges: 12");
    EXPECT_EQ(rows[4], "vertices: 8");
    EXPECT_EQ(rows[6].rfind("build time: ", 0), 0u);
}

// Evaluation

std::string randomPoints(int count) {
    // A fixed seed gives the same points on every run of one build. The distribution's values may
    // differ between standard libraries, so the tests predict values by hand only for the two
    // points added at the end.
    std::mt19937 random(7);
    // Reaches past the cube's 1, so the points fall both inside and outside it.
    std::uniform_real_distribution<double> coordinate(-1.3, 1.3);
    std::string text;
    for (int i = 0; i < count; ++i) {
        char line[96];
        // Seventeen digits carry each value over without loss. A number takes at most 24
        // characters, so a line needs no more than 76 of the 96 bytes.
        std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g\n", coordinate(random),
                      coordinate(random), coordinate(random));
        text += line;
    }
    // These come last, so in eval's output, which has a header, they are rows count + 1 and count
    // + 2.
    return text + "1,1,0\n0,0,1\n";  // on an edge, at a face's centre
}

// The rows must come out in the order of the points and with the same digits, however the work is
// divided among the threads.
TEST_F(CliTest, EvalGivesTheSameRowsOnOneAndSixteenThreads) {
    const std::string points = write("points.txt", randomPoints(3000));
    const std::vector<std::string> args = {
        "eval",  path("cube.obj"), "--outputs", "Alpha,Color,Bump,Specular", "--points", points,
        "--set", "Distance=0.4",   "--set",     "Tarnix Color=0.9,0.5,0.1"};
    std::vector<std::string> one = args, sixteen = args;
    one.insert(one.end(), {"--threads", "1"});
    sixteen.insert(sixteen.end(), {"--threads", "16"});
    const CliResult a = runOk(one), b = runOk(sixteen);
    EXPECT_EQ(a.out, b.out);
    const std::vector<std::string> rows = textLines(a.out);
    // One header, 3000 random points and the two fixed ones.
    ASSERT_EQ(rows.size(), 3003u);
    EXPECT_EQ(rows[0], "alpha,color_r,color_g,color_b,bump_x,bump_y,bump_z,specular");
    EXPECT_EQ(csvNumbers(rows[3001])[0], 1.0);  // Inv Radial on the edge
    // This point is 1 away from the nearest edge and the reach is 0.4, so the mask is 0.
    EXPECT_EQ(csvNumbers(rows[3002])[0], 0.0);  // a unit away from every edge
    // All Tarnix colour: the host's Normal blend base + (tarnix - base) x mask.
    EXPECT_EQ(csvNumbers(rows[3001])[1], 1.0 + (0.9 - 1.0) * 1.0);
}

// Takes the distances from one command and works out the falloff from them here, then compares it
// with what eval gives for the same points.
TEST_F(CliTest, EvalAlphaIsTheLinearFalloffOfTheDistance) {
    const std::string points = write("points.txt", randomPoints(500));
    const CliResult distances = runOk({"distance", path("cube.obj"), "--points", points});
    const CliResult alphas = runOk({"eval", path("cube.obj"), "--points", points, "--set",
                                    "Falloff=Linear", "--set", "Distance=0.75", "--threads", "4"});
    const std::vector<std::string> d = textLines(distances.out), a = textLines(alphas.out);
    // eval writes a header and distance does not, hence the index i + 1 for the alphas in the
    // loop.
    ASSERT_EQ(a.size(), d.size() + 1);
    EXPECT_EQ(a[0], "alpha");
    int inside = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const double distance = std::stod(d[i]), reach = 0.75;
        // Falls from 1 on the edge to 0 at the reach: a distance of 0.25 gives (0.75 - 0.25) /
        // 0.75 = 0.667. Beyond the reach it is cut to 0 and not negative.
        const double expected = reach >= distance ? (reach - distance) / reach : 0.0;
        EXPECT_EQ(std::stod(a[i + 1]), expected) << "point " << i;
        inside += reach >= distance;
    }
    // Enough points have to lie within the reach, or the test would mostly compare zeros.
    EXPECT_GT(inside, 50);
}

TEST_F(CliTest, PreviewEvalUsesThePlaneDistances) {
    // Absolute gives 1 within the reach of 0.25 and 0 beyond it. The first point is 0.1 from the
    // plane x = 0 and the second 0.2 from y = 0. The last two are close only to z = 0, which does
    // not count with Perimeter Edges off.
    const CliResult r = runOk({"eval", "--preview", "--set", "Falloff=Absolute", "--set",
                               "Distance=0.25", "--set", "Perimeter Edges=off"},
                              "0.1,0.9,0.9\n0.9,-0.2,0.9\n0.9,0.9,0.1\n0.5,0.5,0\n");
    EXPECT_EQ(r.out, "alpha\n1\n1\n0\n0\n");
}

// Settings given with --set are saved to a scene, and a second run that gets only the scene has to
// produce the same rows.
TEST_F(CliTest, SavedScenesCarryTheSettings) {
    const std::string scene = path("settings.scene");
    const std::string points = write("points.txt", randomPoints(200));
    const CliResult withSets =
        runOk({"eval", path("cube.obj"), "--points", points, "--set", "Falloff=Radial", "--set",
               "Distance=60%", "--set", "Invert=on", "--save-scene", scene});
    ASSERT_TRUE(fs::exists(scene));
    const CliResult fromScene =
        runOk({"eval", path("cube.obj"), "--points", points, "--scene", scene});
    EXPECT_EQ(fromScene.out, withSets.out);
    // The settings must matter for these points; if the defaults gave the same rows, a scene that
    // lost them would pass.
    const CliResult defaults = runOk({"eval", path("cube.obj"), "--points", points});
    EXPECT_NE(defaults.out, withSets.out);
    const std::string panel = runOk({"panel", "--scene", scene}).out;
    // The panel has to show the loaded values too. The spaces are part of the text, so the column
    // widths are fixed here as well.
    EXPECT_NE(panel.find("\n  Falloff                  choice      Radial "), std::string::npos)
        << panel;
    EXPECT_NE(panel.find("\n  Invert                   switch      on "), std::string::npos);
}

// Bad input

TEST_F(CliTest, BadInputIsOneLineOnStderrAndExitStatusTwo) {
    write("bad.obj", "v 0 0 0\nv 1 0 0\nv 1 x 0\nf 1 2 3\n");
    write("outside.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 7\n");
    write("points.txt", "0,0,0\n1,2\n");
    write("lines.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n");
    // A folder in the place of the second frame of the "o%d.png" case, which therefore cannot be
    // written as a file.
    fs::create_directory(path("o2.png"));
    const std::string cube = path("cube.obj");
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // a part of the message
    };
    const Case cases[] = {
        {{"edges", path("missing.obj")}, "missing.obj: cannot open"},
        {{"edges", path("bad.obj")}, "bad.obj:3: malformed vertex"},
        {{"render", path("outside.obj"), "-o", path("o.png")},
         "outside.obj:4: face index 7 is outside the 3 vertices"},
        {{"distance", cube, "--points", path("points.txt")}, "points.txt:2: malformed point"},
        {{"edges", cube, "--set", "Sparkle=1"}, "unknown setting \"Sparkle\""},
        {{"eval", cube, "--set", "Falloff=Wobbly"}, "bad value 'Wobbly' for \"Falloff\""},
        {{"eval", cube, "--set", "Invert=maybe"}, "for \"Invert\""},
        {{"eval", cube, "--set", "Distance"}, "expected LABEL=VALUE"},
        {{"eval", cube, "--outputs", "Shine"}, "unknown output 'Shine'"},
        {{"eval", cube, "--module", path("none.so")}, "none.so"},
        {{"eval", cube, "--scene", path("bad.obj")}, "bad.obj"},
        {{"render", cube, "-o", path("o.png"), "--size", "12by4"}, "bad --size '12by4'"},
        {{"render", cube, "-o", path("o.png"), "--size", "0x4"}, "bad --size 0x4"},
        {{"render", path("lines.obj"), "-o", path("o.png")}, "no polygons"},
        {{"render", cube, "-o", path("cube.obj/dir/o.png")},
         "cube.obj/dir: cannot make the folder for the outputs: Not a directory"},
        {{"render", cube, "-o", path("o.png"), "--frames", "5-2"}, "bad --frames"},
        {{"render", cube, "-o", path("o.png"), "--threads", "-1"},
         "bad --threads -1: expected 0 (every core) to 4096"},
        {{"eval", cube, "--threads", "0"}, "bad --threads 0: expected 1 to 4096"},
        {{"render", cube, "-o", path("o.png"), "--frames", "1-9:0"}, "is below 1"},
        {{"render", cube, "-o", path("o.png"), "--frames", ""}, "the list is empty"},
        {{"render", cube, "-o", path("o%d.png"), "--frames", "1-2"}, "o2.png: is a folder"},
        {{"submit", "slurm", "--", "render", cube}, "bad render command: --output is required"},
        {{"submit", "slurm", "--", "render", cube, "-o", cube + "/o.png"}, "Not a directory"},
        {{"render", cube, "-o", path("o.jpg")}, "cannot write .jpg images"},
        {{"preview", "-o", path("o.TIFF")}, "cannot write .tiff images"},
        {{"render", cube}, "--output"},
    };
    for (const Case& c : cases) {
        const CliResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.expected;
        EXPECT_EQ(r.out, "") << c.expected;
        ASSERT_FALSE(r.err.empty()) << c.expected;
        // The first line break is also the last character, so the message is one line and properly
        // ended.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    // A refused render or preview may leave neither an output nor a temporary file. The folder
    // made above has the stem "o2" and is not caught by the first check.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().stem() == "o", false) << "left behind: " << entry.path();
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// Help

TEST_F(CliTest, HelpListsTheCommandsInTheUsersWordsAndOnlyLoadedOnesTakeAModule) {
    const std::string help = runOk({"--help"}).out;
    // The line breaks and spaces around each text pin the layout, so a command has to start its
    // line and have its description in the same column.
    for (const char* line : {
             "\n  edges                       List the edges the node selects, as CSV\n",
             "\n  render                      Render an object with the node\n",
             "\n  bake                        Bake the node's outputs into UV textures or vertex "
             "colours\n",
             "\n  submit                      Run a render or a bake on a cluster\n",
             "\nEach command's options and what it writes: tarnix COMMAND --help\n",
         }) {
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
    }
    // How tarnix reaches the module is for the developer, not in the help.
    for (const char* internal : {"dlopen", "ABI", "linked into"}) {
        EXPECT_EQ(help.find(internal), std::string::npos) << internal << "\n" << help;
    }
    // A loaded command takes the module file; a linked one has none to take.
    const std::string cube = path("cube.obj"), none = path("none.so");
    const std::string png = path("o.png");
    // loaded tells whether the command has a --module option; the two kinds fail with different
    // messages below.
    struct Case {
        std::vector<std::string> args;
        bool loaded;
    };
    const Case cases[] = {
        {{"edges", cube}, false},
        {{"distance", cube}, false},
        {{"info", cube}, false},
        {{"eval", cube}, true},
        {{"panel"}, true},
        {{"render", cube, "-o", png}, true},
        {{"preview", "-o", png}, true},
        {{"bake", cube, "--vertex-colors", "-o", path("o.ply")}, true},
    };
    // Each command runs twice with nearly the same arguments: once for its help and once with a
    // module that does not exist.
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--help");
        const std::string own = runOk(args).out;
        EXPECT_NE(own.find("Usage: "), std::string::npos) << c.args[0];
        for (const char* internal : {"dlopen", "ABI", "linked into"}) {
            EXPECT_EQ(own.find(internal), std::string::npos) << c.args[0] << ": " << internal;
        }
        // Replaces the --help added above, so the arguments now end in "--module" and the path.
        args.back() = "--module";
        args.push_back(none);
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // A command that knows the option gets as far as trying to load the file and names it; the
        // others reject the option itself.
        EXPECT_NE(r.err.find(c.loaded ? "cannot load module " + none : "not expected"),
                  std::string::npos)
            << r.err;
    }
}

// Rendering

TEST_F(CliTest, CubeAlphaIsZeroAtFaceCentresAndOneAtTheEdges) {
    const std::string out = path("alpha.png");
    // One sample per pixel and the Absolute falloff leave only 0 or 1 in the mask, so the pixels
    // can be compared with 0 and 255 exactly.
    runOk({"render", path("cube.obj"), "-o", out, "--view", "alpha", "--camera", "front", "--size",
           "96x80", "--samples", "1", "--set", "Falloff=Absolute", "--set", "Distance=0.25"});
    const Image image = decodePng(out);
    ASSERT_EQ(image.width, 96);
    ASSERT_EQ(image.height, 80);
    // From the front only the face z = 1 shows, and it fills the covered box.
    const Box box = coveredBox(image);
    // The face is 2 units wide, so at more than 20 pixels across a pixel is less than 0.1. The
    // pixels tested one step inside the box are then within the reach of 0.25.
    ASSERT_GT(box.right - box.left, 20);
    const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    // The centre is 1 away from every edge, four times the reach, but the object still covers it,
    // so its alpha is 255.
    EXPECT_EQ(image.at(cx, cy)[0], 0) << "face centre";
    EXPECT_EQ(image.at(cx, cy)[3], 255);
    // The middle of each side and one corner. The first pair is spelled out because the others
    // take their type from it.
    for (const auto& [x, y] : {std::pair{box.left + 1, cy},
                               {box.right - 1, cy},
                               {cx, box.top + 1},
                               {cx, box.bottom - 1},
                               {box.left + 1, box.top + 1}}) {
        EXPECT_EQ(image.at(x, y)[0], 255) << "edge pixel " << x << "," << y;
        EXPECT_EQ(image.at(x, y)[3], 255);
    }
    EXPECT_EQ(image.at(0, 0)[3], 0) << "background";
}

// Renders every view to both formats and derives the PNG's pixels from the EXR's, which shows how
// the two store the same picture.
TEST_F(CliTest, ExrRendersHoldTheLinearPixelsWithColourPremultiplied) {
    const std::string cube = path("cube.obj");
    for (const char* view : {"alpha", "bump", "shaded"}) {
        const std::vector<std::string> args = {"render", cube,    "--view",    view,
                                               "--size", "48x40", "--samples", "4"};
        for (const char* name : {"v.png", "v.exr"}) {
            std::vector<std::string> withOutput = args;
            withOutput.insert(withOutput.end(), {"-o", path(name)});
            runOk(withOutput);
        }
        const Image png = decodePng(path("v.png"));
        const FloatImage exr = readExr(path("v.exr"));
        ASSERT_EQ(exr.width, png.width);
        ASSERT_EQ(exr.height, png.height);
        // For the shaded view only the coverage and the empty background are compared, as its PNG
        // colours are not the linear values.
        const bool linear = std::string(view) != "shaded";
        for (int y = 0; y < png.height; ++y) {
            for (int x = 0; x < png.width; ++x) {
                const float* value = exr.at(x, y);
                const float coverage = value[3];
                // Each sample hits or misses, so the coverage is 0, 0.25, 0.5, 0.75 or 1, and
                // times 4 it is a whole number.
                ASSERT_EQ(coverage * 4.0f, std::round(coverage * 4.0f)) << "a quarter of 4 samples";
                // Alpha is the coverage scaled to 8 bits: 0.75 gives 191.25 and is stored as 191.
                ASSERT_EQ(std::lround(coverage * 255.0), png.at(x, y)[3]) << view << x << "," << y;
                for (int c = 0; c < 3; ++c) {
                    // Handled first, which also keeps the division below from dividing by zero.
                    if (coverage == 0.0f) {
                        ASSERT_EQ(value[c], 0.0f) << view << ": no background in the colour";
                    } else if (linear) {
                        // The PNG holds the straight colour: the EXR's premultiplied value
                        // over its coverage, rounded to 8 bits.
                        const double v = std::clamp(double(value[c]) / coverage, 0.0, 1.0);
                        // One step of tolerance, since the two files are rounded separately.
                        ASSERT_NEAR(std::lround(v * 255.0), png.at(x, y)[c], 1) << view;
                    }
                }
            }
        }
    }
}

TEST_F(CliTest, RendersAreByteIdenticalWhateverTheThreadCount) {
    struct Case {
        std::vector<std::string> args;
    };
    const std::string cube = path("cube.obj");
    // Several samples, another view with another falloff, and the preview, so the comparison
    // covers more than one path through the renderer.
    const Case cases[] = {
        {{"render", cube, "--size", "64x48", "--samples", "3", "--set", "Distance=0.3"}},
        {{"render", cube, "--size", "40x40", "--view", "bump", "--set", "Falloff=Radial"}},
        {{"preview", "--size", "48x48", "--samples", "2"}},
    };
    for (const Case& c : cases) {
        std::string first;
        // One thread, an odd number that divides none of the sizes evenly, and more threads than
        // any of the pictures has rows or columns.
        for (const char* threads : {"1", "7", "70"}) {
            std::vector<std::string> args = c.args;
            const std::string out = path(std::string("t") + threads + ".png");
            args.insert(args.end(), {"-o", out, "--threads", threads});
            runOk(args);
            const std::string bytes = readWholeFile(out);
            ASSERT_FALSE(bytes.empty());
            // The picture made on one thread becomes the reference that the others are compared
            // with.
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first) << c.args[0] << " with " << threads << " threads";
        }
    }
}

TEST_F(CliTest, PreviewAlphaFollowsThePlanes) {
    // Every picture uses a reach of 0.1 and leaves Perimeter Edges off; sets adds the switches
    // that differ.
    const auto render = [&](const std::string& name, std::vector<std::string> sets) {
        std::vector<std::string> args = {
            "preview",          "-o",      path(name),     "--view", "alpha",
            "--size",           "101x101", "--samples",    "1",      "--set",
            "Falloff=Absolute", "--set",   "Distance=0.1", "--set",  "Perimeter Edges=off"};
        for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
        runOk(args);
        return decodePng(path(name));
    };
    // From the front: x = 0 (inner edges) is the middle column, y = 0 (outer) the middle row.
    const Image both = render("both.png", {});
    ASSERT_EQ(both.width, 101);
    const Box box = coveredBox(both);
    // With 101 pixels the middle one is pixel 50. A quarter of the object's width is far enough
    // from the middle to be out of reach of the other plane.
    const int c = 50, quarter = (box.right - box.left) / 4;
    ASSERT_EQ((box.left + box.right) / 2, c);
    // On the middle column but away from the middle row, so only the inner plane can light it; the
    // next line tests the outer plane in the same way.
    EXPECT_EQ(both.at(c, c - quarter)[0], 255);
    EXPECT_EQ(both.at(c - quarter, c)[0], 255);
    // Away from both lines, so the mask is 0 here.
    EXPECT_EQ(both.at(c - quarter, c - quarter)[0], 0);
    const Image inner = render("inner.png", {"Outer Edges=off"});
    // With the outer edges off the column stays and the row goes, which shows which switch belongs
    // to which plane.
    EXPECT_EQ(inner.at(c, c - quarter)[0], 255);
    EXPECT_EQ(inner.at(c - quarter, c)[0], 0);
    const Image none = render("none.png", {"Outer Edges=off", "Inner Edges=off"});
    EXPECT_EQ(none.at(c, c)[0], 0);
    // The mask is 0 in the middle, but the pixel still belongs to the object: alpha is coverage
    // and not the mask.
    EXPECT_EQ(none.at(c, c)[3], 255);
}

// Animation

/// Loads and activates the module in this process.
void startSession(standin::ModuleSession& session) {
    // ASSERT leaves only this helper when it fails, so a test that must not go on checks
    // HasFatalFailure() after the call.
    ASSERT_TRUE(session.load(TARNIX_MODULE_PATH)) << session.error();
    ASSERT_TRUE(session.activateHandler()) << session.error();
}

/// A scene whose Distance and Edge Angle are keyed: frame 0 (time 0) selects the cube's
/// folds with a short reach, time 1 a longer reach and an angle above every fold.
std::string keyedScene(const fs::path& file) {
    // The session is built on the host and declared after it, so it is destroyed first.
    standin::Host host;
    standin::ModuleSession session(host);
    startSession(session);
    const HostNode node = host.createNode("Tarnixer");
    void* instance = session.createInstance(node);
    const HostChannelGroup group = host.channelGroup(node);
    // Keys are pairs of time and value. Distance has none at time 2, where the test expects the
    // longer reach to be still in effect.
    host.setKeys(host.findVParm(group, "Distance"), 0, {{0.0, 0.1}, {1.0, 0.5}});
    // The angle is held in radians here: 0.5 is about 29 degrees and selects the cube's folds of
    // 90, while 1.8 is about 103 and selects none.
    host.setKeys(host.findVParm(group, "Edge Angle"), 0, {{0.0, 0.5}, {1.0, 1.8}, {2.0, 0.5}});
    standin::SceneWriter writer;
    // A null result means success; the state is only gathered here, and commit below writes the
    // file.
    EXPECT_EQ(session.saveInstance(instance, writer.state()), nullptr);
    std::string error;
    EXPECT_TRUE(writer.commit(file.string(), &error)) << error;
    // The instance goes while its session and host are still alive.
    session.destroyInstance(instance);
    return file.string();
}

// Counts by the red channel, which in an alpha picture carries the mask.
int brightPixels(const Image& image) {
    int count = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) count += image.at(x, y)[0] > 128;
    }
    return count;
}

TEST_F(CliTest, FramesFollowKeyedSettingsAndRebuildEdgesOnAngleChanges) {
    const std::string scene = keyedScene(path("keyed.scene"));
    const std::string pattern = path("frame%03d.png");
    // At one frame per second the frame number is the time, so frames 0, 1 and 2 fall exactly on
    // the keys. The falloff is set on the command line over what the scene holds.
    runOk({"render", path("cube.obj"), "-o",     pattern, "--scene",
           scene,    "--frames",       "0-2",    "--fps", "1",
           "--view", "alpha",          "--size", "64x64", "--samples",
           "1",      "--threads",      "3",      "--set", "Falloff=Absolute"});
    const Image f0 = decodePng(path("frame000.png"));
    const Image f1 = decodePng(path("frame001.png"));
    const Image f2 = decodePng(path("frame002.png"));
    EXPECT_GT(brightPixels(f0), 100) << "short reach around the folds";
    // Frame 1 still has a long reach, so an empty picture can only come from the edges having been
    // selected anew for the changed angle.
    EXPECT_EQ(brightPixels(f1), 0) << "an Edge Angle above 90 degrees selects no fold";
    EXPECT_GT(brightPixels(f2), brightPixels(f0)) << "the longer reach, folds selected again";
    // The same frame alone, on one thread: the frames before it change nothing.
    runOk({"render", path("cube.obj"), "-o",     path("alone.png"), "--scene",
           scene,    "--frames",       "2",      "--fps",           "1",
           "--view", "alpha",          "--size", "64x64",           "--samples",
           "1",      "--threads",      "1",      "--set",           "Falloff=Absolute"});
    EXPECT_EQ(readWholeFile(path("alone_0002.png")), readWholeFile(path("frame002.png")));
}

TEST_F(CliTest, ANewFrameNeverReusesTheMaskOfTheFrameBefore) {
    // One pixel: every frame shades the same spot, the centre of the face z = 1, a unit from
    // every edge; the reach passes it between the frames, nothing else changes.
    standin::Host host;
    standin::ModuleSession session(host);
    startSession(session);
    // startSession can fail without ending this test, and the lines below need the module to be
    // active.
    if (HasFatalFailure()) return;
    const HostNode node = host.createNode("Tarnixer");
    void* instance = session.createInstance(node);
    // The reach goes from 0.5 to 1.5 and the spot is 1 away from the edges, so the Absolute
    // falloff gives 0 in the first frame and 1 in the second.
    host.setKeys(host.findVParm(host.channelGroup(node), "Distance"), 0, {{0.0, 0.5}, {1.0, 1.5}});
    standin::SceneWriter writer;
    ASSERT_EQ(session.saveInstance(instance, writer.state()), nullptr);
    std::string error;
    ASSERT_TRUE(writer.commit(path("reach.scene"), &error)) << error;
    session.destroyInstance(instance);

    // One thread shades the same spot in both frames one after the other, which is where a mask
    // kept from the first frame would be used again.
    const CliResult result = runZero({"render",    path("cube.obj"),
                                      "-o",        path("dot.png"),
                                      "--scene",   path("reach.scene"),
                                      "--frames",  "0-1",
                                      "--fps",     "1",
                                      "--view",    "alpha",
                                      "--camera",  "front",
                                      "--size",    "1x1",
                                      "--samples", "1",
                                      "--threads", "1",
                                      "--set",     "Falloff=Absolute"});
    // The one pixel is wider than the reach, which the command says, and nothing else.
    EXPECT_EQ(textLines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(linesStarting(result.err, "tarnix: " + path("cube.obj") +
                                            ": warning: Distance 0.5 is less than a pixel")
                  .size(),
              1u)
        << result.err;
    // Black and then white; a mask carried over would make the second pixel black as well.
    EXPECT_EQ(decodePng(path("dot_0000.png")).at(0, 0)[0], 0);
    EXPECT_EQ(decodePng(path("dot_0001.png")).at(0, 0)[0], 255);
}

// Frame lists and the farm

TEST_F(CliTest, FrameListsRenderTheirFramesAndSkipExistingKeepsWhatIsThere) {
    // The shared start of every run below. Index 3 is the output path, which one of the runs
    // replaces.
    const std::vector<std::string> render = {"render", path("cube.obj"), "-o",        path("f.png"),
                                             "--size", "16x12",          "--samples", "1"};
    std::vector<std::string> args = render;
    // The first part is every third frame from 1 to 7, that is 1, 4 and 7; the second adds frame
    // 2. Four files are expected.
    args.insert(args.end(), {"--frames", "1-7:3,2"});
    const CliResult first = runOk(args);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename());
    }
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"f_0001.png", "f_0002.png", "f_0004.png", "f_0007.png"}));
    const std::vector<std::string> rows = announced(first.out);
    ASSERT_GE(rows.size(), 4u);
    // Frames are announced in rising order and not as they were listed: frame 4 is the third
    // although 2 was given last.
    EXPECT_EQ(rows[0], "frame 1 of 4 written: " + path("f_0001.png"));
    EXPECT_EQ(rows[2], "frame 3 of 4 written: " + path("f_0004.png"));

    const std::string rendered = readWholeFile(path("f_0002.png"));
    // A whole frame of the size, though not this frame's pixels, is kept.
    args = render;
    args.insert(args.end(), {"--view", "alpha"});
    args[3] = path("other.png");
    runOk(args);
    const std::string other = readWholeFile(path("other.png"));
    ASSERT_NE(other, rendered);
    write("f_0002.png", other);
    args = render;
    // Frame 2 is there and must be kept; frame 3 was left out by the first run and must be
    // rendered.
    args.insert(args.end(), {"--frames", "2-3", "--skip-existing"});
    const CliResult skipping = runOk(args);
    EXPECT_EQ(readWholeFile(path("f_0002.png")), other);
    // Bytes 1 to 3 of every PNG file are the letters "PNG", after one byte that is no letter.
    EXPECT_EQ(readWholeFile(path("f_0003.png")).substr(1, 3), "PNG");
    ASSERT_EQ(announced(skipping.out).size(), 2u) << skipping.out;
    // Kept frames count in the total and are announced too, with "exists" in place of "written".
    EXPECT_EQ(announced(skipping.out)[0], "frame 1 of 2 exists: " + path("f_0002.png"));
    EXPECT_EQ(announced(skipping.out)[1], "frame 2 of 2 written: " + path("f_0003.png"));
    args = render;
    args.insert(args.end(), {"--frames", "2"});
    runOk(args);
    EXPECT_EQ(readWholeFile(path("f_0002.png")), rendered) << "without --skip-existing it renders";
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

/// A stand-in for sbatch in `bin`: prints job id 4242 and runs the array tasks of the script
/// on its standard input here, one after another, leaving out those in FAIL_TASKS; or, with
/// `answer` false, says the controller cannot be reached.
void writeFakeSbatch(const fs::path& bin, bool answer) {
    fs::create_directories(bin);
    // Reads the last index from the script's "--array=0-N" line, prints the job id and then runs
    // tasks 0 to N in turn, each with its own log. The spaces around the task number make
    // FAIL_TASKS match whole numbers, so 1 does not also leave out 11.
    const std::string body =
        answer ? "script=$(mktemp); trap 'rm -f \"$script\"' EXIT; cat > \"$script\"\n"
                 "last=$(sed -n 's/^#SBATCH --array=0-\\([0-9]*\\)$/\\1/p' \"$script\")\n"
                 "echo 4242\n"
                 "for ((task = 0; task <= last; task++)); do\n"
                 "  [[ \" ${FAIL_TASKS:-} \" == *\" $task \"* ]] && continue\n"
                 "  SLURM_ARRAY_JOB_ID=4242 SLURM_ARRAY_TASK_ID=$task SLURM_CPUS_PER_TASK=2 \\\n"
                 "    bash \"$script\" > \"tarnix-render-4242_$task.log\" 2>&1\n"
                 "done\n"
               : "echo 'sbatch: error: Batch job submission failed: Unable to contact slurm "
                 "controller (connect failure)' >&2\nexit 1\n";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete before it is made executable.
    std::ofstream(bin / "sbatch") << "#!/bin/bash\n" << body;
    fs::permissions(bin / "sbatch", fs::perms::owner_all);
}

TEST_F(CliTest, SubmitRunsATaskPerChunkAndChecksEveryOutput) {
    writeFakeSbatch(path("bin"), true);
    // Spaces, quotes and a command substitution in the folder's name show whether the paths are
    // quoted in the script. Unquoted, the shell would run touch and create "pwned".
    const fs::path shots = path("shot 'A' $(touch pwned)");
    fs::create_directories(shots);
    const std::string pattern = (shots / "f%02d.png").string();
    const std::vector<std::string> command = {
        "render", path("cube.obj"), "-o", pattern,    "--size",
        "16x12",  "--samples",      "1",  "--frames", "1-10"};
    // Ten frames in chunks of 3 make four tasks: 1-3, 4-6, 7-9 and 10.
    std::vector<std::string> args = {"submit", "slurm", "--wait", "--chunk", "3", "--"};
    args.insert(args.end(), command.begin(), command.end());
    usePathBefore(path("bin"));
    const CliResult done = runOk(args);
    const std::vector<std::string> scripts = filesLike(shots, "tarnix-render-", ".sbatch");
    ASSERT_EQ(scripts.size(), 1u);
    const std::string script = scripts[0];
    EXPECT_EQ(done.out,
              "job 4242: 4 tasks, script " + script + "\njob 4242: all 10 outputs are there\n");
    // Task numbers start at 0, so task 3 is the fourth and has only the frame left over.
    EXPECT_NE(readWholeFile(script).find("    3) units='10' ;;"), std::string::npos);
    // Looked for in both the test's folder and the output folder, as it would appear in whichever
    // one the shell was working in.
    EXPECT_FALSE(fs::exists(path("pwned")));
    EXPECT_FALSE(fs::exists(shots / "pwned"));
    environment_.clear();
    std::vector<std::string> local = command;
    // The output of the local run, given without a pattern, so its frames are named local_0001.png
    // and so on.
    local[3] = path("local.png");
    runOk(local);
    for (int frame = 1; frame <= 10; ++frame) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.png", frame);
        char localName[32];
        std::snprintf(localName, sizeof localName, "local_%04d.png", frame);
        // A frame made by a task has to be the same file as one rendered directly.
        EXPECT_EQ(readWholeFile(shots / name), readWholeFile(path(localName))) << name;
        // Task 1's frames go; task 2's are cut short, as by a task killed while writing, and
        // count as missing too.
        const std::string bytes = readWholeFile(shots / name);
        if (frame >= 4 && frame <= 6) fs::remove(shots / name);
        if (frame >= 7 && frame <= 9) {
            std::ofstream(shots / name, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        }
    }

    // Leaves out tasks 1 and 2, so the files removed and cut above are not made again, while tasks
    // 0 and 3 run as before.
    environment_ = "FAIL_TASKS='1 2' PATH=" + shellQuote(path("bin") + ":/usr/bin:/bin") + " ";
    const CliResult failed = run(args);
    EXPECT_EQ(failed.status, 3) << failed.err;
    const std::vector<std::string> errors = textLines(failed.err);
    // One line for each failed task and one for the whole job.
    ASSERT_EQ(errors.size(), 3u) << failed.err;
    // Names the frames, the first missing file and the log, with the task's own range so that it
    // can be run again by hand.
    EXPECT_EQ(errors[0], "tarnix: task 1 (--frames 4-6) failed: 3 missing, first " +
                             (shots / "f04.png").string() +
                             "; log: " + (shots / "tarnix-render-4242_1.log").string());
    EXPECT_EQ(errors[1].rfind("tarnix: task 2 (--frames 7-9) failed: 3 missing", 0), 0u);
    EXPECT_EQ(errors[2], "tarnix: 2 of 4 tasks of job 4242 failed");

    // Index 2 is "--wait", after "submit" and "slurm". Without it the command prints just the job
    // id and does not look at the outputs, so the failing tasks still set do not matter.
    args.erase(args.begin() + 2);  // no --wait
    const CliResult submitted = runOk(args);
    EXPECT_EQ(submitted.out, "4242\n");
}

TEST_F(CliTest, SubmitRefusesWithoutSbatchOrWithoutAnAnsweringCluster) {
    writeFakeSbatch(path("down"), false);
    fs::create_directories(path("empty"));
    struct Case {
        std::string path;
        int status;
        std::string message;
    };
    // The status tells the two situations apart: 69 when there is no sbatch to run and 75 when
    // there is one but the cluster cannot be reached.
    const Case cases[] = {
        {path("empty"), 69, "tarnix: sbatch is not on PATH"},
        {path("down") + ":/usr/bin:/bin", 75,
         "tarnix: the cluster does not answer: sbatch: error: Batch job submission failed: "
         "Unable to contact slurm controller"},
    };
    for (const Case& c : cases) {
        environment_ = "PATH=" + shellQuote(c.path) + " ";
        const CliResult r =
            run({"submit", "slurm", "--", "render", path("cube.obj"), "-o", path("o.png")});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        // Compared from the start of the line, so text may follow, such as the rest of what sbatch
        // said.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

}  // namespace
