// SPDX-License-Identifier: Apache-2.0
// The command with files of several objects: each object its own edges, `--object` picks,
// `--objects merge` keeps the file as one, and `info` lists the objects and materials.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::linesStarting;
using tarnix::testing::readWholeFile;
using tarnix::testing::textLines;

const std::string BOLTED = std::string(TARNIX_SOURCE_DIR) + "/examples/bolted_block.obj";
const std::string BLOCK = std::string(TARNIX_SOURCE_DIR) + "/examples/panel_block.obj";
const char* const ENGINE =
    "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";

class CliObjectsTest : public tarnix::testing::CliRunner {};

/// The rows of an edges CSV of several objects that belong to `object`, without that column.
std::vector<std::string> rowsOf(const std::string& csv, const std::string& object) {
    std::vector<std::string> rows;
    for (const std::string& line : linesStarting(csv, object + ",")) {
        rows.push_back(line.substr(object.size() + 1));
    }
    return rows;
}

TEST_F(CliObjectsTest, InfoListsTheObjectsAndMaterials) {
    const std::string out = runOk({"info", BOLTED}).out;
    EXPECT_NE(out.find("objects: 2\nmaterials: 2\n"), std::string::npos) << out;
    const auto block = linesStarting(out, "object panel_block: points 5221, polygons 5145, ");
    const auto bolt = linesStarting(out, "object bolt: points 48, polygons 26, ");
    ASSERT_EQ(block.size(), 1u) << out;
    ASSERT_EQ(bolt.size(), 1u) << out;
    EXPECT_NE(bolt[0].find("materials: steel 26"), std::string::npos) << bolt[0];
    EXPECT_EQ(linesStarting(out, "material steel: polygons 26, objects 1").size(), 1u) << out;
    EXPECT_EQ(linesStarting(out, "total: points 5269, polygons 5171, ").size(), 1u) << out;
    // One object picked, or the file merged: the report of one mesh, as before objects.
    EXPECT_EQ(linesStarting(runOk({"info", BOLTED, "--object", "bolt"}).out, "points: 48").size(),
              1u);
    EXPECT_EQ(
        linesStarting(runOk({"info", BOLTED, "--objects", "merge"}).out, "points: 5269").size(),
        1u);
}

TEST_F(CliObjectsTest, EachObjectHasTheEdgesItHasAlone) {
    const std::string all = runOk({"edges", BOLTED}).out;
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(textLines(all).front(), "object,start_x,start_y,start_z,end_x,end_y,end_z");
    for (const std::string object : {"panel_block", "bolt"}) {
        const std::vector<std::string> alone =
            textLines(runOk({"edges", BOLTED, "--object", object}).out);
        ASSERT_FALSE(alone.empty()) << object;
        ASSERT_EQ(alone.front(), "start_x,start_y,start_z,end_x,end_y,end_z") << object;
        const std::vector<std::string> rows(alone.begin() + 1, alone.end());
        EXPECT_FALSE(rows.empty()) << object;
        EXPECT_EQ(rowsOf(all, object), rows) << object;
    }
    // The block picked from the bolted file is the example's block.
    EXPECT_EQ(runOk({"edges", BOLTED, "--object", "panel_*"}).out, runOk({"edges", BLOCK}).out);
}

TEST_F(CliObjectsTest, EngineObjectsKeepTheirOwnEdges) {
    if (!fs::exists(ENGINE)) GTEST_SKIP() << ENGINE << " is not installed";
    const std::string info = runOk({"info", ENGINE}).out;
    const std::vector<std::string> objects = linesStarting(info, "object ");
    ASSERT_GT(objects.size(), 20u) << info;
    EXPECT_NE(info.find("objects: " + std::to_string(objects.size()) + "\n"), std::string::npos);
    const std::string all = runOk({"edges", ENGINE}).out;
    const std::string merged = runOk({"edges", ENGINE, "--objects", "merge"}).out;
    // Apart, no edge is selected across two parts that the merged file welds together.
    EXPECT_NE(textLines(all).size() - 1, textLines(merged).size() - 1);
    for (const std::size_t i : {std::size_t(0), std::size_t(7), objects.size() - 1}) {
        const std::string name = objects[i].substr(7, objects[i].find(": ") - 7);
        // Brackets are glob syntax: picked by a pattern that matches the name alone.
        std::string pattern;
        for (char c : name)
            pattern += (c == '[' || c == ']') ? std::string("[") + c + "]" : std::string(1, c);
        const std::vector<std::string> alone =
            textLines(runOk({"edges", ENGINE, "--object", pattern}).out);
        ASSERT_GT(alone.size(), 1u) << name;
        EXPECT_EQ(rowsOf(all, name), std::vector<std::string>(alone.begin() + 1, alone.end()))
            << name;
    }
}

TEST_F(CliObjectsTest, PointCommandsTakeOneObject) {
    const std::string points = write("points.txt", "-1.12 0.45 1.05\n0 0 0\n");
    for (const std::string command : {"eval", "distance"}) {
        const CliResult several = run({command, BOLTED, "--points", points});
        EXPECT_EQ(several.status, 2) << command;
        EXPECT_EQ(several.err, "tarnix: " + BOLTED + ": " + command +
                                   " takes a point on one object; 2 are picked (panel_block, "
                                   "bolt): pick one with --object NAME\n");
    }
    const std::string onBolt =
        runOk({"distance", BOLTED, "--object", "bolt", "--points", points}).out;
    const std::string merged =
        runOk({"distance", BOLTED, "--objects", "merge", "--points", points}).out;
    ASSERT_FALSE(onBolt.empty());
    EXPECT_LT(std::stod(textLines(onBolt).front()), 1e-6);  // a corner of the bolt's top rim
    EXPECT_NE(onBolt, merged);
    const CliResult none = run({"edges", BOLTED, "--object", "nut"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "tarnix: " + BOLTED +
                            ": --object picks none of its objects "
                            "(panel_block, bolt)\n");
    EXPECT_NE(run({"edges", BOLTED, "--objects", "merge", "--object", "bolt"}).status, 0);
    EXPECT_NE(run({"edges", BOLTED, "--objects", "glued"}).status, 0);
}

TEST_F(CliObjectsTest, RenderShadesEachHitAsASpotOfItsObject) {
    const std::vector<std::string> look = {"--size", "160x120", "--no-progress", "--set",
                                           "Distance=0.1"};
    const auto render = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {"render", "-o", path(name)});
        args.insert(args.end(), look.begin(), look.end());
        runZero(args);
        return readWholeFile(path(name));
    };
    const std::string block = render("block.png", {BLOCK});
    EXPECT_EQ(render("picked.png", {BOLTED, "--object", "panel_block"}), block);
    const std::string apart = render("apart.png", {BOLTED});
    const std::string merged = render("merged.png", {BOLTED, "--objects", "merge"});
    EXPECT_NE(apart, block);
    // Merged, the bolt's edges reach the block's spots around it; apart they do not.
    EXPECT_NE(apart, merged);
}

TEST_F(CliObjectsTest, SettingsFileSectionsGiveObjectsTheirOwnSettings) {
    const std::string settings = write("look.txt",
                                       "Inner Edges = on\n"
                                       "[object bolt]\n"
                                       "Outer Edges = off\n");
    const std::string all = runOk({"edges", BOLTED, "--settings", settings}).out;
    EXPECT_TRUE(rowsOf(all, "bolt").empty());
    EXPECT_EQ(rowsOf(all, "panel_block"), rowsOf(runOk({"edges", BOLTED}).out, "panel_block"));
    const std::string info = runOk({"info", BOLTED, "--settings", settings}).out;
    EXPECT_EQ(linesStarting(info, "object bolt: points 48, polygons 26, selected edges 0 ").size(),
              1u)
        << info;
    // One instance: render takes one object's sections.
    const CliResult render =
        run({"render", BOLTED, "-o", path("r.png"), "--settings", settings, "--no-progress"});
    EXPECT_EQ(render.status, 2);
    EXPECT_EQ(render.err,
              "tarnix: render takes the [object] sections of a settings file for one object: 2 "
              "are picked; pick one with --object NAME\n");
    runZero({"render", BOLTED, "--object", "bolt", "-o", path("r.png"), "--settings", settings,
             "--size", "80x60", "--no-progress"});
}

TEST_F(CliObjectsTest, BakeWritesATextureSetPerMaterialAndObject) {
    const auto bake = [&](const std::string& output, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"bake",   BOLTED,         "-o",           path(output),
                                         "--size", "96x96",        "--outputs",    "Alpha,Color",
                                         "--set",  "Distance=0.1", "--no-progress"};
        args.insert(args.end(), more.begin(), more.end());
        return runZero(args).out;
    };
    const std::string out = bake("set_<MATERIAL>.exr", {});
    EXPECT_EQ(linesStarting(out, "wrote " + path("set_cast_iron.exr") + ": ").size(), 1u) << out;
    EXPECT_EQ(linesStarting(out, "wrote " + path("set_steel.exr") + ": ").size(), 1u) << out;
    // Each material here is one object's: its set is that object's texture alone, spots on
    // their own object as in the bake of that object picked.
    bake("iron.exr", {"--object", "panel_block"});
    bake("steel.exr", {"--object", "bolt"});
    EXPECT_EQ(readWholeFile(path("set_cast_iron.exr")), readWholeFile(path("iron.exr")));
    EXPECT_EQ(readWholeFile(path("set_steel.exr")), readWholeFile(path("steel.exr")));
    EXPECT_NE(readWholeFile(path("set_steel.exr")), readWholeFile(path("set_cast_iron.exr")));
    // Per object and material: the pairs.
    const std::string pairs = bake("<OBJECT>/<MATERIAL>.exr", {});
    EXPECT_EQ(readWholeFile(path("panel_block/cast_iron.exr")), readWholeFile(path("iron.exr")))
        << pairs;
    EXPECT_EQ(readWholeFile(path("bolt/steel.exr")), readWholeFile(path("steel.exr")));
}

}  // namespace
