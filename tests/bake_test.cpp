// SPDX-License-Identifier: Apache-2.0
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
    // The eight corners come first, at indices 0 to 7, then the six face centres at 8 to 13. They
    // are stored 0-based, and obj() adds the 1 that OBJ indices need.
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<std::uint32_t, 3>> faces;

    // The quads list their corners counter-clockwise seen from outside, so the fanned triangles
    // face outwards. The vertex colour test relies on this when it expects normal · position to be
    // +1 rather than -1.
    CentredCube() {
        points = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        const std::uint32_t quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                           {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
        for (const auto& quad : quads) {
            // Summing a quarter of four corners is exact in float, since the terms are ±0.25. The
            // face at z = -1 gives (0, 0, -1) with no rounding, which later lets positions be
            // compared with ==.
            std::array<float, 3> centre{0, 0, 0};
            for (std::uint32_t corner : quad) {
                for (int a = 0; a < 3; ++a) centre[a] += points[corner][a] / 4;
            }
            // Taken before the push, so it is the index the centre is about to get: 8 for the
            // first quad, 13 for the last.
            const auto middle = static_cast<std::uint32_t>(points.size());
            points.push_back(centre);
            // (k + 1) % 4 closes the fan at the last corner. Quad {0, 3, 2, 1} with centre 8 gives
            // {0, 3, 8}, {3, 2, 8}, {2, 1, 8} and {1, 0, 8}, which keeps the quad's winding.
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
    // Points 1 to 3 run along y = 0 and 4 to 6 along y = 1. The vt lines follow the same order, so
    // a corner uses one number for both its position and its UV.
    std::string obj = "v 0 0 0\nv 0.5 0 0\nv 1 0 0\nv 0 1 0\nv 0.5 1 0\nv 1 1 0\n";
    obj += twoTiles ? "vt 0 0\nvt 1 0\nvt 2 0\nvt 0 1\nvt 1 1\nvt 2 1\n"
                    : "vt 0 0\nvt 0.5 0\nvt 1 0\nvt 0 1\nvt 0.5 1\nvt 1 1\n";
    // The quads share the edge 2-5. With two tiles that edge lies at U 1, the border between 1001
    // and 1002, so each quad fills one tile.
    return obj + "f 1/1 2/2 5/5 4/4\nf 2/2 3/3 6/6 5/5\n";
}

/// Quads at z = 0, each of its own four points, with the texture coordinates given: a `vt`
/// line's two numbers per corner, four corners per quad.
std::string quadsObj(const std::vector<std::array<std::string, 4>>& quads) {
    // Positions and UVs are written for all quads first and the faces after them, so the indices
    // in the second loop can be computed from q alone.
    std::string obj;
    for (std::size_t q = 0; q < quads.size(); ++q) {
        // Quad q is placed at z = q, so quads whose UVs coincide still lie apart in space and
        // share no points.
        obj += "v 0 0 " + std::to_string(q) + "\nv 1 0 " + std::to_string(q) + "\nv 1 1 " +
               std::to_string(q) + "\nv 0 1 " + std::to_string(q) + "\n";
        for (const std::string& uv : quads[q]) obj += "vt " + uv + "\n";
    }
    for (std::size_t q = 0; q < quads.size(); ++q) {
        obj += "f";
        for (std::size_t k = 1; k <= 4; ++k) {
            // OBJ indices count from 1 over the whole file, and a quad has as many v lines as vt
            // lines. Quad 0 is therefore 1/1 to 4/4 and quad 1 is 5/5 to 8/8.
            const std::string index = std::to_string(4 * q + k);
            obj += " " + index + "/" + index;
        }
        obj += "\n";
    }
    return obj;
}

/// A PLY file as bake writes it: its header lines and the bytes after them.
struct Ply {
    // The lines before end_header, without their newlines; end_header itself is left out, so
    // header.back() is the last property line.
    std::vector<std::string> header;
    std::string body;
};

// Splits the file at the first end_header line. The text part is cut into lines, while the body
// stays raw bytes because it is binary and may contain newline bytes.
Ply readPly(const fs::path& file) {
    const std::string bytes = readWholeFile(file);
    const std::size_t end = bytes.find("end_header\n");
    Ply ply;
    // Without an end_header line both members stay empty. Callers notice through their check of
    // the header before they read from the body.
    if (end == std::string::npos) return ply;
    std::istringstream in(bytes.substr(0, end));
    for (std::string line; std::getline(in, line);) ply.header.push_back(line);
    // 11 is the length of "end_header\n", so the body starts at the first byte of the first
    // vertex.
    ply.body = bytes.substr(end + 11);
    return ply;
}

// Reads one value at *at and moves *at past it, so successive calls walk the body in file order.
// The caller has to make sure that sizeof(T) bytes are left. The bytes are taken in the machine's
// own order, which matches the file's little-endian format on a little-endian machine.
template <class T>
T take(const std::string& bytes, std::size_t* at) {
    T value;
    // A copy instead of a pointer cast, because values in the body need not be aligned: a vertex
    // with a face count byte after it puts the following uint at an odd offset.
    std::memcpy(&value, bytes.data() + *at, sizeof(T));
    *at += sizeof(T);
    return value;
}

// Gives the tests a folder with a cube that has no texture coordinates, and a way to see which
// files a run left there. A refused bake is expected to leave written() empty.
class BakeTest : public tarnix::testing::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        cube_ = write("cube.obj", CUBE_OBJ);
    }

    /// The files of the test's folder other than its inputs (the .obj files) and the captured
    /// streams.
    std::vector<std::string> written() const {
        // The directory's order is unspecified, so tests rely on whether the list is empty or on
        // its size, not on the position of a name.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            // The length test comes first so that size() - 4 cannot wrap below zero. A name such
            // as cube.obj2 ends in "obj2" and counts as output, which the refusal of that name
            // depends on.
            const bool isMesh = name.size() > 4 && name.substr(name.size() - 4) == ".obj";
            if (!isMesh && name != "stdin.txt" && name != "stdout.txt" && name != "stderr.txt") {
                names.push_back(name);
            }
        }
        return names;
    }

    /// The square with UVs, written to the test's folder.
    std::string square(bool twoTiles) const { return write("square.obj", squareObj(twoTiles)); }

    // The path of the cube as write returned it. Tests pass it to the command and expect the same
    // text back in its messages.
    std::string cube_;
};

// The default bake writes into UV space, so a mesh without vt lines has to stop with status 2. The
// whole of stderr is compared, which also rules out any further line.
TEST_F(BakeTest, AMeshWithoutTextureCoordinatesIsRefusedWithNoFile) {
    const CliResult r = run({"bake", cube_, "-o", path("mask.exr")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarnix: " + cube_ +
                         " has no texture coordinates: bake --vertex-colors, or unwrap it first\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(written().empty());
}

// Runs bake on the cube with one bad choice at a time. A refusal means status 2, one line on
// stderr, nothing on stdout and no file left behind.
TEST_F(BakeTest, RefusesOtherFilesAndBadOptionsInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The expected texts also fix which check speaks first when two things are wrong. The cube has
    // no UVs, yet a bad --depth or --size is what gets reported, so option values come before the
    // mesh. The unknown output Shine comes after it: its name is reported once --vertex-colors
    // removes the need for UVs.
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
        // The first newline is also the last character, so the message is exactly one line. Empty
        // output would pass this comparison, since npos equals 0 - 1 in size_t, but the check
        // above it has already ruled that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(written().empty()) << c.says;
    }
}

// Bakes the centred cube to a PLY file, reads the positions back, has eval compute the same
// outputs at those positions, and compares the two value by value. The body is walked twice: once
// for the positions, then from the start for everything else.
TEST_F(BakeTest, VertexColoursAreTheOutputsExactValuesAtTheFilesVertices) {
    // The cube has no normals: each face shades flat, so each of its 14 points is a vertex of
    // every face it lies on, 5 vertices a face.
    const CentredCube cube;
    const std::string obj = write("centred.obj", cube.obj()), ply = path("cube.ply");
    // Given to both bake and eval; the values could not be compared if the two commands ran with
    // different settings.
    const std::vector<std::string> settings = {"--set", "Distance=2"};
    std::vector<std::string> bake = {"bake", obj,         "--vertex-colors",  "-o",
                                     ply,    "--outputs", "Color,Alpha,Bump", "--no-progress"};
    bake.insert(bake.end(), settings.begin(), settings.end());
    const CliResult baked = runZero(bake);
    // Six faces with four corners and a centre each give 6 * 5 = 30 vertices, although the mesh
    // has 14 points.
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
    // Position and normal take 24 bytes, the RGBA bytes 4, and the seven output floats 28: 56
    // bytes a vertex, with no padding between the properties.
    constexpr std::size_t VERTEX_BYTES = 6 * sizeof(float) + 4 + 7 * sizeof(float);
    // Stops the test before the loops below read vertices that a short body does not hold.
    ASSERT_GE(file.body.size(), 30 * VERTEX_BYTES);
    std::vector<std::array<float, 3>> positions(30);
    std::ostringstream csv;
    // 17 significant digits bring a double back exactly from text, so eval is asked about the very
    // positions in the file and not about rounded ones.
    csv.precision(17);
    // Reading x, y and z moves at by 12 bytes, and the step adds the other 44 of the 56, so each
    // turn starts at a vertex.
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
    // The columns have the same order as the float properties in the PLY header, which lets the
    // loop below compare them one after another.
    EXPECT_EQ(row, "color_r,color_g,color_b,alpha,bump_x,bump_y,bump_z");
    // Starts again at the first vertex; from here on every byte is either read or deliberately
    // skipped, up to the last face.
    std::size_t at = 0;
    bool someWear = false;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        ASSERT_TRUE(std::getline(rows, row));
        const std::vector<double> expected = csvNumbers(row);
        // Skips x, y and z, which were read above. The three reads that follow happen in the order
        // nx, ny, nz, because a braced initialiser is evaluated from left to right.
        at += 3 * sizeof(float);
        // The face's own normal, an axis, along which the point lies on the face.
        const std::array<float, 3> n{take<float>(file.body, &at), take<float>(file.body, &at),
                                     take<float>(file.body, &at)};
        // For a normal of length 1 the absolute parts add up to 1 only on an axis. A normal
        // averaged over the faces at a corner, about 0.577 in each part, would add up to about
        // 1.73.
        EXPECT_EQ(std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]), 1.0f) << i;
        // The cube's faces lie at distance 1 from its centre, so the product is 1 for the outward
        // normal of a face that holds the point. For example, (0, 0, -1) · (1, -1, -1) = 1.
        EXPECT_EQ(n[0] * positions[i][0] + n[1] * positions[i][1] + n[2] * positions[i][2], 1.0f)
            << i;
        // Red, green, blue show the first output (Color), alpha the Alpha output.
        for (int c = 0; c < 4; ++c) {
            // The float is clamped to 0..1 first and then rounded to the nearest of 256 steps: 0.5
            // becomes 127.5 and is stored as 128, and a colour above 1 is stored as 255.
            EXPECT_EQ(take<std::uint8_t>(file.body, &at),
                      std::lround(std::clamp(expected[c], 0.0, 1.0) * 255))
                << i << " colour " << c;
        }
        for (double value : expected) {
            // eval prints doubles and the file holds floats, so the expected value is narrowed
            // first. The bytes are compared rather than the numbers, which also tells 0 from -0.
            const float want = static_cast<float>(value), got = take<float>(file.body, &at);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << i << ": " << row;
        }
        // Column 3 is alpha. If it were 0 or 1 at all points, the comparison would hardly test the
        // distance falloff, so at least one value in between is required.
        someWear = someWear || (expected[3] > 0.0 && expected[3] < 1.0);
    }
    EXPECT_TRUE(someWear) << "the settings leave every point fully worn or clean";
    // The faces in the file's order, their corners the vertices at the file's points.
    for (const auto& face : cube.faces) {
        // After the 30 vertices at has reached 30 * 56 = 1680, the first face. Each face is a
        // count byte and three uints, 13 bytes.
        EXPECT_EQ(take<std::uint8_t>(file.body, &at), 3);
        for (std::uint32_t point : face) {
            const std::uint32_t vertex = take<std::uint32_t>(file.body, &at);
            // Has to stop the test, because the index is used on positions in the next line.
            ASSERT_LT(vertex, positions.size());
            // Positions are compared instead of indices, since a point of the mesh appears in the
            // file once for each cube face it lies on.
            EXPECT_EQ(positions[vertex], cube.points[point]);
        }
    }
    // Nothing may follow the faces: 1680 + 24 * 13 = 1992 bytes.
    EXPECT_EQ(at, file.body.size());
}

// The file written with one thread is the reference, and the runs with 8 and 3 threads must match
// it byte for byte. The order in which threads finish may therefore show neither in the values nor
// in the vertex order.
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

// A uchar count ends at 255, so the 300 corners force the list property to a uint count. The
// property is declared once for the element, so the triangle's count is a uint as well.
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
    // The triangle reuses the disc's first three points, so the file holds faces of very different
    // sizes over shared positions.
    obj << "\nf 1 2 3\n";
    const std::string ply = path("disc.ply");
    runZero({"bake", write("disc.obj", obj.str()), "--vertex-colors", "-o", ply, "--no-progress"});
    const Ply file = readPly(ply);
    ASSERT_FALSE(file.header.empty());
    // The first uint is the type of the count and the second that of the indices.
    EXPECT_EQ(file.header.back(), "property list uint uint vertex_indices");
    // The disc's corners are its first vertices; the triangle's may have normals of their own.
    std::size_t vertices = 0;
    ASSERT_EQ(std::sscanf(file.header[3].c_str(), "element vertex %zu", &vertices), 1);
    EXPECT_GE(vertices, CORNERS);
    // With no --outputs given, the one output stored is alpha, so a vertex is 24 + 4 + 4 = 32
    // bytes here, and the product skips them all.
    std::size_t at = vertices * (6 * sizeof(float) + 4 + sizeof(float));  // x..nz, RGBA, alpha
    EXPECT_EQ(take<std::uint32_t>(file.body, &at), CORNERS);
    for (std::uint32_t k = 0; k < CORNERS; ++k) EXPECT_EQ(take<std::uint32_t>(file.body, &at), k);
    EXPECT_EQ(take<std::uint32_t>(file.body, &at), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_LT(take<std::uint32_t>(file.body, &at), vertices);
    EXPECT_EQ(at, file.body.size());
}

// The test captures stderr, so it is no terminal. Progress then has to come as lines that read
// well in a log, without the carriage returns that would redraw a line in place.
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
            // Row 0 of the image is its top, while V grows upwards, hence 1 - v: row 0 lies at V
            // 0.875 and row 3 at 0.125. These eighths fit in the six decimals of to_string, so the
            // text is exact.
            points +=
                std::to_string((x + 0.5) / 4) + "," + std::to_string(1 - (y + 0.5) / 4) + ",0\n";
        }
    }
    // The points were listed row by row from the top, as the image stores its texels, so result
    // row i belongs to texel i.
    const CliResult evaluated = runZero({"eval", obj, "--outputs", "Alpha"}, points);
    std::istringstream rows(evaluated.out);
    std::string row;
    std::getline(rows, row);
    int width = 0;
    // With Alpha as the single output, the EXR holds one channel, named Y.
    const std::vector<float> alpha = exrChannel(path("m.exr"), "Y", &width);
    ASSERT_EQ(alpha.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        ASSERT_TRUE(std::getline(rows, row));
        // Each row has one column, so stod reads all of it. The image stores floats, so eval's
        // double is narrowed before the exact comparison.
        EXPECT_EQ(alpha[i], static_cast<float>(std::stod(row))) << i;
    }
}

// Follows one two-tile mesh through the choices of -o and --tiles: a plain file name is refused
// with the tiles it would need, <UDIM> writes a file per tile, --tiles narrows that to the tiles
// named, and a tile without UVs is an error.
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
    // The name differs from the earlier bake's, so a file for 1001 could have come from this run
    // alone.
    EXPECT_FALSE(fs::exists(path("only.1001.png")));
    const CliResult missing =
        run({"bake", obj, "-o", path("x.<UDIM>.png"), "--size", "8x8", "--tiles", "1003"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("tile 1003 has no texture coordinates"), std::string::npos);
}

// The first three tokens give the four-digit UDIM number. <UVTILE> gives the column and row
// counted from 1, so 1002 becomes u2_v1.
TEST_F(BakeTest, EveryTileTokenNamesTheTilesFiles) {
    const std::string obj = square(true);
    const std::pair<std::string, std::array<std::string, 2>> cases[] = {
        {"a.<UDIM>.exr", {"a.1001.exr", "a.1002.exr"}},
        {"b.<udim>.exr", {"b.1001.exr", "b.1002.exr"}},
        {"c.%(UDIM)d.exr", {"c.1001.exr", "c.1002.exr"}},
        {"d.<UVTILE>.exr", {"d.u1_v1.exr", "d.u2_v1.exr"}},
    };
    for (const auto& [output, files] : cases) {
        const CliResult r =
            runOk({"bake", obj, "-o", path(output), "--size", "8x8", "--no-progress"});
        for (const std::string& file : files) {
            EXPECT_NE(r.out.find("wrote " + path(file) + ": "), std::string::npos) << r.out;
            EXPECT_TRUE(fs::exists(path(file))) << file;
        }
    }
    // Four tokens with two tiles each make 8 files. A token left unreplaced would have added a
    // file with the token in its name, or merged two tiles into one.
    EXPECT_EQ(written().size(), 8u);
}

// UVs as exporters write them

TEST_F(BakeTest, CoordinatesPastATileBorderByRoundingNoiseAreOnIt) {
    // The unit square's quad with one corner's coordinates as a file gives them, against the
    // same quad with that corner on the border: the same texture, bit for bit.
    struct Case {
        std::string corner, onBorder;
        // Which corner of the quad the case replaces: 0 is the one at (0, 0), 2 the one at (1, 1).
        std::size_t at;
    };
    const Case cases[] = {
        {"-1e-9 0", "0 0", 0},    {"-3.3e-11 0", "0 0", 0},
        {"0 -9.9e-7", "0 0", 0},  {"1.0000005 1.0000005", "1 1", 2},
        {"1 1.000001", "1 1", 2},
    };
    for (const Case& c : cases) {
        // exact starts as a copy of noisy, so after the two assignments below the quads differ in
        // that one corner and nowhere else.
        std::array<std::string, 4> noisy = {"0 0", "1 0", "1 1", "0 1"}, exact = noisy;
        noisy[c.at] = c.corner;
        exact[c.at] = c.onBorder;
        for (const auto& [name, uvs] : {std::pair{"noisy", noisy}, std::pair{"exact", exact}}) {
            runOk({"bake", write(std::string(name) + ".obj", quadsObj({uvs})), "-o",
                   path(std::string(name) + ".exr"), "--size", "16x16", "--no-progress"});
        }
        const std::string baked = readWholeFile(path("noisy.exr"));
        // Two empty reads would compare equal in the next line, so the noisy file has to hold
        // something first.
        EXPECT_FALSE(baked.empty()) << c.corner;
        EXPECT_EQ(baked, readWholeFile(path("exact.exr"))) << c.corner;
    }
    // Beyond the tolerance it is outside.
    const std::string far = write("far.obj", quadsObj({{"-2e-6 0", "1 0", "1 1", "0 1"}}));
    // The cases above accept up to 1e-6 past the border, and this corner lies 2e-6 past it. It has
    // to be refused with the polygon and the coordinate named, not moved onto the border.
    const CliResult r = run({"bake", far, "-o", path("far.exr"), "--size", "16x16"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(far + ": polygon 1 has a corner at U -2e-06, V 0, outside 0..1"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("far.exr")));
}

TEST_F(BakeTest, CoordinatesInsideATileStayAsTheyAreHoweverNearItsBorder) {
    // A sliver along U 1, inside the tile: put on the border it would have no area, and no
    // padding. Columns 6 and 7 lie within 2 texels of it.
    const std::string obj = write(
        "sliver.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0.9999995 0\nvt 1 0\nvt 1 1\nf 1/1 2/2 3/3\n");
    // (A sliver this thin in UV warns that any reach is less than a texel.)
    const CliResult r = runZero(
        {"bake", obj, "-o", path("s.exr"), "--size", "8x8", "--padding", "2", "--no-progress"});
    // Column 7 has its centre half a texel from U 1 and column 6 one and a half; column 5, at two
    // and a half, is out of reach of a padding of 2. Two columns of 8 rows give 16 texels.
    EXPECT_NE(r.out.find(", 16 texels, "), std::string::npos) << r.out;
}

TEST_F(BakeTest, TilingUvsAreRefusedNamingThePolygonOrWrappedByWholeTiles) {
    // The first quad as it is, the second the first moved by (-3, 2) tiles.
    const std::array<std::string, 4> home = {"0.25 0.25", "0.75 0.25", "0.75 0.75", "0.25 0.75"};
    const std::array<std::string, 4> moved = {"-2.75 2.25", "-2.25 2.25", "-2.25 2.75",
                                              "-2.75 2.75"};
    const std::string obj = write("tiling.obj", quadsObj({home, moved}));
    // Both forms of -o are refused, as U -2.75 lies outside the UDIM range too. The <UDIM> form is
    // therefore not offered again as a remedy, and its message proposes --wrap alone.
    for (const std::string& output : {path("t.exr"), path("t.<UDIM>.exr")}) {
        const CliResult r = run({"bake", obj, "-o", output, "--size", "8x8"});
        EXPECT_EQ(r.status, 2);
        const std::string where = obj + ": polygon 2 has a corner at U -2.75, V 2.25, outside ";
        const std::string says =
            output == path("t.exr")
                ? where +
                      "0..1: bake --wrap to move each polygon by whole tiles into 0..1, or put "
                      "<UDIM> in -o to write one file per tile (U 0 to 10, V 0 to 100)\n"
                : where +
                      "the UDIM tiles (U 0 to 10, V 0 to 100): bake --wrap to move each "
                      "polygon by whole tiles into 0..1\n";
        EXPECT_EQ(r.err, "tarnix: " + says);
    }
    EXPECT_TRUE(written().empty());

    // Wrapped, the second quad lies on the first: the same texels, every one covered twice.
    const CliResult wrapped =
        runZero({"bake", obj, "-o", path("w.exr"), "--size", "8x8", "--wrap", "--no-progress"});
    // 0.25 to 0.75 spans 4 of the 8 columns and 4 of the 8 rows, so the 16 shared texels are the
    // whole covered area, 100 %.
    EXPECT_EQ(wrapped.err,
              "tarnix: --wrap moved 1 of 2 polygons by whole tiles; 16 texels (100.0 % of the "
              "covered texels) are covered by more than one polygon (the first in file order "
              "wins)\n");
    // The first polygon wins in the shared texels, so the wrapped bake has to equal a bake of the
    // first quad alone, padding included.
    runOk({"bake", write("home.obj", quadsObj({home})), "-o", path("h.exr"), "--size", "8x8",
           "--no-progress"});
    EXPECT_EQ(readWholeFile(path("w.exr")), readWholeFile(path("h.exr")));

    // Two others moved beside it: nothing overlaps; the one over a border is cut there.
    const std::array<std::string, 4> beside = {"1 0", "1.25 0", "1.25 0.25", "1 0.25"};
    // Its range crosses U 1. A move by -1 puts it at U -0.25 to 0.25, and the half below 0 is cut,
    // which leaves 2 x 2 texels.
    const std::array<std::string, 4> across = {"0.75 0.5", "1.25 0.5", "1.25 0.75", "0.75 0.75"};
    const CliResult apart =
        runZero({"bake", write("apart.obj", quadsObj({home, beside, across})), "-o", path("a.exr"),
                 "--size", "8x8", "--padding", "0", "--wrap", "--no-progress"});
    // The first quad already lies in 0..1, so the two moved ones are the other two. Padding is 0
    // in this bake so that the texel count below shows the polygons alone.
    EXPECT_EQ(apart.err,
              "tarnix: --wrap moved 2 of 3 polygons by whole tiles; 1 reaches past 0..1, cut "
              "there; no texel is covered by more than one polygon\n");
    EXPECT_NE(apart.out.find(", 24 texels, "), std::string::npos) << apart.out;  // 16, 4 and 4
}

// A bake that covers nothing has to fail instead of leaving a blank texture. The test reaches that
// state with polygons of no UV area and with a triangle that misses the samples, then shows that
// an empty tile is accepted when another tile is covered.
TEST_F(BakeTest, ABakeThatCoversNoTexelWritesNoFile) {
    // Every corner at one point, as some exporters write a mesh without a layout.
    const std::string point =
        write("point.obj", quadsObj({{"0 1", "0 1", "0 1", "0 1"}, {"0 1", "0 1", "0 1", "0 1"}}));
    // A triangle between the texel centres of an 8 x 8 tile, without padding.
    const std::string speck =
        write("speck.obj",
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.01 0.01\nvt 0.02 0.01\nvt 0.01 "
              "0.02\nf 1/1 2/2 3/3\n");
    // The point mesh is refused with the default padding as well, since a polygon without UV area
    // gets none. The speck has area, so its case needs --padding 0; the nearest texel centre is at
    // (0.0625, 0.0625), outside the triangle.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {point, {"-o", path("p.exr")}},
        {point, {"-o", path("p.<UDIM>.png")}},
        {speck, {"-o", path("s.exr"), "--padding", "0"}},
    };
    for (const auto& [mesh, args] : cases) {
        std::vector<std::string> bake = {"bake", mesh, "--size", "8x8", "--no-progress"};
        bake.insert(bake.end(), args.begin(), args.end());
        const CliResult r = run(bake);
        EXPECT_EQ(r.status, 2) << mesh;
        // The reach warning of a speck's texel may come first; the error is the last line.
        const std::vector<std::string> lines = tarnix::testing::textLines(r.err);
        // back() on an empty vector is undefined, so the test stops here if the command said
        // nothing.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back() + "\n",
                  "tarnix: " + mesh +
                      ": the texture coordinates cover no texel (their polygons have no "
                      "area in UV, or miss every sample and its padding): no file "
                      "written\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(written().empty()) << mesh;
    }
    // A tile that covers nothing beside one that does: both written, in order.
    const std::string both =
        write("both.obj",
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0.01 0.01\nvt 0.02 0.01\nvt 0.01 0.02\n"
              "vt 1.25 0.25\nvt 1.75 0.25\nvt 1.75 0.75\nf 1/1 2/2 3/3\nf 2/4 4/5 3/6\n");
    // The speck sits in tile 1001 and the second triangle in 1002, from U 1.25 to 1.75. The check
    // for covered texels thus applies to the bake as a whole and not to a single tile.
    const CliResult r = runOk({"bake", both, "-o", path("b.<UDIM>.exr"), "--size", "8x8",
                               "--padding", "0", "--no-progress"});
    const std::vector<std::string> lines = tarnix::testing::linesStarting(r.out, "wrote ");
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // rfind with position 0 can match at the start alone, so this asks whether the line begins
    // with the text.
    EXPECT_EQ(lines[0].rfind("wrote " + path("b.1001.exr") + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", 0 texels, "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("wrote " + path("b.1002.exr") + ": ", 0), 0u) << lines[1];
    int width = 0;
    const std::vector<float> blank = exrChannel(path("b.1001.exr"), "Y", &width);
    // The empty tile is a full 8 x 8 image whose 64 texels are 0.
    EXPECT_EQ(blank, std::vector<float>(64, 0.0f));
}

TEST_F(BakeTest, OverlappingPolygonsGiveOneWarningWithTheirShare) {
    struct Case {
        std::vector<std::array<std::string, 4>> quads;
        // The warning is the complete stderr expected at one sample per texel; an empty string
        // means that the layout has no overlap and the command stays silent.
        std::string size, warning;
    };
    // The share is texels covered more than once over texels covered at all: 16 / 48 is 33.3 %.
    // One texel of 4096 is 0.024 %, which would round to 0.0 and is worded as under 0.1 % instead.
    const Case cases[] = {
        // Columns 0 to 3 and 2 to 5 of 8: 16 of 48 texels twice.
        {{{"0 0", "0.5 0", "0.5 1", "0 1"}, {"0.25 0", "0.75 0", "0.75 1", "0.25 1"}},
         "8x8",
         "tarnix: warning: 33.3 % of the covered texels are covered by more than one polygon "
         "(the first in file order wins)\n"},
        // Three on one another: a texel counts once however many cover it.
        {{{"0 0", "1 0", "1 1", "0 1"}, {"0 0", "1 0", "1 1", "0 1"}, {"0 0", "1 0", "1 1", "0 1"}},
         "8x8",
         "tarnix: warning: 100.0 % of the covered texels are covered by more than one polygon "
         "(the first in file order wins)\n"},
        // One texel of 4096 covered twice.
        {{{"0 0", "1 0", "1 1", "0 1"},
          {"0.5 0.5", "0.515625 0.5", "0.515625 0.515625", "0.5 0.515625"}},
         "64x64",
         "tarnix: warning: under 0.1 % of the covered texels are covered by more than one "
         "polygon (the first in file order wins)\n"},
        // Sharing an edge on which a column of samples lies (U 0.5 of 7 texels): no overlap.
        {{{"0 0", "0.5 0", "0.5 1", "0 1"}, {"0.5 0", "1 0", "1 1", "0.5 1"}}, "7x7", ""},
    };
    for (const Case& c : cases) {
        // More samples per texel can change which texels count as covered twice, so the exact text
        // is compared at one sample. At three samples the test asks just whether a warning appears
        // where one is due.
        for (const char* samples : {"1", "3"}) {
            const std::string obj = write("overlap.obj", quadsObj(c.quads));
            const CliResult r = runZero({"bake", obj, "-o", path("o.exr"), "--size", c.size,
                                         "--samples", samples, "--threads", "3", "--no-progress"});
            // The std::string makes this a comparison of text; two char pointers would be compared
            // by address.
            EXPECT_EQ(r.err, samples == std::string("1") ? c.warning : r.err) << c.size;
            EXPECT_EQ(r.err.empty(), c.warning.empty()) << samples << " samples: " << r.err;
        }
    }
}

// The counterpart for textures of the vertex colour test above: several samples per texel, two
// outputs and a size that is not square, with the file of one thread as the reference for the one
// of eight.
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
