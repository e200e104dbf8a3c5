// The tarnix command end to end: the built executable with the built module.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "standin/scene_file.h"
#include "standin/session.h"
#include "standin/standin.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;

const char CUBE_OBJ[] =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
    "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("tarnix_cli_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write("cube.obj", CUBE_OBJ);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name).string();
    }

    /// Runs tarnix with the arguments (and `input` on stdin).
    Result run(const std::vector<std::string>& args, const std::string& input = "") const {
        std::string command = environment_ + quote(TARNIX_CLI_PATH);
        for (const std::string& arg : args) command += " " + quote(arg);
        const std::string in = write("stdin.txt", input);
        command += " < " + quote(in) + " > " + quote(path("stdout.txt").string()) + " 2> " +
                   quote(path("stderr.txt").string());
        const int raw = std::system(command.c_str());
        Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readFile(path("stdout.txt"));
        result.err = readFile(path("stderr.txt"));
        return result;
    }

    Result runOk(const std::vector<std::string>& args, const std::string& input = "") const {
        Result result = run(args, input);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result;
    }

    fs::path dir_;
    std::string environment_;  // NAME=VALUE words before the command
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

/// The `frame K of N ...` lines of a render's output.
std::vector<std::string> announced(const std::string& text) {
    std::vector<std::string> frames;
    for (const std::string& line : lines(text)) {
        if (line.rfind("frame ", 0) == 0) frames.push_back(line);
    }
    return frames;
}

std::vector<double> numbers(const std::string& line) {
    std::vector<double> values;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) values.push_back(std::stod(field));
    return values;
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* at(int x, int y) const { return &rgba[4 * (std::size_t(y) * width + x)]; }
};

Image decodePng(const fs::path& file) {
    Image image;
    int channels = 0;
    unsigned char* pixels =
        stbi_load(file.string().c_str(), &image.width, &image.height, &channels, 4);
    EXPECT_NE(pixels, nullptr) << file;
    if (pixels == nullptr) return image;
    EXPECT_EQ(channels, 4);
    image.rgba.assign(pixels, pixels + 4 * std::size_t(image.width) * image.height);
    stbi_image_free(pixels);
    return image;
}

/// An EXR file's R, G, B and A channels, interleaved as in `Image`.
struct FloatImage {
    int width = 0, height = 0;
    std::vector<float> rgba;
    const float* at(int x, int y) const { return &rgba[4 * (std::size_t(y) * width + x)]; }
};

FloatImage readExr(const fs::path& file) {
    Imf::InputFile in(file.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    FloatImage image;
    image.width = window.max.x - window.min.x + 1;
    image.height = window.max.y - window.min.y + 1;
    image.rgba.resize(4 * std::size_t(image.width) * image.height);
    Imf::FrameBuffer frame;
    const char* names[] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_NE(in.header().channels().findChannel(names[c]), nullptr) << names[c];
        frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&image.rgba[c]),
                                          4 * sizeof(float), 4 * sizeof(float) * image.width));
    }
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    return image;
}

/// The box of the pixels the object covers fully (alpha 255).
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box coveredBox(const Image& image) {
    Box box;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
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

TEST_F(CliTest, EdgesListTheCubesTwelveFoldsAndFollowTheSwitches) {
    const Result all = runOk({"edges", path("cube.obj").string()});
    const std::vector<std::string> rows = lines(all.out);
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[0], "start_x,start_y,start_z,end_x,end_y,end_z");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<double> e = numbers(rows[i]);
        ASSERT_EQ(e.size(), 6u) << rows[i];
        int differing = 0;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(std::abs(e[axis]), 1.0);
            differing += e[axis] != e[axis + 3];
        }
        EXPECT_EQ(differing, 1) << "a cube edge runs along one axis: " << rows[i];
    }
    struct Case {
        std::vector<std::string> sets;
        std::size_t edges;
    };
    const Case cases[] = {
        {{"Outer Edges=off"}, 0},
        {{"Outer Edges=0", "Outer Edges=on"}, 12},
        {{"Edge Angle=89.9"}, 12},
        {{"Edge Angle=90"}, 0},  // folds must exceed the angle
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"edges", path("cube.obj").string()};
        for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
        EXPECT_EQ(lines(runOk(args).out).size(), 1 + c.edges) << c.sets[0];
    }
    const std::string quad = write("quad.obj", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4\n");
    EXPECT_EQ(lines(runOk({"edges", quad}).out).size(), 5u);
    EXPECT_EQ(lines(runOk({"edges", quad, "--set", "Perimeter Edges=off"}).out).size(), 1u);
}

TEST_F(CliTest, DistancesAreTheExactNearestEdgeDistances) {
    const std::string points = write("points.txt", "0,0,0\n1 1 1\n\n0.5, 0.5, 1\n2\t0\t0\n");
    const Result fromFile = runOk({"distance", path("cube.obj").string(), "--points", points});
    const std::vector<std::string> rows = lines(fromFile.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::stod(rows[0]), std::sqrt(2.0));
    EXPECT_EQ(std::stod(rows[1]), 0.0);
    EXPECT_EQ(std::stod(rows[2]), 0.5);
    EXPECT_EQ(std::stod(rows[3]), std::sqrt(2.0));
    EXPECT_EQ(rows[0], "1.4142135623730951");  // %.17g
    const Result fromStdin = runOk({"distance", path("cube.obj").string()}, readFile(points));
    EXPECT_EQ(fromStdin.out, fromFile.out);
}

TEST_F(CliTest, InfoCountsTheMeshAndItsSet) {
    const std::vector<std::string> rows = lines(runOk({"info", path("cube.obj").string()}).out);
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[1], "points: 8");
    EXPECT_EQ(rows[2], "polygons: 6");
    EXPECT_EQ(rows[3], "selected edges: 12");
    EXPECT_EQ(rows[4], "vertices: 8");
    EXPECT_EQ(rows[6].rfind("build time: ", 0), 0u);
}

// Evaluation

std::string randomPoints(int count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1.3, 1.3);
    std::string text;
    for (int i = 0; i < count; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g\n", coordinate(random),
                      coordinate(random), coordinate(random));
        text += line;
    }
    return text + "1,1,0\n0,0,1\n";  // on an edge, at a face's centre
}

TEST_F(CliTest, EvalGivesTheSameRowsOnOneAndSixteenThreads) {
    const std::string points = write("points.txt", randomPoints(3000));
    const std::vector<std::string> args = {"eval",      path("cube.obj").string(),
                                           "--outputs", "Alpha,Color,Bump,Specular",
                                           "--points",  points,
                                           "--set",     "Distance=0.4",
                                           "--set",     "Tarnix Color=0.9,0.5,0.1"};
    std::vector<std::string> one = args, sixteen = args;
    one.insert(one.end(), {"--threads", "1"});
    sixteen.insert(sixteen.end(), {"--threads", "16"});
    const Result a = runOk(one), b = runOk(sixteen);
    EXPECT_EQ(a.out, b.out);
    const std::vector<std::string> rows = lines(a.out);
    ASSERT_EQ(rows.size(), 3003u);
    EXPECT_EQ(rows[0], "alpha,color_r,color_g,color_b,bump_x,bump_y,bump_z,specular");
    EXPECT_EQ(numbers(rows[3001])[0], 1.0);  // Inv Radial on the edge
    EXPECT_EQ(numbers(rows[3002])[0], 0.0);  // a unit away from every edge
    // All Tarnix colour: the host's Normal blend base + (tarnix - base) x mask.
    EXPECT_EQ(numbers(rows[3001])[1], 1.0 + (0.9 - 1.0) * 1.0);
}

TEST_F(CliTest, EvalAlphaIsTheLinearFalloffOfTheDistance) {
    const std::string points = write("points.txt", randomPoints(500));
    const Result distances = runOk({"distance", path("cube.obj").string(), "--points", points});
    const Result alphas = runOk({"eval", path("cube.obj").string(), "--points", points, "--set",
                                 "Falloff=Linear", "--set", "Distance=0.75", "--threads", "4"});
    const std::vector<std::string> d = lines(distances.out), a = lines(alphas.out);
    ASSERT_EQ(a.size(), d.size() + 1);
    EXPECT_EQ(a[0], "alpha");
    int inside = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const double distance = std::stod(d[i]), reach = 0.75;
        const double expected = reach >= distance ? (reach - distance) / reach : 0.0;
        EXPECT_EQ(std::stod(a[i + 1]), expected) << "point " << i;
        inside += reach >= distance;
    }
    EXPECT_GT(inside, 50);
}

TEST_F(CliTest, PreviewEvalUsesThePlaneDistances) {
    const Result r = runOk({"eval", "--preview", "--set", "Falloff=Absolute", "--set",
                            "Distance=0.25", "--set", "Perimeter Edges=off"},
                           "0.1,0.9,0.9\n0.9,-0.2,0.9\n0.9,0.9,0.1\n0.5,0.5,0\n");
    EXPECT_EQ(r.out, "alpha\n1\n1\n0\n0\n");
}

TEST_F(CliTest, SavedScenesCarryTheSettings) {
    const std::string scene = path("settings.scene").string();
    const std::string points = write("points.txt", randomPoints(200));
    const Result withSets =
        runOk({"eval", path("cube.obj").string(), "--points", points, "--set", "Falloff=Radial",
               "--set", "Distance=60%", "--set", "Invert=on", "--save-scene", scene});
    ASSERT_TRUE(fs::exists(scene));
    const Result fromScene =
        runOk({"eval", path("cube.obj").string(), "--points", points, "--scene", scene});
    EXPECT_EQ(fromScene.out, withSets.out);
    const Result defaults = runOk({"eval", path("cube.obj").string(), "--points", points});
    EXPECT_NE(defaults.out, withSets.out);
    const std::string panel = runOk({"panel", "--scene", scene}).out;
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
    fs::create_directory(path("o2.png"));
    const std::string cube = path("cube.obj").string();
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // a part of the message
    };
    const Case cases[] = {
        {{"edges", path("missing.obj").string()}, "missing.obj: cannot open"},
        {{"edges", path("bad.obj").string()}, "bad.obj:3: malformed vertex"},
        {{"render", path("outside.obj").string(), "-o", path("o.png").string()},
         "outside.obj:4: face index 7 is outside the 3 vertices"},
        {{"distance", cube, "--points", path("points.txt").string()},
         "points.txt:2: malformed point"},
        {{"edges", cube, "--set", "Sparkle=1"}, "unknown setting \"Sparkle\""},
        {{"eval", cube, "--set", "Falloff=Wobbly"}, "bad value 'Wobbly' for \"Falloff\""},
        {{"eval", cube, "--set", "Invert=maybe"}, "for \"Invert\""},
        {{"eval", cube, "--set", "Distance"}, "expected LABEL=VALUE"},
        {{"eval", cube, "--outputs", "Shine"}, "unknown output 'Shine'"},
        {{"eval", cube, "--module", path("none.so").string()}, "none.so"},
        {{"eval", cube, "--scene", path("bad.obj").string()}, "bad.obj"},
        {{"render", cube, "-o", path("o.png").string(), "--size", "12by4"}, "bad --size '12by4'"},
        {{"render", cube, "-o", path("o.png").string(), "--size", "0x4"}, "bad --size 0x4"},
        {{"render", path("lines.obj").string(), "-o", path("o.png").string()}, "no polygons"},
        {{"render", cube, "-o", path("no/such/dir/o.png").string()}, "o.png: cannot write"},
        {{"render", cube, "-o", path("o.png").string(), "--frames", "5-2"}, "bad --frames"},
        {{"render", cube, "-o", path("o.png").string(), "--threads", "-1"},
         "bad --threads -1: expected 0 (every core) to 4096"},
        {{"eval", cube, "--threads", "0"}, "bad --threads 0: expected 1 to 4096"},
        {{"render", cube, "-o", path("o.png").string(), "--frames", "1-9:0"}, "is below 1"},
        {{"render", cube, "-o", path("o.png").string(), "--frames", ""}, "the list is empty"},
        {{"render", cube, "-o", path("o%d.png").string(), "--frames", "1-2"},
         "o2.png: is a folder"},
        {{"submit", "slurm", "--", "render", cube}, "needs -o OUT"},
        {{"submit", "slurm", "--", "render", cube, "-o", path("no/dir/o.png").string()},
         "no such folder"},
        {{"render", cube, "-o", path("o.jpg").string()}, "cannot write .jpg images"},
        {{"preview", "-o", path("o.TIFF").string()}, "cannot write .tiff images"},
        {{"render", cube}, "--output"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.expected;
        EXPECT_EQ(r.out, "") << c.expected;
        ASSERT_FALSE(r.err.empty()) << c.expected;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().stem() == "o", false) << "left behind: " << entry.path();
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// Help

TEST_F(CliTest, HelpSaysWhichCommandsLinkTheModuleAndWhichLoadIt) {
    const std::string help = runOk({"--help"}).out;
    EXPECT_NE(help.find("\nThe module linked into tarnix: edges, distance, info\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("\nThe module loaded with dlopen, through its ABI as a host loads it: "
                        "eval, panel, render, preview, bake\n"),
              std::string::npos)
        << help;
    // A loaded command takes the module file; a linked one has none to take.
    const std::string cube = path("cube.obj").string(), none = path("none.so").string();
    const std::string png = path("o.png").string();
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
        {{"bake", cube, "--vertex-colors", "-o", path("o.ply").string()}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--help");
        const std::string says = c.loaded ? "Loads tarnixer.so with dlopen and drives it through "
                                            "its ABI, as a host does.\n"
                                          : "Runs the module linked into tarnix.\n";
        EXPECT_NE(runOk(args).out.find(says), std::string::npos) << c.args[0];
        args.back() = "--module";
        args.push_back(none);
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.loaded ? "cannot load module " + none : "not expected"),
                  std::string::npos)
            << r.err;
    }
}

// Rendering

TEST_F(CliTest, CubeAlphaIsZeroAtFaceCentresAndOneAtTheEdges) {
    const std::string out = path("alpha.png").string();
    runOk({"render", path("cube.obj").string(), "-o", out, "--view", "alpha", "--camera", "front",
           "--size", "96x80", "--samples", "1", "--set", "Falloff=Absolute", "--set",
           "Distance=0.25"});
    const Image image = decodePng(out);
    ASSERT_EQ(image.width, 96);
    ASSERT_EQ(image.height, 80);
    // From the front only the face z = 1 shows, and it fills the covered box.
    const Box box = coveredBox(image);
    ASSERT_GT(box.right - box.left, 20);
    const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    EXPECT_EQ(image.at(cx, cy)[0], 0) << "face centre";
    EXPECT_EQ(image.at(cx, cy)[3], 255);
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

TEST_F(CliTest, ExrRendersHoldTheLinearPixelsWithColourPremultiplied) {
    const std::string cube = path("cube.obj").string();
    for (const char* view : {"alpha", "bump", "shaded"}) {
        const std::vector<std::string> args = {"render", cube,    "--view",    view,
                                               "--size", "48x40", "--samples", "4"};
        for (const char* name : {"v.png", "v.exr"}) {
            std::vector<std::string> withOutput = args;
            withOutput.insert(withOutput.end(), {"-o", path(name).string()});
            runOk(withOutput);
        }
        const Image png = decodePng(path("v.png"));
        const FloatImage exr = readExr(path("v.exr"));
        ASSERT_EQ(exr.width, png.width);
        ASSERT_EQ(exr.height, png.height);
        const bool linear = std::string(view) != "shaded";
        for (int y = 0; y < png.height; ++y) {
            for (int x = 0; x < png.width; ++x) {
                const float* value = exr.at(x, y);
                const float coverage = value[3];
                ASSERT_EQ(coverage * 4.0f, std::round(coverage * 4.0f)) << "a quarter of 4 samples";
                ASSERT_EQ(std::lround(coverage * 255.0), png.at(x, y)[3]) << view << x << "," << y;
                for (int c = 0; c < 3; ++c) {
                    if (coverage == 0.0f) {
                        ASSERT_EQ(value[c], 0.0f) << view << ": no background in the colour";
                    } else if (linear) {
                        // The PNG holds the straight colour: the EXR's premultiplied value
                        // over its coverage, rounded to 8 bits.
                        const double v = std::clamp(double(value[c]) / coverage, 0.0, 1.0);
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
    const std::string cube = path("cube.obj").string();
    const Case cases[] = {
        {{"render", cube, "--size", "64x48", "--samples", "3", "--set", "Distance=0.3"}},
        {{"render", cube, "--size", "40x40", "--view", "bump", "--set", "Falloff=Radial"}},
        {{"preview", "--size", "48x48", "--samples", "2"}},
    };
    for (const Case& c : cases) {
        std::string first;
        for (const char* threads : {"1", "7", "70"}) {
            std::vector<std::string> args = c.args;
            const std::string out = path(std::string("t") + threads + ".png").string();
            args.insert(args.end(), {"-o", out, "--threads", threads});
            runOk(args);
            const std::string bytes = readFile(out);
            ASSERT_FALSE(bytes.empty());
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first) << c.args[0] << " with " << threads << " threads";
        }
    }
}

TEST_F(CliTest, PreviewAlphaFollowsThePlanes) {
    const auto render = [&](const std::string& name, std::vector<std::string> sets) {
        std::vector<std::string> args = {
            "preview",          "-o",      path(name).string(), "--view", "alpha",
            "--size",           "101x101", "--samples",         "1",      "--set",
            "Falloff=Absolute", "--set",   "Distance=0.1",      "--set",  "Perimeter Edges=off"};
        for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
        runOk(args);
        return decodePng(path(name));
    };
    // From the front: x = 0 (inner edges) is the middle column, y = 0 (outer) the middle row.
    const Image both = render("both.png", {});
    ASSERT_EQ(both.width, 101);
    const Box box = coveredBox(both);
    const int c = 50, quarter = (box.right - box.left) / 4;
    ASSERT_EQ((box.left + box.right) / 2, c);
    EXPECT_EQ(both.at(c, c - quarter)[0], 255);
    EXPECT_EQ(both.at(c - quarter, c)[0], 255);
    EXPECT_EQ(both.at(c - quarter, c - quarter)[0], 0);
    const Image inner = render("inner.png", {"Outer Edges=off"});
    EXPECT_EQ(inner.at(c, c - quarter)[0], 255);
    EXPECT_EQ(inner.at(c - quarter, c)[0], 0);
    const Image none = render("none.png", {"Outer Edges=off", "Inner Edges=off"});
    EXPECT_EQ(none.at(c, c)[0], 0);
    EXPECT_EQ(none.at(c, c)[3], 255);
}

// Animation

/// Loads and activates the module in this process.
void startSession(standin::ModuleSession& session) {
    ASSERT_TRUE(session.load(TARNIX_MODULE_PATH)) << session.error();
    ASSERT_TRUE(session.activateHandler()) << session.error();
}

/// A scene whose Distance and Edge Angle are keyed: frame 0 (time 0) selects the cube's
/// folds with a short reach, time 1 a longer reach and an angle above every fold.
std::string keyedScene(const fs::path& file) {
    standin::Host host;
    standin::ModuleSession session(host);
    startSession(session);
    const HostNode node = host.createNode("Tarnixer");
    void* instance = session.createInstance(node);
    const HostChannelGroup group = host.channelGroup(node);
    host.setKeys(host.findVParm(group, "Distance"), 0, {{0.0, 0.1}, {1.0, 0.5}});
    host.setKeys(host.findVParm(group, "Edge Angle"), 0, {{0.0, 0.5}, {1.0, 1.8}, {2.0, 0.5}});
    standin::SceneWriter writer;
    EXPECT_EQ(session.saveInstance(instance, writer.state()), nullptr);
    std::string error;
    EXPECT_TRUE(writer.commit(file.string(), &error)) << error;
    session.destroyInstance(instance);
    return file.string();
}

int brightPixels(const Image& image) {
    int count = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) count += image.at(x, y)[0] > 128;
    }
    return count;
}

TEST_F(CliTest, FramesFollowKeyedSettingsAndRebuildEdgesOnAngleChanges) {
    const std::string scene = keyedScene(path("keyed.scene"));
    const std::string pattern = path("frame%03d.png").string();
    runOk({"render",    path("cube.obj").string(),
           "-o",        pattern,
           "--scene",   scene,
           "--frames",  "0-2",
           "--fps",     "1",
           "--view",    "alpha",
           "--size",    "64x64",
           "--samples", "1",
           "--threads", "3",
           "--set",     "Falloff=Absolute"});
    const Image f0 = decodePng(path("frame000.png"));
    const Image f1 = decodePng(path("frame001.png"));
    const Image f2 = decodePng(path("frame002.png"));
    EXPECT_GT(brightPixels(f0), 100) << "short reach around the folds";
    EXPECT_EQ(brightPixels(f1), 0) << "an Edge Angle above 90 degrees selects no fold";
    EXPECT_GT(brightPixels(f2), brightPixels(f0)) << "the longer reach, folds selected again";
    // The same frame alone, on one thread: the frames before it change nothing.
    runOk({"render",    path("cube.obj").string(),
           "-o",        path("alone.png").string(),
           "--scene",   scene,
           "--frames",  "2",
           "--fps",     "1",
           "--view",    "alpha",
           "--size",    "64x64",
           "--samples", "1",
           "--threads", "1",
           "--set",     "Falloff=Absolute"});
    EXPECT_EQ(readFile(path("alone_0002.png")), readFile(path("frame002.png")));
}

TEST_F(CliTest, ANewFrameNeverReusesTheMaskOfTheFrameBefore) {
    // One pixel: every frame shades the same spot, the centre of the face z = 1, a unit from
    // every edge; the reach passes it between the frames, nothing else changes.
    standin::Host host;
    standin::ModuleSession session(host);
    startSession(session);
    if (HasFatalFailure()) return;
    const HostNode node = host.createNode("Tarnixer");
    void* instance = session.createInstance(node);
    host.setKeys(host.findVParm(host.channelGroup(node), "Distance"), 0, {{0.0, 0.5}, {1.0, 1.5}});
    standin::SceneWriter writer;
    ASSERT_EQ(session.saveInstance(instance, writer.state()), nullptr);
    std::string error;
    ASSERT_TRUE(writer.commit(path("reach.scene").string(), &error)) << error;
    session.destroyInstance(instance);

    runOk({"render",    path("cube.obj").string(),
           "-o",        path("dot.png").string(),
           "--scene",   path("reach.scene").string(),
           "--frames",  "0-1",
           "--fps",     "1",
           "--view",    "alpha",
           "--camera",  "front",
           "--size",    "1x1",
           "--samples", "1",
           "--threads", "1",
           "--set",     "Falloff=Absolute"});
    EXPECT_EQ(decodePng(path("dot_0000.png")).at(0, 0)[0], 0);
    EXPECT_EQ(decodePng(path("dot_0001.png")).at(0, 0)[0], 255);
}

// Frame lists and the farm

TEST_F(CliTest, FrameListsRenderTheirFramesAndSkipExistingKeepsWhatIsThere) {
    const std::vector<std::string> render = {"render",    path("cube.obj").string(),
                                             "-o",        path("f.png").string(),
                                             "--size",    "16x12",
                                             "--samples", "1"};
    std::vector<std::string> args = render;
    args.insert(args.end(), {"--frames", "1-7:3,2"});
    const Result first = runOk(args);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"f_0001.png", "f_0002.png", "f_0004.png", "f_0007.png"}));
    const std::vector<std::string> rows = announced(first.out);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], "frame 1 of 4 written: " + path("f_0001.png").string());
    EXPECT_EQ(rows[2], "frame 3 of 4 written: " + path("f_0004.png").string());

    const std::string rendered = readFile(path("f_0002.png"));
    write("f_0002.png", "kept");
    args = render;
    args.insert(args.end(), {"--frames", "2-3", "--skip-existing"});
    const Result skipping = runOk(args);
    EXPECT_EQ(readFile(path("f_0002.png")), "kept");
    EXPECT_EQ(readFile(path("f_0003.png")).substr(1, 3), "PNG");
    ASSERT_EQ(announced(skipping.out).size(), 2u) << skipping.out;
    EXPECT_EQ(announced(skipping.out)[0], "frame 1 of 2 exists: " + path("f_0002.png").string());
    EXPECT_EQ(announced(skipping.out)[1], "frame 2 of 2 written: " + path("f_0003.png").string());
    args = render;
    args.insert(args.end(), {"--frames", "2"});
    runOk(args);
    EXPECT_EQ(readFile(path("f_0002.png")), rendered) << "without --skip-existing it renders";
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

/// A stand-in for sbatch in `bin`: prints job id 4242 and runs the script's array tasks here,
/// one after another, leaving out those in FAIL_TASKS; or, with `answer` false, says the
/// controller cannot be reached.
void writeFakeSbatch(const fs::path& bin, bool answer) {
    fs::create_directories(bin);
    const std::string body =
        answer ? "script=${@: -1}\n"
                 "last=$(sed -n 's/^#SBATCH --array=0-\\([0-9]*\\)$/\\1/p' \"$script\")\n"
                 "echo 4242\n"
                 "for ((task = 0; task <= last; task++)); do\n"
                 "  [[ \" ${FAIL_TASKS:-} \" == *\" $task \"* ]] && continue\n"
                 "  SLURM_ARRAY_JOB_ID=4242 SLURM_ARRAY_TASK_ID=$task SLURM_CPUS_PER_TASK=2 \\\n"
                 "    bash \"$script\" > \"tarnix-render-4242_$task.log\" 2>&1\n"
                 "done\n"
               : "echo 'sbatch: error: Batch job submission failed: Unable to contact slurm "
                 "controller (connect failure)' >&2\nexit 1\n";
    std::ofstream(bin / "sbatch") << "#!/bin/bash\n" << body;
    fs::permissions(bin / "sbatch", fs::perms::owner_all);
}

TEST_F(CliTest, SubmitRunsATaskPerChunkAndChecksEveryOutput) {
    writeFakeSbatch(path("bin"), true);
    const fs::path shots = path("shot 'A' $(touch pwned)");
    fs::create_directories(shots);
    const std::string pattern = (shots / "f%02d.png").string();
    const std::vector<std::string> command = {"render",    path("cube.obj").string(),
                                              "-o",        pattern,
                                              "--size",    "16x12",
                                              "--samples", "1",
                                              "--frames",  "1-10"};
    std::vector<std::string> args = {"submit", "slurm", "--wait", "--chunk", "3", "--"};
    args.insert(args.end(), command.begin(), command.end());
    environment_ = "PATH=" + quote(path("bin").string() + ":/usr/bin:/bin") + " ";
    const Result done = runOk(args);
    const std::string script = (shots / "tarnix-render.sbatch").string();
    EXPECT_EQ(done.out,
              "job 4242: 4 tasks, script " + script + "\njob 4242: all 10 outputs are there\n");
    EXPECT_NE(readFile(script).find("    3) units='10' ;;"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("pwned")));
    EXPECT_FALSE(fs::exists(shots / "pwned"));
    environment_.clear();
    std::vector<std::string> local = command;
    local[3] = path("local.png").string();
    runOk(local);
    for (int frame = 1; frame <= 10; ++frame) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.png", frame);
        char localName[32];
        std::snprintf(localName, sizeof localName, "local_%04d.png", frame);
        EXPECT_EQ(readFile(shots / name), readFile(path(localName))) << name;
        if (frame >= 4 && frame <= 9) fs::remove(shots / name);
    }

    environment_ = "FAIL_TASKS='1 2' PATH=" + quote(path("bin").string() + ":/usr/bin:/bin") + " ";
    const Result failed = run(args);
    EXPECT_EQ(failed.status, 3) << failed.err;
    const std::vector<std::string> errors = lines(failed.err);
    ASSERT_EQ(errors.size(), 3u) << failed.err;
    EXPECT_EQ(errors[0], "tarnix: task 1 (--frames 4-6) failed: 3 missing, first " +
                             (shots / "f04.png").string() +
                             "; log: " + (shots / "tarnix-render-4242_1.log").string());
    EXPECT_EQ(errors[1].rfind("tarnix: task 2 (--frames 7-9) failed: 3 missing", 0), 0u);
    EXPECT_EQ(errors[2], "tarnix: 2 of 4 tasks of job 4242 failed");

    args.erase(args.begin() + 2);  // no --wait
    const Result submitted = runOk(args);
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
    const Case cases[] = {
        {path("empty").string(), 69, "tarnix: sbatch is not on PATH"},
        {path("down").string() + ":/usr/bin:/bin", 75,
         "tarnix: the cluster does not answer: sbatch: error: Batch job submission failed: "
         "Unable to contact slurm controller"},
    };
    for (const Case& c : cases) {
        environment_ = "PATH=" + quote(c.path) + " ";
        const Result r = run({"submit", "slurm", "--", "render", path("cube.obj").string(), "-o",
                              path("o.png").string()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

}  // namespace
