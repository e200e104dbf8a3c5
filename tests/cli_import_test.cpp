// SPDX-License-Identifier: Apache-2.0
// The tarnix command end to end on mesh files: every format read, the weld options of every
// command that takes a mesh, the refusals, and what `info` reports to help choose settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "meshfile/mesh.h"
#include "meshfile/test_mesh_files.h"
#include "testkit/cli_runner.h"
#include "testkit/cube.h"

namespace {

using meshfile::Mesh;
using tarnix::testing::CliResult;
using tarnix::testing::cubeObjMesh;
using tarnix::testing::textLines;
namespace files = meshfile::testing;

/// The value after "NAME: " on the line that starts so, or "(none)".
std::string field(const std::string& out, const std::string& name) {
    for (const std::string& line : textLines(out)) {
        // rfind with start 0 can match only at the beginning of the line, so this is a prefix
        // test. The colon and space are part of it: "points" finds "points: 8" and returns "8",
        // the text from position 6 + 2. The first such line wins.
        if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    }
    // A missing line gives text that no expected value equals, so the comparison fails and shows
    // "(none)" instead of throwing here.
    return "(none)";
}

// The lines keep their "warning: " start, so expected values have to carry it too.
std::vector<std::string> warnings(const std::string& out) {
    return tarnix::testing::linesStarting(out, "warning: ");
}

/// The rows of `tarnix edges`, each segment's ends in a fixed order, sorted.
std::vector<std::string> segments(const std::string& csv) {
    std::vector<std::string> rows;
    for (const std::string& line : textLines(csv)) {
        // The header is skipped wherever it stands, so only rows of coordinates are compared.
        if (line.rfind("start_x", 0) == 0) continue;
        std::vector<std::string> values;
        std::istringstream in(line);
        for (std::string v; std::getline(in, v, ',');) values.push_back(v);
        // A row without exactly six values becomes the whole result, which then differs from any
        // expected list and shows the bad row in the failure. getline gives no value after a
        // trailing comma, so "1,2,3,4,5," counts as five and ends here as well.
        if (values.size() != 6) return {"malformed row: " + line};
        std::string a = values[0] + "," + values[1] + "," + values[2];
        std::string b = values[3] + "," + values[4] + "," + values[5];
        // The ends are ordered as text, not as numbers, which is enough because the order only has
        // to be the same for both directions of a segment. "1,-1,-1" and "-1,-1,-1" give "-1,-1,-1
        // 1,-1,-1" either way round, since '-' sorts before '1'. Repeated segments are kept, so an
        // edge listed twice is noticed.
        rows.push_back(std::min(a, b) + " " + std::max(a, b));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

/// OBJ text of cubes side by side, 3 apart along x, each facing inward where `inward` says.
std::string cubesObj(const std::vector<bool>& inward) {
    files::FileMesh cubes;
    for (std::size_t c = 0; c < inward.size(); ++c) {
        const Mesh cube = cubeObjMesh();
        const auto base = static_cast<std::uint32_t>(cubes.positions.size());
        for (const auto& p : cube.points) {
            cubes.positions.push_back({p[0] + 3.0f * static_cast<float>(c), p[1], p[2]});
        }
        for (const auto corners : cube.polygons) {
            std::vector<std::uint32_t> face = corners.toVector();
            if (inward[c]) std::reverse(face.begin() + 1, face.end());
            for (std::uint32_t& v : face) v += base;
            cubes.faces.push_back(face);
        }
    }
    return files::objText(cubes);
}

// Four significant digits, to be compared as text with what the command prints. For example 1e-4 *
// sqrt(2.04) = 0.00014283 becomes "0.0001428". The longest result, with sign and exponent, is well
// within the 32 bytes.
std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Adds nothing to CliRunner. It gives these tests a suite name of their own, and write, path, run,
// runOk and dir_ come from the base.
class ImportCli : public tarnix::testing::CliRunner {};

// Formats

TEST_F(ImportCli, EveryFormatGivesTheEdgesOfItsObj) {
    struct Case {
        const char* format;
        std::function<std::string()> file;
        std::size_t filePoints, polygons;  // as the importer hands them over
    };
    const Mesh m = cubeObjMesh();
    const Case cases[] = {
        {"PLY", [&] { return write("a.ply", files::plyText(files::indexed(m), false)); }, 8, 6},
        {"PLY", [&] { return write("b.ply", files::plyText(files::splitCorners(m), true)); }, 24,
         6},
        {"STL", [&] { return write("a.stl", files::stlText(files::indexed(m), false)); }, 36, 12},
        {"STL", [&] { return write("b.stl", files::stlText(files::indexed(m), true)); }, 36, 12},
        {"OFF", [&] { return write("m.off", files::offText(files::indexed(m))); }, 8, 6},
        {"glTF", [&] { return files::writeGltf(path("m"), files::splitCorners(m)); }, 24, 12},
        {"GLB", [&] { return write("m.glb", files::glbBytes(files::splitCorners(m))); }, 24, 12},
        {"FBX", [&] { return write("m.fbx", files::fbxText(files::indexed(m))); }, 24, 6},
        {"DAE", [&] { return write("m.dae", files::daeText(files::splitCorners(m))); }, 24, 6},
        {"3DS", [&] { return write("m.3ds", files::threeDsBytes(files::indexed(m))); }, 36, 12},
    };
    const std::string obj = write("m.obj", files::objText(files::indexed(m)));
    const std::vector<std::string> expected = segments(runOk({"edges", obj}).out);
    ASSERT_EQ(expected.size(), 12u);
    EXPECT_EQ(field(runOk({"info", obj}).out, "format"), "OBJ");
    for (const Case& c : cases) {
        const std::string file = c.file();
        const CliResult info = runOk({"info", file});
        EXPECT_EQ(field(info.out, "format"), c.format) << file;
        EXPECT_EQ(field(info.out, "points"), "8") << file;
        EXPECT_EQ(field(info.out, "polygons"), std::to_string(c.polygons)) << file;
        EXPECT_EQ(field(info.out, "selected edges"), "12") << file;
        EXPECT_EQ(field(info.out, "weld"), "points of equal position") << file;
        const std::size_t merged = c.filePoints - 8;
        const std::vector<std::string> weldWarning = {
            "warning: " + std::to_string(merged) + " of the file's " +
            std::to_string(c.filePoints) +
            " points were merged into others by the weld (--no-weld keeps them)"};
        EXPECT_EQ(warnings(info.out), merged == 0 ? std::vector<std::string>{} : weldWarning)
            << file;
        EXPECT_EQ(segments(runOk({"edges", file}).out), expected) << file;
    }
}

// Welding

TEST_F(ImportCli, WeldOptionsReachEveryCommandThatTakesAMesh) {
    // A binary STL cube: 36 file points, 8 once welded. Unwelded, every triangle stands
    // alone and its three edges are perimeter edges, the face diagonals among them.
    const std::string stl = write("cube.stl", files::stlText(files::indexed(cubeObjMesh()), true));
    const std::string faceCentre = "0,0,1\n";
    struct Case {
        std::vector<std::string> args;
        std::string output;            // the file written, or empty for standard output
        std::string welded, unwelded;  // in the output of each, unless it is an image
        bool timed = false;            // the output has times in it: compare only the above
    };
    const Case cases[] = {
        {{"info", stl}, "", "points: 8\n", "points: 36\n", true},
        {{"edges", stl}, "", "-1,-1,-1,1,-1,-1\n", "-1,-1,1,1,1,1\n"},
        {{"distance", stl}, "", "1\n", "0\n"},
        {{"eval", stl, "--outputs", "Alpha"}, "", "alpha\n0\n", "alpha\n1\n"},
        // The file's own vertices, with the normals of the object the node sees: smoothed
        // across the cube's edges once welded, one normal at each of its 8 points.
        {{"bake", stl, "--vertex-colors", "-o", path("c.ply"), "--smooth", "100", "--no-progress"},
         "",
         ": 8 points",
         ": 24 points",
         true},
        {{"render", stl, "-o", path("r.png"), "--size", "24x24", "--samples", "1", "--view",
          "alpha", "--no-progress"},
         path("r.png"),
         "",
         ""},
    };
    for (const Case& c : cases) {
        const auto outcome = [&](std::vector<std::string> more) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), more.begin(), more.end());
            const std::string out = runOk(args, faceCentre).out;
            return c.output.empty() ? out : tarnix::testing::readWholeFile(c.output);
        };
        const std::string welded = outcome({}), unwelded = outcome({"--no-weld"});
        EXPECT_NE(welded, unwelded) << c.args[0];
        // Within a distance far below the cube's side the same points merge as exactly.
        const std::string within = outcome({"--weld", "0.001"});
        if (!c.timed) {
            EXPECT_EQ(within, welded) << c.args[0];
        }
        if (!c.output.empty()) continue;
        EXPECT_NE(within.find(c.welded), std::string::npos) << c.args[0] << ": " << within;
        EXPECT_NE(welded.find(c.welded), std::string::npos) << c.args[0] << ": " << welded;
        EXPECT_NE(unwelded.find(c.unwelded), std::string::npos) << c.args[0] << ": " << unwelded;
    }
    EXPECT_EQ(textLines(runOk({"edges", stl}).out).size(), 1u + 12u);
    EXPECT_EQ(textLines(runOk({"edges", stl, "--no-weld"}).out).size(), 1u + 36u);
}

TEST_F(ImportCli, WeldWithinADistanceJoinsTheCornersOfADirtyExport) {
    // Every corner of every quad its own vertex, each moved by its own few hundred-thousandths.
    files::FileMesh split = files::splitCorners(cubeObjMesh());
    for (std::size_t v = 0; v < split.positions.size(); ++v) {
        split.positions[v][0] += static_cast<float>(v + 1) * 1e-5f;
    }
    const std::string obj = write("dirty.obj", files::objText(split));
    struct Case {
        std::vector<std::string> options;
        const char *weld, *points, *edges;
    };
    const Case cases[] = {
        {{}, "none (the file's vertices are the points)", "24", "24"},
        {{"--no-weld"}, "none (the file's vertices are the points)", "24", "24"},
        {{"--weld", "1e-6"}, "points within 1e-06", "24", "24"},
        {{"--weld", "0.001"}, "points within 0.001", "8", "12"},
    };
    for (const Case& c : cases) {
        // As the file has it: unwelded, the faces' border edges overlap along x, and the
        // repair would split each at the other's corners.
        std::vector<std::string> args = {"info", obj, "--no-repair"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string out = runOk(args).out;
        EXPECT_EQ(field(out, "weld"), c.weld) << out;
        EXPECT_EQ(field(out, "points"), c.points) << out;
        EXPECT_EQ(field(out, "selected edges"), c.edges) << out;
    }
}

// Repair, hard edges and the facing of closed parts

// A flat square's diagonal cut by its centre through a sliver of three collinear points.
constexpr char SLIT_SQUARE[] =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 0\nf 1 3 2\nf 1 5 3\nf 1 4 5\nf 5 4 3\n";

TEST_F(ImportCli, InfoSaysWhatTheRepairDid) {
    const std::string cube = write("cube.obj", tarnix::testing::CUBE_OBJ);
    const std::string slit = write("slit.obj", SLIT_SQUARE);
    const std::string junction = write("junction.obj",
                                       "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nv 1 0 0\nv 1 -1 0\n"
                                       "f 1 2 3 4\nf 1 6 5\nf 5 6 2\n");
    struct Case {
        std::vector<std::string> args;
        const char *repair, *kinds;
    };
    const Case cases[] = {
        {{"info", cube}, "nothing to repair", "perimeter 0, inner 0, outer 12"},
        {{"info", slit},
         "1 zero-area polygon dropped, 1 point inserted into 1 polygon edge",
         "perimeter 4, inner 0, outer 0"},
        {{"info", slit, "--no-repair"}, "off", "perimeter 4, inner 3, outer 0"},
        {{"info", slit, "--repair-tolerance", "0"},
         "1 zero-area polygon dropped, 0 points inserted into 0 polygon edges",
         "perimeter 7, inner 0, outer 0"},
        {{"info", junction},
         "0 zero-area polygons dropped, 1 point inserted into 1 polygon edge",
         "perimeter 5, inner 0, outer 0"},
        {{"info", junction, "--no-repair"}, "off", "perimeter 8, inner 0, outer 0"},
    };
    for (const Case& c : cases) {
        const std::string out = runOk(c.args).out;
        EXPECT_EQ(field(out, "repair"), c.repair) << out;
        EXPECT_EQ(field(out, "edges by kind"), c.kinds) << out;
        // The repair's line comes right after the weld's.
        const std::vector<std::string> rows = textLines(out);
        const auto weld = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
            return row.rfind("weld: ", 0) == 0;
        });
        ASSERT_NE(weld, rows.end());
        EXPECT_EQ(weld[1].rfind("repair: ", 0), 0u) << out;
    }
}

TEST_F(ImportCli, NoRepairReachesEveryCommandThatTakesAMesh) {
    // The sliver's diagonal is an inner edge as the file has it, none once repaired.
    const std::string slit = write("slit.obj", SLIT_SQUARE);
    const std::string onDiagonal = "0.25,0.25,0\n";
    const std::vector<std::vector<std::string>> commands = {
        {"edges", slit},
        {"distance", slit},
        {"eval", slit, "--outputs", "Alpha"},
        {"bake", slit, "--vertex-colors", "-o", path("c.ply"), "--no-progress"},
        {"render", slit, "-o", path("r.png"), "--size", "24x24", "--samples", "1", "--view",
         "alpha", "--no-progress"},
    };
    for (const std::vector<std::string>& command : commands) {
        const auto outcome = [&](const std::vector<std::string>& more) {
            std::vector<std::string> args = command;
            args.insert(args.end(), more.begin(), more.end());
            // As the file has it, the sliver's zero normal is warned of on stderr.
            const std::string out = runZero(args, onDiagonal).out;
            if (command[0] == "bake") return tarnix::testing::readWholeFile(path("c.ply"));
            if (command[0] == "render") return tarnix::testing::readWholeFile(path("r.png"));
            return out;
        };
        EXPECT_NE(outcome({}), outcome({"--no-repair"})) << command[0];
        EXPECT_EQ(outcome({}), outcome({"--repair-tolerance", "1e-6"})) << command[0];
    }
    EXPECT_EQ(textLines(runOk({"edges", slit}).out).size(), 1u + 4u);
    EXPECT_EQ(textLines(runZero({"edges", slit, "--no-repair"}).out).size(), 1u + 7u);
    EXPECT_EQ(runZero({"distance", slit, "--no-repair"}, onDiagonal).out, "0\n");
}

TEST_F(ImportCli, HardEdgesKeepTheFilesFacetsApart) {
    // The cube stored with a vertex per corner, each with its face's normal.
    files::FileMesh flat = files::splitCorners(cubeObjMesh());
    for (std::size_t f = 0; f < flat.faces.size(); ++f) {
        const auto& face = flat.faces[f];
        const auto &a = flat.positions[face[0]], &b = flat.positions[face[1]],
                   &c = flat.positions[face[2]];
        std::array<float, 3> n{0, 0, 0};
        for (int axis = 0; axis < 3; ++axis) {
            if (a[axis] == b[axis] && b[axis] == c[axis]) n[axis] = a[axis];
        }
        for (std::size_t k = 0; k < face.size(); ++k) flat.normals.push_back(n);
    }
    const std::string glb = write("flat.glb", files::glbBytes(flat));
    const std::string bare =
        write("bare.ply", files::plyText(files::indexed(cubeObjMesh()), false));
    struct Case {
        std::vector<std::string> args;
        const char *weld, *points, *kinds, *err;
    };
    const std::string noNormals =
        "tarnix: " + bare +
        ": --hard-edges: the file has no normals; points weld by position "
        "alone\n";
    const Case cases[] = {
        {{"info", glb}, "points of equal position", "8", "perimeter 0, inner 0, outer 12", ""},
        {{"info", glb, "--hard-edges"},
         "points of equal position and normal",
         "24",
         "perimeter 24, inner 0, outer 0",
         ""},
        {{"info", glb, "--hard-edges", "--weld", "0.001"},
         "points within 0.001 of equal normal",
         "24",
         "perimeter 24, inner 0, outer 0",
         ""},
        {{"info", bare, "--hard-edges"},
         "points of equal position",
         "8",
         "perimeter 0, inner 0, outer 12",
         noNormals.c_str()},
    };
    for (const Case& c : cases) {
        const CliResult r = runZero(c.args);
        EXPECT_EQ(field(r.out, "weld"), c.weld) << r.out;
        EXPECT_EQ(field(r.out, "points"), c.points) << r.out;
        EXPECT_EQ(field(r.out, "edges by kind"), c.kinds) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    // At an Edge Angle of 180 only the hard edges are left.
    EXPECT_EQ(
        textLines(runOk({"edges", glb, "--hard-edges", "--set", "Edge Angle=180"}).out).size(),
        1u + 24u);
    EXPECT_EQ(textLines(runOk({"edges", glb, "--set", "Edge Angle=180"}).out).size(), 1u);
}

TEST_F(ImportCli, RenderAndBakeWarnOfInwardPartsAndOutwardTurnsThem) {
    const std::string inward = write("inward.obj", cubesObj({false, true}));
    const std::string warning =
        "tarnix: " + inward +
        ": warning: 1 closed part of 2 faces inward (inner and outer wear swap); --outward turns "
        "it outward\n";
    const std::vector<std::vector<std::string>> commands = {
        {"render", inward, "-o", path("r.png"), "--size", "24x24", "--no-progress"},
        {"bake", inward, "--vertex-colors", "-o", path("c.ply"), "--no-progress"},
    };
    for (const std::vector<std::string>& command : commands) {
        EXPECT_EQ(runZero(command).err, warning) << command[0];
        std::vector<std::string> outward = command;
        outward.push_back("--outward");
        EXPECT_EQ(runZero(outward).err, "") << command[0];
    }
    // The other commands read the mesh as it is, without a word; --outward turns it there too.
    EXPECT_EQ(runZero({"edges", inward}).err, "");
    const std::string out = runOk({"info", inward, "--outward"}).out;
    EXPECT_EQ(field(out, "outward"), "1 closed part of 2 turned outward");
    EXPECT_EQ(field(out, "edges by kind"), "perimeter 0, inner 0, outer 24");
    EXPECT_EQ(field(runOk({"info", inward}).out, "edges by kind"),
              "perimeter 0, inner 12, outer 12");
    EXPECT_EQ(field(runOk({"info", inward}).out, "outward"), "(none)");
}

TEST_F(ImportCli, TheHelpOfEveryCommandThatTakesAMeshNamesTheRepairOptions) {
    for (const char* command : {"info", "edges", "distance", "eval", "render", "bake"}) {
        const std::string help = runOk({command, "--help"}).out;
        for (const char* option : {"--no-repair", "--repair-tolerance SHARE",
                                   "diagonal (default 1e-06)", "--hard-edges", "--outward"}) {
            EXPECT_NE(help.find(option), std::string::npos) << command << ": " << option;
        }
    }
}

// Refusals

TEST_F(ImportCli, EachRefusalIsOneLineWithExitStatusTwo) {
    const std::string png = write("x.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const std::string notMesh = "tarnix: " + png +
                                ": not a mesh file (tarnix reads OBJ, PLY, STL, OFF, glTF, GLB, "
                                "FBX, DAE, 3DS)\n";
    std::string bigPolygon = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
    for (int k = 0; k < (1 << 20) + 1; ++k) bigPolygon += " " + std::to_string(k % 3 + 1);
    const std::string big = write("big.obj", bigPolygon + "\n");
    const std::string noScene = write("n.gltf", R"({"asset":{"version":"2.0"},"meshes":[]})");
    const std::string obj = write("m.obj", files::objText(files::indexed(cubeObjMesh())));
    const auto badWeld = [](const std::string& value) {
        return "tarnix: bad --weld '" + value + "': expected a distance greater than 0\n";
    };
    const auto badShare = [](const std::string& value) {
        return "tarnix: bad --repair-tolerance '" + value +
               "': expected a share of the diagonal of at least 0\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the whole of stderr, or its start when `prefixOnly`
        bool prefixOnly = false;
    };
    const Case cases[] = {
        {{"info", png}, notMesh},
        {{"edges", png}, notMesh},
        {{"distance", png}, notMesh},
        {{"eval", png}, notMesh},
        {{"render", png, "-o", path("r.png")}, notMesh},
        {{"bake", png, "-o", path("b.png")}, notMesh},
        {{"info", path("none.obj")}, "tarnix: " + path("none.obj") + ": cannot open: ", true},
        {{"info", dir_.string()}, "tarnix: " + dir_.string() + ": not a regular file\n"},
        {{"info", big},
         "tarnix: " + big + ": a polygon of 1048577 corners, more than the limit of 1048576\n"},
        // A glTF file the importer cannot read: its own reason, after the file's name.
        {{"info", noScene}, "tarnix: " + noScene + ": GLTF: ", true},
        {{"info", obj, "--weld", "0"}, badWeld("0")},
        {{"info", obj, "--weld", "-1"}, badWeld("-1")},
        {{"edges", obj, "--weld", "nan"}, badWeld("nan")},
        {{"eval", obj, "--weld", "inf"}, badWeld("inf")},
        {{"info", obj, "--weld", "1mm"}, badWeld("1mm")},
        {{"info", obj, "--weld", "0.1", "--no-weld"}, "tarnix: --weld excludes --no-weld\n"},
        {{"info", obj, "--repair-tolerance", "-1e-6"}, badShare("-1e-6")},
        {{"edges", obj, "--repair-tolerance", "nan"}, badShare("nan")},
        {{"render", obj, "-o", path("r.png"), "--repair-tolerance", "inf"}, badShare("inf")},
        {{"info", obj, "--repair-tolerance", "tiny"}, badShare("tiny")},
        {{"info", obj, "--repair-tolerance", "1e-5", "--no-repair"},
         "tarnix: --no-repair excludes --repair-tolerance\n"},
    };
    for (const Case& c : cases) {
        const CliResult r = run(c.args, "0,0,0\n");
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        if (c.prefixOnly) {
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        } else {
            EXPECT_EQ(r.err, c.message);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(path("r.png")));
    EXPECT_FALSE(std::filesystem::exists(path("b.png")));
}

TEST_F(ImportCli, TheTimeAnImportMayTakeComesFromTheEnvironmentWhenSet) {
    const std::string ply = write("m.ply", files::plyText(files::indexed(cubeObjMesh()), true));
    const std::string bad =
        "tarnix: bad TARNIX_IMPORT_SECONDS: expected a whole number of seconds from 1 to 86400\n";
    for (const char* value : {"0", "-3", "1.5", "86401", "ten", ""}) {
        environment_ = "TARNIX_IMPORT_SECONDS=" + tarnix::testing::shellQuote(value) + " ";
        const CliResult r = run({"info", ply});
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_EQ(r.err, bad) << value;
    }
    for (const char* value : {"1", " 30 ", "86400"}) {
        environment_ = "TARNIX_IMPORT_SECONDS=" + tarnix::testing::shellQuote(value) + " ";
        EXPECT_EQ(field(runOk({"info", ply}).out, "polygons"), "6") << value;
    }
}

// What info reports

/// The bounding box of an OBJ file's `v` lines, as 32-bit floats.
struct Box {
    // The ends start inverted, so the first point replaces both whatever its sign. A box that gets
    // no point stays inverted.
    std::array<float, 3> low{FLT_MAX, FLT_MAX, FLT_MAX}, high{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    double diagonal() const {
        double sum = 0.0;
        // Each end is widened before the subtraction, so the difference is not rounded to a float
        // a second time.
        for (int a = 0; a < 3; ++a) sum += std::pow(double(high[a]) - double(low[a]), 2);
        return std::sqrt(sum);
    }
};

Box objBox(const std::string& text) {
    Box box;
    for (const std::string& line : textLines(text)) {
        // The space after the v keeps out vn and vt lines. Every point counts here, whether or not
        // a polygon uses it.
        if (line.rfind("v ", 0) != 0) continue;
        std::istringstream in(line.substr(2));
        for (int a = 0; a < 3; ++a) {
            // Read as a float so that it rounds as a 32-bit mesh coordinate does. A coordinate
            // missing from the line counts as 0.
            float c = 0;
            in >> c;
            box.low[a] = std::min(box.low[a], c);
            box.high[a] = std::max(box.high[a], c);
        }
    }
    return box;
}

// The expected numbers are worked out from the example file itself, so changing its shape does not
// mean editing them here.
TEST_F(ImportCli, InfoOnTheExampleGivesItsBoxItsEdgesByKindAndNoWarnings) {
    const std::string example = TARNIX_SOURCE_DIR "/examples/panel_block.obj";
    const Box box = objBox(tarnix::testing::readWholeFile(example));
    const std::string out = runOk({"info", example}).out;
    const std::vector<std::string> rows = textLines(out);
    // Row 6 is read by index below, so fewer than seven rows must stop the test.
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0], "mesh: " + example);
    EXPECT_EQ(rows[6].rfind("build time: ", 0), 0u);
    EXPECT_EQ(field(out, "format"), "OBJ");
    std::string low, high, size;
    for (int a = 0; a < 3; ++a) {
        low += (a ? ", " : "") + shortNumber(box.low[a]);
        high += (a ? ", " : "") + shortNumber(box.high[a]);
        size += (a ? " x " : "") + shortNumber(double(box.high[a]) - double(box.low[a]));
    }
    EXPECT_EQ(field(out, "box"), "(" + low + ") to (" + high + "), size " + size);
    EXPECT_EQ(field(out, "diagonal"), shortNumber(box.diagonal()));
    // The default distance of 0.5 as a percentage is 100 * 0.5 / diagonal, hence the 50. With a
    // diagonal of 10 it would be 5 %.
    EXPECT_EQ(field(out, "distance"),
              "0.5 is " + shortNumber(50.0 / box.diagonal()) + " % of the diagonal");
    EXPECT_EQ(warnings(out), std::vector<std::string>{});

    // Each kind's count is what the selection gives with that switch alone on.
    const char* kinds[] = {"Perimeter", "Inner", "Outer"};
    std::string expected;
    int total = 0;
    for (const char* kind : kinds) {
        // All three switches are set in each run, one on and two off, so the result does not
        // depend on their defaults.
        std::vector<std::string> args = {"info", example};
        for (const char* other : kinds) {
            args.insert(args.end(),
                        {"--set", std::string(other) + " Edges=" + (other == kind ? "on" : "off")});
        }
        const std::string count = field(runOk(args).out, "selected edges");
        // stoi throws on the "(none)" of a missing line, which fails the test rather than adding a
        // wrong count.
        total += std::stoi(count);
        std::string name = kind;
        name[0] = static_cast<char>(std::tolower(name[0]));
        expected += (expected.empty() ? "" : ", ") + name + " " + count;
    }
    EXPECT_EQ(field(out, "edges by kind"), expected);
    // The kinds add up to the default selection, so no edge is counted under two kinds and none is
    // left out.
    EXPECT_EQ(std::to_string(total), field(out, "selected edges"));

    // Switching kinds off must not change their counts: the line still begins with the same three
    // numbers and only names what is off. The 7.0 below is 100 * 0.07.
    const std::string set = runOk({"info", example, "--set", "Distance=0.07", "--set",
                                   "Perimeter Edges=off", "--set", "Outer Edges=off"})
                                .out;
    EXPECT_EQ(field(set, "distance"),
              "0.07 is " + shortNumber(7.0 / box.diagonal()) + " % of the diagonal");
    EXPECT_EQ(field(set, "edges by kind"), expected + " (switched off: perimeter, outer)");
}

TEST_F(ImportCli, InfoWarnsOfWhatMakesTheSelectionSurprisingAndEdgesOfUnusableNormals) {
    const std::string unusable =
        "1 polygon has a normal that is not finite or is zero: the folds at its edges are "
        "judged from it";
    // A quad with one corner lifted 0.2: its box's diagonal is sqrt(2.04).
    const std::string plane = shortNumber(1e-4 * std::sqrt(2.04));
    files::FileMesh withLine = files::indexed(cubeObjMesh());
    withLine.faces.push_back({0, 6});
    const auto inward = [](int count, int of) {
        return std::to_string(count) + (count == 1 ? " closed part of " : " closed parts of ") +
               std::to_string(of) + (count == 1 ? " faces" : " face") +
               " inward (inner and outer wear swap); --outward turns " +
               (count == 1 ? "it" : "them") + " outward";
    };
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> options;
        std::vector<std::string> warnings;  // without "warning: "
        bool edgesWarn = false;             // of unusable normals, on stderr
    };
    const Case cases[] = {
        {"clean cube", write("cube.obj", files::objText(files::indexed(cubeObjMesh()))), {}, {}},
        {"welded STL",
         write("cube.stl", files::stlText(files::indexed(cubeObjMesh()), true)),
         {},
         {"28 of the file's 36 points were merged into others by the weld (--no-weld keeps "
          "them)"}},
        {"unwelded STL", path("cube.stl"), {"--no-weld"}, {}},
        {"a line among the faces",
         write("line.ply", files::plyText(withLine, false)),
         {},
         {"1 point or line primitive was left out"}},
        {"zero area, as the file has it",
         write("zero.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\n"),
         {"--no-repair"},
         {"1 polygon has zero area", unusable},
         true},
        {"zero area, repaired", path("zero.obj"), {}, {}},
        {"inward cube", write("inward.obj", cubesObj({true})), {}, {inward(1, 1)}},
        {"two inward cubes of three",
         write("inward3.obj", cubesObj({true, false, true})),
         {},
         {inward(2, 3)}},
        {"inward cube turned outward", path("inward.obj"), {"--outward"}, {}},
        {"three polygons on an edge",
         write("fin.obj",
               "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\n"
               "f 1 2 3\nf 2 1 4\nf 1 2 5\n"),
         {},
         {"1 edge is shared by more than two polygons"}},
        {"twisted quad",
         write("twist.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0.2\nv 0 1 0\nf 1 2 3 4\n"),
         {},
         {"1 polygon is not planar within " + plane + " (0.01 % of the diagonal)"}},
        {"quad twisted within the tolerance",
         write("flat.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0.00001\nv 0 1 0\nf 1 2 3 4\n"),
         {},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> info = {"info", c.file}, edges = {"edges", c.file};
        info.insert(info.end(), c.options.begin(), c.options.end());
        edges.insert(edges.end(), c.options.begin(), c.options.end());
        std::vector<std::string> expected;
        for (const std::string& w : c.warnings) expected.push_back("warning: " + w);
        EXPECT_EQ(warnings(runOk(info).out), expected) << c.name;
        const CliResult listed = run(edges);
        EXPECT_EQ(listed.status, 0) << c.name;
        EXPECT_EQ(listed.err,
                  c.edgesWarn ? "tarnix: " + c.file + ": warning: " + unusable + "\n" : "")
            << c.name;
        EXPECT_EQ(textLines(listed.out).front(), "start_x,start_y,start_z,end_x,end_y,end_z");
    }
}

}  // namespace
