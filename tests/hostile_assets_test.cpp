// SPDX-License-Identifier: Apache-2.0
// Hostile OBJ files through the tarnix command: every one gives a right answer, or one clear
// line and exit 2 with no output file left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/hostile_cli.h"

namespace {

namespace fs = std::filesystem;

using tarnix::testing::CliResult;
using tarnix::testing::Outcome;
using tarnix::testing::readWholeFile;
using tarnix::testing::shellQuote;

// Mesh texts

const char CUBE[] =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
    "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

// The cube has eight vertices and OBJ counts from 1, so index 9 is the added point. The triangle
// uses it, so the point cannot be passed over as one that no polygon needs.
std::string cubeWithPoint(const std::string& point) {
    return std::string(CUBE) + "v " + point + "\nf 1 2 9\n";
}

// Only the sign of each corner is kept and the scale is pasted in as text, so "1e38" gives "-1e38"
// and "1e38". The number reaches the reader exactly as spelled, with no conversion on the way.
std::string scaledCube(const std::string& scale) {
    std::string text;
    const char* corners[] = {"-1 -1 -1", "1 -1 -1", "1 1 -1", "-1 1 -1",
                             "-1 -1 1",  "1 -1 1",  "1 1 1",  "-1 1 1"};
    for (const char* corner : corners) {
        std::istringstream in(corner);
        text += "v";
        for (int axis = 0; axis < 3; ++axis) {
            int sign = 0;
            in >> sign;
            text += std::string(" ") + (sign < 0 ? "-" : "") + scale;
        }
        text += "\n";
    }
    return text + "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
}

// One polygon of `n` vertices on a circle.
std::string bigPolygon(int n) {
    std::string text;
    text.reserve(std::size_t(n) * 40);
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * 3.141592653589793 * k / n;
        // Six decimals are enough to keep neighbours apart: with 100000 vertices the first step
        // changes the cosine by only about 2e-9, which prints as 1.000000, but the sine becomes
        // 0.000063.
        text += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
    }
    text += "f";
    for (int k = 1; k <= n; ++k) text += " " + std::to_string(k);
    return text + "\n";
}

// A height field of n x m quads split into two triangles each.
std::string terrain(int n, int m) {
    std::string text;
    // A rough size to avoid repeated growth. For 1000 x 1000 quads it comes to about 84 million
    // bytes.
    text.reserve(std::size_t(n + 1) * (m + 1) * 24 + std::size_t(n) * m * 2 * 30);
    for (int j = 0; j <= m; ++j) {
        for (int i = 0; i <= n; ++i) {
            // The height cycles through five levels from 0 to 1 in steps of 0.25: at i = 1, j = 0
            // it is 7 % 5 = 2, so 0.5.
            text += "v " + std::to_string(i) + " " + std::to_string(j) + " " +
                    std::to_string(((i * 7 + j * 13) % 5) * 0.25) + "\n";
        }
    }
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < n; ++i) {
            // Points run row by row, n + 1 to a row, counted from 1. With n = 1000 the quad at i =
            // 0, j = 1 has a = 1002, its right neighbour 1003, and above them 2003 and 2004.
            const int a = j * (n + 1) + i + 1;
            const std::string p = std::to_string(a), q = std::to_string(a + 1),
                              r = std::to_string(a + n + 2), s = std::to_string(a + n + 1);
            // Both triangles use the diagonal from p to r, so n x m quads give 2 x n x m polygons,
            // which is the two million of the case below.
            text += "f " + p + " " + q + " " + r + "\nf " + p + " " + r + " " + s + "\n";
        }
    }
    return text;
}

// Every point of the cube twice, each face on the second copies of two of its corners.
std::string duplicatedPoints() {
    // The size of the array counts the closing zero byte, which must not end up inside the mesh
    // text.
    std::string text(CUBE, sizeof CUBE - 1);
    // The vertex lines hold no letter f, so everything before the first one is exactly the eight
    // points.
    const std::string points = text.substr(0, text.find('f'));
    // Points 9 to 16 repeat 1 to 8. The added faces therefore lie on the cube's first two: 9 and
    // 12 stand for 1 and 4, 13 and 14 for 5 and 6. All eight polygons are expected to be counted.
    return points + text + "f 9 12 3 2\nf 13 14 7 8\n";
}

// `n` triangles fanned around the one edge from (0,0,0) to (0,0,1).
std::string sharedEdge(int n) {
    std::string text = "v 0 0 0\nv 0 0 1\n";
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * 3.141592653589793 * k / n;
        text += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0.5\n";
    }
    // Vertices 1 and 2 are the edge, so the fan's points start at index 3.
    for (int k = 0; k < n; ++k) text += "f 1 2 " + std::to_string(k + 3) + "\n";
    return text;
}

std::string example() {
    return readWholeFile(fs::path(TARNIX_SOURCE_DIR) / "examples" / "panel_block.obj");
}

// Cases

struct HostileCase {
    std::string name;
    // A function and not a string: the cases are listed when the tests are registered, and the
    // text of two million polygons is built only when its own test runs.
    std::function<std::string()> text;
    Outcome info;
    Outcome render;
    long polygons;  // what info must count when it answers; -1: not checked
};

std::vector<HostileCase> hostileCases() {
    // The limits follow the range of a float, about 3.4e38: 1e39 lies beyond it and is refused,
    // while 1e38 still fits, so info must answer and render may do either.
    std::vector<HostileCase> cases = {
        {"nan_coordinate", [] { return cubeWithPoint("nan 0 0"); }, Outcome::Refusal,
         Outcome::Refusal, -1},
        {"infinite_coordinate", [] { return cubeWithPoint("inf 0 0"); }, Outcome::Refusal,
         Outcome::Refusal, -1},
        {"beyond_float_range", [] { return cubeWithPoint("1e39 0 0"); }, Outcome::Refusal,
         Outcome::Refusal, -1},
        {"coordinates_1e38", [] { return scaledCube("1e38"); }, Outcome::Answer, Outcome::Either,
         6},
        // The repair on read drops a polygon of zero area: the cube's six are left.
        {"zero_area_polygon", [] { return std::string(CUBE) + "f 1 1 1\n"; }, Outcome::Answer,
         Outcome::Answer, 6},
        {"collinear_polygon", [] { return std::string(CUBE) + "v 2 -1 -1\nv 3 -1 -1\nf 1 9 10\n"; },
         Outcome::Answer, Outcome::Answer, 6},
        {"polygon_of_100000_vertices", [] { return bigPolygon(100000); }, Outcome::Answer,
         Outcome::Answer, 1},
        {"two_million_polygons", [] { return terrain(1000, 1000); }, Outcome::Answer,
         Outcome::Answer, 2000000},
        {"duplicated_points", duplicatedPoints, Outcome::Answer, Outcome::Answer, 8},
        {"edge_shared_by_1000_polygons", [] { return sharedEdge(1000); }, Outcome::Answer,
         Outcome::Answer, 1000},
        {"control_characters", [] { return std::string(CUBE) + "\x1b[2J\x07oops\n"; },
         Outcome::Refusal, Outcome::Refusal, -1},
    };
    // A cut OBJ can still be a whole, smaller mesh when it falls between two lines, so either
    // outcome is accepted.
    for (int tenth = 1; tenth <= 9; ++tenth) {
        cases.push_back({"example_truncated_at_" + std::to_string(tenth) + "_tenths",
                         [tenth] {
                             const std::string text = example();
                             // Multiplied before dividing, since tenth / 10 alone would be 0 in
                             // integers.
                             return text.substr(0, text.size() * tenth / 10);
                         },
                         Outcome::Either, Outcome::Either, -1});
    }
    return cases;
}

// Found by GoogleTest through the argument's type, so that a failure shows the case's name.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Gives each case a folder of its own, named after the case and the process id so that parallel
// runs do not meet. It is emptied before use and removed afterwards, also when the test failed.
class HostileAssets : public ::testing::TestWithParam<HostileCase> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tarnix_hostile_" + GetParam().name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    CliResult run(const std::vector<std::string>& args) const {
        return tarnix::testing::runBounded(dir_, args);
    }

    fs::path dir_;
};

TEST_P(HostileAssets, AnswerOrOneLineAndNoOutputLeft) {
    const HostileCase& c = GetParam();
    const std::string mesh = (dir_ / "mesh.obj").string();
    // The unnamed stream is closed at the end of this statement, so the mesh is on disk before the
    // command reads it.
    std::ofstream(mesh, std::ios::binary) << c.text();

    const CliResult info = run({"info", mesh});
    expectOutcome(info, c.info, "info");
    // The line break after the number keeps a count of 6 from matching 60.
    if (info.status == 0 && c.polygons >= 0) {
        EXPECT_NE(info.out.find("polygons: " + std::to_string(c.polygons) + "\n"),
                  std::string::npos)
            << info.out;
    }

    const fs::path image = dir_ / "out.png";
    const CliResult render = run({"render", mesh, "-o", image.string(), "--size", "48x32",
                                  "--samples", "1", "--threads", "4", "--no-progress"});
    expectOutcome(render, c.render, "render");
    // Recorded because a case marked Either passes both ways, and the report then shows which one
    // happened.
    RecordProperty("info_status", info.status);
    RecordProperty("render_status", render.status);
    RecordProperty("render_error", render.err);
    // Anything besides the mesh counts here, so a half-written image or a temporary file left
    // after a refusal also fails.
    EXPECT_EQ(
        tarnix::testing::filesBesides(dir_, {"mesh.obj"}),
        render.status == 0 ? std::vector<std::string>{"out.png"} : std::vector<std::string>{});
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Obj, HostileAssets, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return info.param.name; });

// Inputs that are no regular file: a device that never ends and a directory.
TEST(HostileInputs, DevicesAndDirectoriesAreRefusedInOneLine) {
    const std::string cube =
        (fs::temp_directory_path() / ("tarnix_hostile_cube_" + std::to_string(::getpid()) + ".obj"))
            .string();
    std::ofstream(cube) << CUBE;
    const std::string points = cube + ".txt";
    std::ofstream(points) << "0,0,0\n";
    const std::string tarnix = shellQuote(TARNIX_CLI_PATH);
    // Endless input is offered once as the mesh and once as the points, and a directory once as
    // the scene.
    const std::string commands[] = {
        tarnix + " info /dev/zero",
        tarnix + " distance " + shellQuote(cube) + " --points /dev/zero",
        tarnix + " eval " + shellQuote(cube) + " --scene " +
            shellQuote(fs::temp_directory_path().string()) + " --points " + shellQuote(points),
    };
    for (const std::string& command : commands) {
        const fs::path err = fs::temp_directory_path() /
                             ("tarnix_hostile_err_" + std::to_string(::getpid()) + ".txt");
        // Standard input is empty and standard output dropped, so the file receives the error text
        // alone.
        const int raw = std::system(
            (command + " < /dev/null > /dev/null 2> " + shellQuote(err.string())).c_str());
        const std::string text = readWholeFile(err);
        fs::remove(err);
        // The raw value is a wait status, so it is unpacked first: a process ended by a signal
        // must not pass for one that exited with 2.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << command << ": " << text;
        EXPECT_EQ(text.rfind("tarnix: ", 0), 0u) << command << ": " << text;
        // The first line break must be the last character, which means exactly one line. Empty
        // text would satisfy this comparison, because both sides wrap to the same value, but the
        // prefix check above already fails on it.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << command << ": " << text;
    }
    fs::remove(cube);
    fs::remove(points);
}

}  // namespace
