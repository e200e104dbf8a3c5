// SPDX-License-Identifier: Apache-2.0
// The tarnix command end to end: settings given as shares of the object's size and the
// warnings when Distance cannot show, the up axis and straight-down views, and the smoothing
// of normals that only repeat their facet's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/image_files.h"

namespace {

using tarnix::testing::CliResult;
using tarnix::testing::decodePng;
using tarnix::testing::Image;
using tarnix::testing::readExr;
using tarnix::testing::readWholeFile;
using tarnix::testing::textLines;

class UnitsCli : public tarnix::testing::CliRunner {};

using Point = std::array<float, 3>;

std::string number(double value, const char* format = "%.17g") {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

/// An OBJ of the points and polygons (1-based in the file).
std::string objText(const std::vector<Point>& points,
                    const std::vector<std::vector<int>>& polygons) {
    std::string text;
    for (const Point& p : points) {
        text += "v " + number(p[0], "%.9g") + " " + number(p[1], "%.9g") + " " +
                number(p[2], "%.9g") + "\n";
    }
    for (const auto& polygon : polygons) {
        text += "f";
        for (const int i : polygon) text += " " + std::to_string(i + 1);
        text += "\n";
    }
    return text;
}

/// The diagonal of the points' box, each side in double from the floats.
double boxDiagonal(const std::vector<Point>& points) {
    Point low = points[0], high = points[0];
    for (const Point& p : points) {
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    }
    double size[3];
    for (int axis = 0; axis < 3; ++axis) size[axis] = double(high[axis]) - double(low[axis]);
    return std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]);
}

/// An L-shaped prism, z up: the L (a bar 3 long, a post 2.5 high) in the x-z plane, 0.75
/// deep along y. No turn or mirror maps it onto itself.
struct Prism {
    std::vector<Point> points;
    std::vector<std::vector<int>> polygons;
};
Prism lPrism() {
    const float outline[][2] = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2.5f}, {0, 2.5f}};
    constexpr int N = 6;
    Prism prism;
    for (const float depth : {0.0f, 0.75f}) {
        for (const auto& corner : outline) prism.points.push_back({corner[0], depth, corner[1]});
    }
    std::vector<int> front, back;
    for (int i = 0; i < N; ++i) front.push_back(i), back.push_back(2 * N - 1 - i);
    prism.polygons = {front, back};
    for (int i = 0; i < N; ++i) {
        const int next = (i + 1) % N;
        prism.polygons.push_back({i, N + i, N + next, next});
    }
    return prism;
}

/// The points turned a quarter about x so that z goes to y: (x, y, z) to (x, z, -y).
std::vector<Point> turnedToYUp(const std::vector<Point>& points) {
    std::vector<Point> turned;
    for (const Point& p : points) turned.push_back({p[0], p[2], -p[1]});
    return turned;
}

/// A cube of side `side` centred at the origin; with `uvs`, each face takes the whole 0..1.
std::string cubeObj(float side, bool uvs) {
    const float h = side / 2;
    std::vector<Point> points;
    for (int i = 0; i < 8; ++i) points.push_back({i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h});
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::string text = objText(points, {});
    if (uvs) text += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    for (const auto& face : faces) {
        text += "f";
        for (int k = 0; k < 4; ++k) {
            text += " " + std::to_string(face[k] + 1) + (uvs ? "/" + std::to_string(k + 1) : "");
        }
        text += "\n";
    }
    return text;
}

const char SUGGESTION[] = "try --set Distance=2%";

// Shares of the object's size

TEST_F(UnitsCli, ADistanceShareIsThatShareOfTheDiagonalAsTheNodeStoresANumber) {
    const Prism prism = lPrism();
    const std::string mesh = write("l.obj", objText(prism.points, prism.polygons));
    const double diagonal = boxDiagonal(prism.points);
    const std::string two = number(2.0 / 100.0 * diagonal);
    const std::string one = number(1.0 / 100.0 * diagonal), six = number(6.0 / 100.0 * diagonal);
    const std::string points = "0.5 0.2 0.5\n2 0 0.3\n0.9 0.75 2\n0.2 0.4 0\n";
    const auto eval = [&](const std::string& scene, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"eval",       mesh,           "--outputs",
                                         "Alpha,Bump", "--save-scene", path(scene)};
        args.insert(args.end(), more.begin(), more.end());
        const CliResult result = runOk(args, points);
        return result.out + readWholeFile(path(scene));
    };
    const struct {
        std::vector<std::string> share, number;
    } cases[] = {
        {{"--set", "Distance=2%"}, {"--set", "Distance=" + two}},
        {{"--set", "Distance= 2 % "}, {"--set", "Distance=" + two}},
        {{"--key", "Distance=1%@1,6%@24", "--frame", "9"},
         {"--key", "Distance=" + one + "@1," + six + "@24", "--frame", "9"}},
    };
    for (const auto& c : cases) {
        const std::string shared = eval("share.scene", c.share);
        EXPECT_EQ(shared, eval("number.scene", c.number)) << c.share[1];
        EXPECT_NE(shared, eval("default.scene", {})) << c.share[1];
    }
    const CliResult info = runOk({"info", mesh, "--set", "Distance=2%"});
    EXPECT_NE(info.out.find("\ndistance: " + number(2.0 / 100.0 * diagonal, "%.4g") +
                            " is 2 % of the diagonal\n"),
              std::string::npos)
        << info.out;
    // A render takes it the same way.
    const auto render = [&](const std::string& name, const std::string& distance) {
        runOk({"render", mesh, "-o", path(name), "--size", "96x72", "--view", "alpha", "--set",
               "Distance=" + distance});
        return readWholeFile(path(name));
    };
    EXPECT_EQ(render("share.png", "2%"), render("number.png", two));
}

TEST_F(UnitsCli, ANoiseScaleShareGivesFeaturesOfThatShareOfTheDiagonal) {
    const Prism prism = lPrism();
    const std::string mesh = write("l.obj", objText(prism.points, prism.polygons));
    const double diagonal = boxDiagonal(prism.points);
    const std::string frequency = number(1.0 / (10.0 / 100.0 * diagonal));
    const auto eval = [&](const std::string& scale) {
        return runOk({"eval", mesh, "--outputs", "Alpha", "--set", "Distance=0.4", "--input",
                      "Noise=noise:octaves=2,scale=" + scale + ",seed=5"},
                     "0.5 0.2 0.5\n2 0 0.3\n0.9 0.75 2\n0.2 0.4 0\n1.5 0.3 1\n")
            .out;
    };
    const std::string shared = eval("10%");
    EXPECT_EQ(shared, eval(frequency));
    EXPECT_NE(shared, eval("1"));
}

TEST_F(UnitsCli, ASharePerObjectWithoutAMeshIsRefusedInOneLine) {
    const std::string needs = ": a share of the object's diagonal needs a mesh with points";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"preview", "-o", path("p.png"), "--set", "Distance=2%"},
         "bad value '2%' for \"Distance\"" + needs},
        {{"preview", "-o", path("p.png"), "--key", "Distance=1%@1,0.3@2"},
         "bad value '1%' for \"Distance\"" + needs},
        {{"eval", "--preview", "--set", "Distance=2%"}, "bad value '2%' for \"Distance\"" + needs},
        {{"panel", "--set", "Distance=5%"}, "bad value '5%' for \"Distance\"" + needs},
        {{"eval", "--preview", "--input", "Noise=noise:scale=10%"},
         "bad --input 'Noise=noise:scale=10%'" + needs},
        {{"panel", "--input", "Noise=noise:scale=-10%"},
         "bad --input 'Noise=noise:scale=-10%': bad value '-10%' for noise parameter scale: "
         "expected a positive share of the object's diagonal"},
    };
    for (const auto& c : cases) {
        const CliResult result = run(c.args, "0 0 0\n");
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.err, "tarnix: " + c.message + "\n");
        EXPECT_EQ(result.out, "") << c.message;
    }
    EXPECT_FALSE(std::filesystem::exists(path("p.png")));
    // With a mesh a negative share is out of range as a negative distance is.
    const std::string mesh = write("cube.obj", cubeObj(2.0f, false));
    const CliResult negative = run({"edges", mesh, "--set", "Distance=-2%"});
    EXPECT_EQ(negative.status, 2);
    EXPECT_EQ(negative.err, "tarnix: bad value '-2%' for \"Distance\": must be 0 or more\n");
}

// Warnings of a reach that cannot show

TEST_F(UnitsCli, RenderAndBakeWarnOfAReachOverTheWholeObjectOrBelowAPixelOrTexel) {
    const std::string small = write("small.obj", cubeObj(0.05f, true));
    const std::string large = write("large.obj", cubeObj(1000.0f, true));
    const std::string covers =
        "warning: Distance 0.5 is 577.4 % of the object's diagonal 0.0866: "
        "every spot is worn; " +
        std::string(SUGGESTION);
    const auto thin = [](const char* unit, const char* size, const char* share) {
        return "warning: Distance 0.5 is less than " + std::string(unit) + " (" + size +
               " on the object): the wear does not show; try --set Distance=" + share;
    };
    const struct {
        std::vector<std::string> args;
        std::string warning;  // empty: none
    } cases[] = {
        {{"render", small, "-o", path("r.png"), "--size", "400x300"}, covers},
        {{"bake", small, "-o", path("b.png"), "--size", "256x256"}, covers},
        {{"bake", small, "-o", path("v.ply"), "--vertex-colors"}, covers},
        {{"bake", large, "-o", path("b.png"), "--size", "64x64"}, thin("a texel", "15.62", "5%")},
        {{"render", small, "-o", path("r.png"), "--size", "400x300", "--set", "Distance=2%"}, ""},
        {{"render", large, "-o", path("r.png"), "--size", "64x48", "--set", "Distance=2%"}, ""},
        {{"bake", small, "-o", path("b.png"), "--size", "256x256", "--set", "Distance=2%"}, ""},
        {{"bake", large, "-o", path("b.png"), "--size", "64x64", "--set", "Distance=2%"}, ""},
        {{"bake", large, "-o", path("v.ply"), "--vertex-colors"}, ""},
        // Driven by an input, the reach is the texture's, not the setting's.
        {{"render", small, "-o", path("r.png"), "--size", "64x48", "--input",
          "Distance=constant:value=0.5"},
         ""},
        // Where 2% of the diagonal spans less than three pixels, a share that spans them.
        {{"render", small, "-o", path("r.png"), "--size", "64x48"},
         "warning: Distance 0.5 is 577.4 % of the object's diagonal 0.0866: every spot is worn; "
         "try --set Distance=10%"},
        // The frames' largest reach is the one named; at 16x12 no share is wear along edges.
        {{"render", small, "-o", path("r.png"), "--size", "16x12", "--frames", "1-3", "--key",
          "Distance=10%@1,600%@3"},
         "warning: Distance 0.5196 is 600 % of the object's diagonal 0.0866: every spot is worn; "
         "try a larger --size"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--no-progress");
        const CliResult result = runZero(args);
        const std::string expected =
            c.warning.empty() ? "" : "tarnix: " + c.args[1] + ": " + c.warning + "\n";
        // Every face of the cube takes the whole tile, so a bake also warns of the overlap.
        std::string reach;
        for (const std::string& line : textLines(result.err)) {
            if (line.find("covered by more than one polygon") == std::string::npos) {
                reach += line + "\n";
            }
        }
        EXPECT_EQ(reach, expected) << c.args[0] << " " << c.args[1];
    }
    // Below a pixel: the size of a pixel at the object's distance, which the framing sets.
    const CliResult pixel =
        runZero({"render", large, "-o", path("r.png"), "--size", "64x48", "--no-progress"});
    const std::vector<std::string> lines = textLines(pixel.err);
    ASSERT_EQ(lines.size(), 1u) << pixel.err;
    const std::string start = "tarnix: " + large + ": warning: Distance 0.5 is less than a pixel (";
    ASSERT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
    const double size = std::stod(lines[0].substr(start.size()));
    // The cube spans 90 % of the image's 48 rows, about 1.7 of its sides seen this way.
    EXPECT_GT(size, 1000.0 / 48);
    EXPECT_LT(size, 2000.0 / 48);
}

// The up axis

/// The empty rows and columns around what the object covers at all (alpha above 0).
struct Margins {
    int above = 0, below = 0, left = 0, right = 0;
};
Margins emptyMargins(const Image& image) {
    int top = image.height, bottom = -1, left = image.width, right = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y)[3] == 0) continue;
            top = std::min(top, y), bottom = std::max(bottom, y);
            left = std::min(left, x), right = std::max(right, x);
        }
    }
    return {top, image.height - 1 - bottom, left, image.width - 1 - right};
}

TEST_F(UnitsCli, AZUpObjectWithZUpIsTheSamePictureAsTheObjectTurnedToYUp) {
    const Prism prism = lPrism();
    const std::string zUp = write("z.obj", objText(prism.points, prism.polygons));
    const std::string yUp = write("y.obj", objText(turnedToYUp(prism.points), prism.polygons));
    const auto render = [&](const std::string& mesh, const std::string& name,
                            const std::vector<std::string>& more) {
        std::vector<std::string> args = {"render",   mesh,           "-o",
                                         path(name), "--size",       "64x48",
                                         "--set",    "Distance=0.2", "--no-progress"};
        args.insert(args.end(), more.begin(), more.end());
        runOk(args);
        return readWholeFile(path(name));
    };
    std::string first;
    for (const char* camera :
         {"three-quarter", "front", "az=120,el=-30,zoom=1.3", "el=90", "az=40,el=-90"}) {
        for (const std::string view : {"shaded", "alpha", "bump"}) {
            const std::vector<std::string> look = {"--camera", camera, "--view", view};
            std::vector<std::string> up = look;
            up.insert(up.end(), {"--up", "z"});
            const std::string seen = render(zUp, "z.png", up);
            const std::string turned = render(yUp, "y.png", look);
            if (first.empty()) first = seen;
            if (view != "bump") {
                EXPECT_TRUE(seen == turned) << camera << " " << view;
                continue;
            }
            // The bump view shows the normal's tilt as it is, where the last bits of sums
            // taken over the axes in the other order (the node's mask and its difference
            // quotient, the dot products) can move a channel by a level: close, then.
            const Image a = decodePng(path("z.png")), b = decodePng(path("y.png"));
            int differing = 0, largest = 0;
            for (std::size_t i = 0; i < a.rgba.size(); ++i) {
                const int step = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
                differing += step != 0;
                largest = std::max(largest, step);
            }
            EXPECT_LE(largest, 1) << camera;
            EXPECT_LT(differing, int(a.rgba.size()) / 100) << camera;
        }
    }
    // Seen with y up, the z-up object is another picture: it lies on its side.
    EXPECT_NE(render(zUp, "side.png", {"--camera", "three-quarter", "--view", "shaded"}), first);
    // The preview turns too.
    // The preview turns too: without the plane y = 0 its front view with z up shows x = 0
    // and z = 0 across the sphere, with y up x = 0 alone.
    runOk({"preview", "-o", path("py.png"), "--size", "48x48", "--set", "Outer Edges=off"});
    runOk({"preview", "-o", path("pz.png"), "--size", "48x48", "--set", "Outer Edges=off", "--up",
           "z"});
    EXPECT_NE(readWholeFile(path("py.png")), readWholeFile(path("pz.png")));
}

TEST_F(UnitsCli, StraightDownAndUpViewsFrameTheObjectAndAreTheLimitOfLowerOnes) {
    const Prism prism = lPrism();
    const std::string mesh = write("z.obj", objText(prism.points, prism.polygons));
    constexpr int W = 120, H = 90;
    for (const char* up : {"y", "z"}) {
        for (const std::string el : {"90", "-90"}) {
            const std::string camera = "az=30,el=" + el;
            const std::vector<std::string> base = {"render",    mesh, "--size",       "120x90",
                                                   "--up",      up,   "--camera",     camera,
                                                   "--samples", "1",  "--no-progress"};
            std::vector<std::string> args = base;
            args.insert(args.end(), {"-o", path("v.exr")});
            runOk(args);
            const tarnix::testing::FloatImage exr = readExr(path("v.exr"));
            int covered = 0;
            for (const float value : exr.rgba) EXPECT_TRUE(std::isfinite(value)) << camera;
            for (int i = 3; i < int(exr.rgba.size()); i += 4) covered += exr.rgba[i] > 0.0f;
            EXPECT_GT(covered, W * H / 20) << up << " " << camera;

            args = base;
            args.insert(args.end(), {"-o", path("v.png"), "--view", "alpha"});
            runOk(args);
            const Image image = decodePng(path("v.png"));
            const Margins m = emptyMargins(image);
            EXPECT_LE(std::abs(m.above - m.below), 2) << up << " " << camera;
            EXPECT_LE(std::abs(m.left - m.right), 2) << up << " " << camera;
            const bool tall = std::abs(m.above - H / 20) <= 2,
                       wide = std::abs(m.left - W / 20) <= 2;
            EXPECT_TRUE(tall || wide) << up << " " << camera;

            // A hair below the vertical the picture is nearly the same, not turned.
            args = base;
            args[7] = "az=30,el=" + std::string(el == "90" ? "89.99" : "-89.99");
            args.insert(args.end(), {"-o", path("near.png"), "--view", "alpha"});
            runOk(args);
            const Image near = decodePng(path("near.png"));
            int differing = 0;
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) differing += image.at(x, y)[3] != near.at(x, y)[3];
            }
            EXPECT_LT(differing, W * H / 50) << up << " " << camera;
        }
    }
}

// Normals that repeat their facet's

/// A sphere of triangles: its points, and its triangles wound outwards.
Prism triangleSphere() {
    constexpr int STACKS = 6, SLICES = 8;
    Prism sphere;
    sphere.points.push_back({0, 0, 1});
    for (int s = 1; s < STACKS; ++s) {
        for (int k = 0; k < SLICES; ++k) {
            const double theta = std::numbers::pi * s / STACKS;
            const double phi = 2 * std::numbers::pi * k / SLICES;
            sphere.points.push_back({float(std::sin(theta) * std::cos(phi)),
                                     float(std::sin(theta) * std::sin(phi)),
                                     float(std::cos(theta))});
        }
    }
    sphere.points.push_back({0, 0, -1});
    const auto ring = [](int s, int k) { return 1 + (s - 1) * SLICES + k % SLICES; };
    const int south = int(sphere.points.size()) - 1;
    for (int k = 0; k < SLICES; ++k) {
        sphere.polygons.push_back({0, ring(1, k), ring(1, k + 1)});
        for (int s = 1; s + 1 < STACKS; ++s) {
            sphere.polygons.push_back({ring(s, k), ring(s + 1, k), ring(s + 1, k + 1)});
            sphere.polygons.push_back({ring(s, k), ring(s + 1, k + 1), ring(s, k + 1)});
        }
        sphere.polygons.push_back({ring(STACKS - 1, k), south, ring(STACKS - 1, k + 1)});
    }
    return sphere;
}

/// The triangles as an ASCII STL, each facet's normal its own, written to six decimals.
std::string stlText(const Prism& mesh) {
    std::string text = "solid ball\n";
    for (const auto& t : mesh.polygons) {
        const Point &a = mesh.points[t[0]], &b = mesh.points[t[1]], &c = mesh.points[t[2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        text += "facet normal " + number(n[0] / length, "%.6f") + " " +
                number(n[1] / length, "%.6f") + " " + number(n[2] / length, "%.6f") +
                "\nouter loop\n";
        for (const Point* p : {&a, &b, &c}) {
            text += "vertex " + number((*p)[0], "%.9g") + " " + number((*p)[1], "%.9g") + " " +
                    number((*p)[2], "%.9g") + "\n";
        }
        text += "endloop\nendfacet\n";
    }
    return text + "endsolid ball\n";
}

TEST_F(UnitsCli, SmoothSmoothsFacetNormalsAndLeavesSmoothFileNormals) {
    const Prism sphere = triangleSphere();
    const std::string stl = write("ball.stl", stlText(sphere));
    const std::string obj = write("ball.obj", objText(sphere.points, sphere.polygons));
    // The same ball with the exact normal, its point, at every corner.
    std::string smoothText = objText(sphere.points, {});
    for (const Point& p : sphere.points) {
        smoothText += "vn " + number(p[0], "%.9g") + " " + number(p[1], "%.9g") + " " +
                      number(p[2], "%.9g") + "\n";
    }
    for (const auto& t : sphere.polygons) {
        smoothText += "f";
        for (const int i : t)
            smoothText += " " + std::to_string(i + 1) + "//" + std::to_string(i + 1);
        smoothText += "\n";
    }
    const std::string smooth = write("smooth.obj", smoothText);
    const auto render = [&](const std::string& mesh, const std::string& name,
                            const std::vector<std::string>& more) {
        std::vector<std::string> args = {"render", mesh,    "-o",          path(name),     "--size",
                                         "64x64",  "--set", "Distance=5%", "--no-progress"};
        args.insert(args.end(), more.begin(), more.end());
        runOk(args);
        return readWholeFile(path(name));
    };
    const std::vector<std::string> smoothing = {"--smooth", "50"};
    // The STL's facet normals smooth as a mesh without normals does.
    const std::string stlSmoothed = render(stl, "stl_s.png", smoothing);
    EXPECT_EQ(stlSmoothed, render(obj, "obj_s.png", smoothing));
    EXPECT_NE(stlSmoothed, render(stl, "stl.png", {}));
    // Smooth file normals shade with or without --smooth.
    const std::string smoothFile = render(smooth, "smooth.png", {});
    EXPECT_EQ(render(smooth, "smooth_s.png", smoothing), smoothFile);
    EXPECT_NE(smoothFile, stlSmoothed);
}

}  // namespace
