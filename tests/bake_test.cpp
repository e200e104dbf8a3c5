// tarnix bake end to end: the built executable with the built module, its files read back.
// The UV bakes read their texture coordinates from OBJ `vt` lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/cube.h"
#include "testkit/image_files.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::csvNumbers;
using tarnix::testing::CUBE_OBJ;
using tarnix::testing::exrChannel;
using tarnix::testing::readWholeFile;

/// The cube with a point at each face's centre, each face fanned into four triangles around
/// it: points off the cube's edges, where the mask wears part way.
struct CentredCube {
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<std::uint32_t, 3>> faces;

    CentredCube() {
        points = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        const std::uint32_t quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                           {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
        for (const auto& quad : quads) {
            std::array<float, 3> centre{0, 0, 0};
            for (std::uint32_t corner : quad) {
                for (int a = 0; a < 3; ++a) centre[a] += points[corner][a] / 4;
            }
            const auto middle = static_cast<std::uint32_t>(points.size());
            points.push_back(centre);
            for (int k = 0; k < 4; ++k) faces.push_back({quad[k], quad[(k + 1) % 4], middle});
        }
    }
    std::string obj() const {
        std::ostringstream text;
        for (const auto& p : points) text << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
        for (const auto& f : faces) {
            text << "f " << f[0] + 1 << " " << f[1] + 1 << " " << f[2] + 1 << "\n";
        }
        return text.str();
    }
    std::string csv() const {
        std::ostringstream text;
        for (const auto& p : points) text << p[0] << "," << p[1] << "," << p[2] << "\n";
        return text.str();
    }
};

/// A unit square at z = 0 whose UVs are its x and y, split in two quads; with UVs in tiles
/// 1001 and 1002 when `twoTiles`.
std::string squareObj(bool twoTiles) {
    std::string obj = "v 0 0 0\nv 0.5 0 0\nv 1 0 0\nv 0 1 0\nv 0.5 1 0\nv 1 1 0\n";
    obj += twoTiles ? "vt 0 0\nvt 1 0\nvt 2 0\nvt 0 1\nvt 1 1\nvt 2 1\n"
                    : "vt 0 0\nvt 0.5 0\nvt 1 0\nvt 0 1\nvt 0.5 1\nvt 1 1\n";
    return obj + "f 1/1 2/2 5/5 4/4\nf 2/2 3/3 6/6 5/5\n";
}

/// A PLY file as bake writes it: its header lines and the bytes after them.
struct Ply {
    std::vector<std::string> header;
    std::string body;
};

Ply readPly(const fs::path& file) {
    const std::string bytes = readWholeFile(file);
    const std::size_t end = bytes.find("end_header\n");
    Ply ply;
    if (end == std::string::npos) return ply;
    std::istringstream in(bytes.substr(0, end));
    for (std::string line; std::getline(in, line);) ply.header.push_back(line);
    ply.body = bytes.substr(end + 11);
    return ply;
}

template <class T>
T take(const std::string& bytes, std::size_t* at) {
    T value;
    std::memcpy(&value, bytes.data() + *at, sizeof(T));
    *at += sizeof(T);
    return value;
}

class BakeTest : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        cube_ = write("cube.obj", CUBE_OBJ);
    }

    /// The files of the test's folder other than its inputs and the captured streams.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "cube.obj" && name != "square.obj" && name != "centred.obj" &&
                name != "disc.obj" && name != "stdin.txt" && name != "stdout.txt" &&
                name != "stderr.txt") {
                names.push_back(name);
            }
        }
        return names;
    }

    /// The square with UVs, written to the test's folder.
    std::string square(bool twoTiles) const { return write("square.obj", squareObj(twoTiles)); }

    std::string cube_;
};

TEST_F(BakeTest, AMeshWithoutTextureCoordinatesIsRefusedWithNoFile) {
    const CliResult r = run({"bake", cube_, "-o", path("mask.exr")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnix: " + cube_ +
                         " has no texture coordinates: bake --vertex-colors, or unwrap it first\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(written().empty());
}

TEST_F(BakeTest, RefusesOtherFilesAndBadOptionsInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"-o", path("mask.jpg")}, "cannot write .jpg images"},
        {{"-o", path("mask.tif")}, "cannot write .tif images"},
        {{"-o", path("mask")}, "mask"},
        {{"--vertex-colors", "-o", path("cube.exr")},
         "--vertex-colors writes a .ply, .glb or .gltf file"},
        {{"--vertex-colors", "-o", path("cube.obj2")},
         "--vertex-colors writes a .ply, .glb or .gltf file"},
        {{"-o", path("cube.glb")}, "has no texture coordinates: bake --vertex-colors"},
        {{"-o", path("cube.gltf")}, "has no texture coordinates: bake --vertex-colors"},
        {{"--vertex-colors", "-o", path("c.ply"), "--outputs", "TangentNormal"},
         "has no texture coordinates, so no tangents for TangentNormal"},
        {{"--vertex-colors", "-o", path("c.glb"), "--outputs", "Alpha,TangentNormal"},
         "has no texture coordinates, so no tangents for TangentNormal"},
        {{"--vertex-colors", "-o", path("c.ply"), "--bump-depth", "-1"}, "bad --bump-depth -1"},
        {{"--vertex-colors", "-o", path("c.ply"), "--smooth", "200"}, "bad --smooth 200"},
        {{"-o", path("m.png"), "--depth", "12"}, "bad --depth 12: expected 8 or 16"},
        {{"-o", path("m.png"), "--samples", "0"}, "bad --samples 0"},
        {{"-o", path("m.png"), "--padding", "-1"}, "bad --padding -1"},
        {{"-o", path("m.png"), "--size", "0x16"}, "bad --size 0x16"},
        {{"-o", path("m.png"), "--threads", "-2"}, "bad --threads -2"},
        {{"-o", path("m.png"), "--outputs", "Shine"}, "has no texture coordinates"},
        {{"--vertex-colors", "-o", path("c.ply"), "--outputs", "Shine"}, "unknown output 'Shine'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"bake", cube_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(written().empty()) << c.says;
    }
}

TEST_F(BakeTest, VertexColoursAreTheOutputsExactValuesAtTheFilesVertices) {
    // The cube has no normals: each face shades flat, so each of its 14 points is a vertex of
    // every face it lies on, 5 vertices a face.
    const CentredCube cube;
    const std::string obj = write("centred.obj", cube.obj()), ply = path("cube.ply");
    const std::vector<std::string> settings = {"--set", "Distance=2"};
    std::vector<std::string> bake = {"bake", obj,         "--vertex-colors",  "-o",
                                     ply,    "--outputs", "Color,Alpha,Bump", "--no-progress"};
    bake.insert(bake.end(), settings.begin(), settings.end());
    const CliResult baked = runZero(bake);
    EXPECT_NE(baked.out.find("wrote " + ply + ": 30 points"), std::string::npos) << baked.out;

    const Ply file = readPly(ply);
    const std::vector<std::string> header = {"ply",
                                             "format binary_little_endian 1.0",
                                             "comment baked by tarnix",
                                             "element vertex 30",
                                             "property float x",
                                             "property float y",
                                             "property float z",
                                             "property float nx",
                                             "property float ny",
                                             "property float nz",
                                             "property uchar red",
                                             "property uchar green",
                                             "property uchar blue",
                                             "property uchar alpha",
                                             "property float tarnix_color_r",
                                             "property float tarnix_color_g",
                                             "property float tarnix_color_b",
                                             "property float tarnix_alpha",
                                             "property float tarnix_bump_x",
                                             "property float tarnix_bump_y",
                                             "property float tarnix_bump_z",
                                             "element face 24",
                                             "property list uchar uint vertex_indices"};
    EXPECT_EQ(file.header, header);
    constexpr std::size_t VERTEX_BYTES = 6 * sizeof(float) + 4 + 7 * sizeof(float);
    ASSERT_GE(file.body.size(), 30 * VERTEX_BYTES);
    std::vector<std::array<float, 3>> positions(30);
    std::ostringstream csv;
    csv.precision(17);
    for (std::size_t i = 0, at = 0; i < positions.size(); ++i, at += VERTEX_BYTES - 12) {
        for (float& coordinate : positions[i]) coordinate = take<float>(file.body, &at);
        csv << double(positions[i][0]) << "," << double(positions[i][1]) << ","
            << double(positions[i][2]) << "\n";
    }
    std::vector<std::string> eval = {"eval", obj, "--outputs", "Color,Alpha,Bump"};
    eval.insert(eval.end(), settings.begin(), settings.end());
    const CliResult evaluated = runZero(eval, csv.str());
    std::istringstream rows(evaluated.out);
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "color_r,color_g,color_b,alpha,bump_x,bump_y,bump_z");
    std::size_t at = 0;
    bool someWear = false;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        ASSERT_TRUE(std::getline(rows, row));
        const std::vector<double> expected = csvNumbers(row);
        at += 3 * sizeof(float);
        // The face's own normal, an axis, along which the point lies on the face.
        const std::array<float, 3> n{take<float>(file.body, &at), take<float>(file.body, &at),
                                     take<float>(file.body, &at)};
        EXPECT_EQ(std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]), 1.0f) << i;
        EXPECT_EQ(n[0] * positions[i][0] + n[1] * positions[i][1] + n[2] * positions[i][2], 1.0f)
            << i;
        // Red, green, blue show the first output (Color), alpha the Alpha output.
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(take<std::uint8_t>(file.body, &at),
                      std::lround(std::clamp(expected[c], 0.0, 1.0) * 255))
                << i << " colour " << c;
        }
        for (double value : expected) {
            const float want = static_cast<float>(value), got = take<float>(file.body, &at);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << i << ": " << row;
        }
        someWear = someWear || (expected[3] > 0.0 && expected[3] < 1.0);
    }
    EXPECT_TRUE(someWear) << "the settings leave every point fully worn or clean";
    // The faces in the file's order, their corners the vertices at the file's points.
    for (const auto& face : cube.faces) {
        EXPECT_EQ(take<std::uint8_t>(file.body, &at), 3);
        for (std::uint32_t point : face) {
            const std::uint32_t vertex = take<std::uint32_t>(file.body, &at);
            ASSERT_LT(vertex, positions.size());
            EXPECT_EQ(positions[vertex], cube.points[point]);
        }
    }
    EXPECT_EQ(at, file.body.size());
}

TEST_F(BakeTest, EveryThreadCountWritesTheSameVertexColours) {
    std::string first;
    for (const char* threads : {"1", "8", "3"}) {
        const std::string ply = path(std::string("t") + threads + ".ply");
        runZero({"bake", write("centred.obj", CentredCube().obj()), "--vertex-colors", "-o", ply,
                 "--outputs", "Alpha,Bump", "--set", "Distance=2", "--threads", threads,
                 "--no-progress"});
        const std::string bytes = readWholeFile(ply);
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
}

TEST_F(BakeTest, FacesOfMoreThan255CornersCountTheirCornersInAUint) {
    // A disc of 300 corners beside a triangle: the counts no uchar holds.
    constexpr std::uint32_t CORNERS = 300;
    std::ostringstream obj;
    for (std::uint32_t k = 0; k < CORNERS; ++k) {
        const double angle = 2.0 * M_PI * k / CORNERS;
        obj << "v " << std::cos(angle) << " " << std::sin(angle) << " 0\n";
    }
    obj << "f";
    for (std::uint32_t k = 1; k <= CORNERS; ++k) obj << " " << k;
    obj << "\nf 1 2 3\n";
    const std::string ply = path("disc.ply");
    runZero({"bake", write("disc.obj", obj.str()), "--vertex-colors", "-o", ply, "--no-progress"});
    const Ply file = readPly(ply);
    ASSERT_FALSE(file.header.empty());
    EXPECT_EQ(file.header.back(), "property list uint uint vertex_indices");
    // The disc's corners are its first vertices; the triangle's may have normals of their own.
    std::size_t vertices = 0;
    ASSERT_EQ(std::sscanf(file.header[3].c_str(), "element vertex %zu", &vertices), 1);
    EXPECT_GE(vertices, CORNERS);
    std::size_t at = vertices * (6 * sizeof(float) + 4 + sizeof(float));  // x..nz, RGBA, alpha
    EXPECT_EQ(take<std::uint32_t>(file.body, &at), CORNERS);
    for (std::uint32_t k = 0; k < CORNERS; ++k) EXPECT_EQ(take<std::uint32_t>(file.body, &at), k);
    EXPECT_EQ(take<std::uint32_t>(file.body, &at), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_LT(take<std::uint32_t>(file.body, &at), vertices);
    EXPECT_EQ(at, file.body.size());
}

TEST_F(BakeTest, ShowsProgressAsPlainLinesOffATerminal) {
    const CliResult r = runZero({"bake", cube_, "--vertex-colors", "-o", path("c.ply")});
    EXPECT_NE(r.err.find(path("c.ply") + ": 10%"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path("c.ply") + ": 100%"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// UV bakes

TEST_F(BakeTest, TexelsInsideTheUvsAreEvalAtTheirPoints) {
    const std::string obj = square(false);
    // 4x4 texels over the whole square: every texel centre's 3D point is exactly (u, v, 0).
    const CliResult baked = runZero(
        {"bake", obj, "-o", path("m.exr"), "--size", "4x4", "--outputs", "Alpha", "--no-progress"});
    EXPECT_NE(baked.out.find("4x4, 1 samples"), std::string::npos) << baked.out;
    EXPECT_NE(baked.out.find("16 texels"), std::string::npos) << baked.out;
    std::string points;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            points +=
                std::to_string((x + 0.5) / 4) + "," + std::to_string(1 - (y + 0.5) / 4) + ",0\n";
        }
    }
    const CliResult evaluated = runZero({"eval", obj, "--outputs", "Alpha"}, points);
    std::istringstream rows(evaluated.out);
    std::string row;
    std::getline(rows, row);
    int width = 0;
    const std::vector<float> alpha = exrChannel(path("m.exr"), "Y", &width);
    ASSERT_EQ(alpha.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        ASSERT_TRUE(std::getline(rows, row));
        EXPECT_EQ(alpha[i], static_cast<float>(std::stod(row))) << i;
    }
}

TEST_F(BakeTest, UdimTilesGoToTheirOwnFiles) {
    const std::string obj = square(true);
    const CliResult outside = run({"bake", obj, "-o", path("m.exr"), "--size", "8x8"});
    EXPECT_EQ(outside.status, 2);
    EXPECT_NE(outside.err.find("(tiles 1001, 1002)"), std::string::npos) << outside.err;
    runZero({"bake", obj, "-o", path("m.<UDIM>.exr"), "--size", "8x8", "--no-progress"});
    EXPECT_TRUE(fs::exists(path("m.1001.exr")));
    EXPECT_TRUE(fs::exists(path("m.1002.exr")));
    runZero({"bake", obj, "-o", path("only.<UDIM>.png"), "--size", "8x8", "--tiles", "1002",
             "--no-progress"});
    EXPECT_TRUE(fs::exists(path("only.1002.png")));
    EXPECT_FALSE(fs::exists(path("only.1001.png")));
    const CliResult missing =
        run({"bake", obj, "-o", path("x.<UDIM>.png"), "--size", "8x8", "--tiles", "1003"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("tile 1003 has no texture coordinates"), std::string::npos);
}

TEST_F(BakeTest, EveryThreadCountWritesTheSameTexture) {
    const std::string obj = square(false);
    std::string first;
    for (const char* threads : {"1", "8"}) {
        const std::string exr = path(std::string("t") + threads + ".exr");
        runZero({"bake", obj, "-o", exr, "--size", "64x48", "--samples", "2", "--outputs",
                 "Alpha,Color", "--threads", threads, "--no-progress"});
        const std::string bytes = readWholeFile(exr);
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
}

}  // namespace
