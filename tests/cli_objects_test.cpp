// SPDX-License-Identifier: Apache-2.0
// The command with files of several objects: each object its own edges, `--object` picks,
// `--objects merge` keeps the file as one, and `info` lists the objects and materials.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"
#include "testkit/image_files.h"

namespace {

namespace fs = std::filesystem;
using tarnix::testing::CliResult;
using tarnix::testing::linesStarting;
using tarnix::testing::readWholeFile;
using tarnix::testing::textLines;

// BOLTED holds two objects, panel_block with 5221 points and bolt with 48, while BLOCK is expected
// to be that same block alone. The tests pin exact counts, texts and bytes of both, so an edit of
// either example means new numbers here.
const std::string BOLTED = std::string(TARNIX_SOURCE_DIR) + "/examples/bolted_block.obj";
const std::string BLOCK = std::string(TARNIX_SOURCE_DIR) + "/examples/panel_block.obj";
// An absolute path to a system-wide install, so the one test that reads it skips itself when the
// file is absent.
const char* const ENGINE =
    "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";

// Adds nothing to CliRunner; it gives these tests a suite name of their own.
class CliObjectsTest : public tarnix::testing::CliRunner {};

/// The rows of an edges CSV of several objects that belong to `object`, without that column.
std::vector<std::string> rowsOf(const std::string& csv, const std::string& object) {
    // Rows keep the order of the CSV, so comparing two results also compares the order of the
    // edges. An object without rows gives an empty vector.
    std::vector<std::string> rows;
    // The comma is part of the prefix, so "bolt" does not also take the rows of an object named
    // "bolt2". The header starts with "object," and therefore stays out too.
    for (const std::string& line : linesStarting(csv, object + ",")) {
        // Cuts the name and its comma: for "bolt", "bolt,1,0,0,1,1,0" becomes "1,0,0,1,1,0", the
        // form a row has when the object is picked alone.
        rows.push_back(line.substr(object.size() + 1));
    }
    return rows;
}

// Checks the report at three levels: the two counts at the top, a line for each object and
// material, and the totals, which must be the sums of the objects.
TEST_F(CliObjectsTest, InfoListsTheObjectsAndMaterials) {
    const std::string out = runOk({"info", BOLTED}).out;
    // Searched as one text, so the two counts must stand on neighbouring lines in this order.
    EXPECT_NE(out.find("objects: 2\nmaterials: 2\n"), std::string::npos) << out;
    const auto block = linesStarting(out, "object panel_block: points 5221, polygons 5145, ");
    const auto bolt = linesStarting(out, "object bolt: points 48, polygons 26, ");
    // Both are hard stops, since bolt[0] is read next and an empty vector has no such element.
    ASSERT_EQ(block.size(), 1u) << out;
    ASSERT_EQ(bolt.size(), 1u) << out;
    EXPECT_NE(bolt[0].find("materials: steel 26"), std::string::npos) << bolt[0];
    EXPECT_EQ(linesStarting(out, "material steel: polygons 26, objects 1").size(), 1u) << out;
    // The sums of the lines above: 5221 + 48 = 5269 points and 5145 + 26 = 5171 polygons.
    EXPECT_EQ(linesStarting(out, "total: points 5269, polygons 5171, ").size(), 1u) << out;
    // One object picked, or the file merged: the report of one mesh, as before objects.
    EXPECT_EQ(linesStarting(runOk({"info", BOLTED, "--object", "bolt"}).out, "points: 48").size(),
              1u);
    // Merged, the file still reports the points of both objects, 5269, but on a plain "points:"
    // line without object names.
    EXPECT_EQ(
        linesStarting(runOk({"info", BOLTED, "--objects", "merge"}).out, "points: 5269").size(),
        1u);
}

// Compares each object's rows in the common CSV with a run that picks that object, as text, so
// coordinates must match to the last digit and come in the same order.
TEST_F(CliObjectsTest, EachObjectHasTheEdgesItHasAlone) {
    const std::string all = runOk({"edges", BOLTED}).out;
    ASSERT_FALSE(all.empty());
    // Several objects put an "object" column in front; a single picked object leaves it out, as
    // the header checked inside the loop shows.
    ASSERT_EQ(textLines(all).front(), "object,start_x,start_y,start_z,end_x,end_y,end_z");
    for (const std::string object : {"panel_block", "bolt"}) {
        const std::vector<std::string> alone =
            textLines(runOk({"edges", BOLTED, "--object", object}).out);
        // A hard stop, because front() and begin() + 1 below need at least the header line.
        ASSERT_FALSE(alone.empty()) << object;
        ASSERT_EQ(alone.front(), "start_x,start_y,start_z,end_x,end_y,end_z") << object;
        const std::vector<std::string> rows(alone.begin() + 1, alone.end());
        // Without this check, two empty lists would compare equal and the test would pass with no
        // edges at all.
        EXPECT_FALSE(rows.empty()) << object;
        EXPECT_EQ(rowsOf(all, object), rows) << object;
    }
    // The block picked from the bolted file is the example's block.
    EXPECT_EQ(runOk({"edges", BOLTED, "--object", "panel_*"}).out, runOk({"edges", BLOCK}).out);
}

// The same comparison on a file with many objects, some of whose names may hold brackets, with the
// object names taken from the info report instead of being written here.
TEST_F(CliObjectsTest, EngineObjectsKeepTheirOwnEdges) {
    if (!fs::exists(ENGINE)) GTEST_SKIP() << ENGINE << " is not installed";
    const std::string info = runOk({"info", ENGINE}).out;
    const std::vector<std::string> objects = linesStarting(info, "object ");
    // Also guards the fixed index 7 used below, and size() - 1, which would wrap around on an
    // empty list.
    ASSERT_GT(objects.size(), 20u) << info;
    // The count printed at the top must agree with the number of object lines that follow.
    EXPECT_NE(info.find("objects: " + std::to_string(objects.size()) + "\n"), std::string::npos);
    const std::string all = runOk({"edges", ENGINE}).out;
    const std::string merged = runOk({"edges", ENGINE, "--objects", "merge"}).out;
    // Apart, no edge is selected across two parts that the merged file welds together.
    EXPECT_NE(textLines(all).size() - 1, textLines(merged).size() - 1);
    // The first, the eighth and the last object stand for the rest; each one costs another run of
    // the command.
    for (const std::size_t i : {std::size_t(0), std::size_t(7), objects.size() - 1}) {
        // Takes the name between "object " (7 characters) and the first ": ". In "object bolt:
        // points 48" the colon is at 11, so 11 - 7 = 4 characters are kept: "bolt".
        const std::string name = objects[i].substr(7, objects[i].find(": ") - 7);
        // Brackets are glob syntax: picked by a pattern that matches the name alone.
        std::string pattern;
        // Wraps each bracket in a set of its own: '[' becomes "[[]" and ']' becomes "[]]", so a
        // name "a[1]" turns into "a[[]1[]]". Left as they are, the brackets would match one
        // character out of "1" and not the name.
        for (char c : name)
            pattern += (c == '[' || c == ']') ? std::string("[") + c + "]" : std::string(1, c);
        const std::vector<std::string> alone =
            textLines(runOk({"edges", ENGINE, "--object", pattern}).out);
        // More than one line means a header and at least one edge, so the comparison below is
        // never between two empty lists.
        ASSERT_GT(alone.size(), 1u) << name;
        EXPECT_EQ(rowsOf(all, name), std::vector<std::string>(alone.begin() + 1, alone.end()))
            << name;
    }
}

// eval and distance need exactly one object to measure against: several picked ones are refused, a
// picked or a merged one is accepted. The refusals are run with run(), as a non-zero status is
// expected.
TEST_F(CliObjectsTest, PointCommandsTakeOneObject) {
    // The first point is a corner of the bolt, used for the distance check below; the origin gives
    // a second row.
    const std::string points = write("points.txt", "-1.12 0.45 1.05\n0 0 0\n");
    for (const std::string command : {"eval", "distance"}) {
        const CliResult several = run({command, BOLTED, "--points", points});
        EXPECT_EQ(several.status, 2) << command;
        // The whole message is compared, so the number of objects and their names in file order
        // are part of what is kept stable.
        EXPECT_EQ(several.err, "tarnix: " + BOLTED + ": " + command +
                                   " takes a point on one object; 2 are picked (panel_block, "
                                   "bolt): pick one with --object NAME\n");
    }
    const std::string onBolt =
        runOk({"distance", BOLTED, "--object", "bolt", "--points", points}).out;
    const std::string merged =
        runOk({"distance", BOLTED, "--objects", "merge", "--points", points}).out;
    ASSERT_FALSE(onBolt.empty());
    // The distance output has no header, so its first line belongs to the first point. The
    // tolerance allows for the point being given in rounded decimals.
    EXPECT_LT(std::stod(textLines(onBolt).front()), 1e-6);  // a corner of the bolt's top rim
    // With the block's edges in the same set, at least one of the two points must find another
    // nearest edge.
    EXPECT_NE(onBolt, merged);
    // A pattern that matches nothing is an error that names what could have been picked, not an
    // empty CSV with status 0.
    const CliResult none = run({"edges", BOLTED, "--object", "nut"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "tarnix: " + BOLTED +
                            ": --object picks none of its objects "
                            "(panel_block, bolt)\n");
    // Picking an object contradicts merging them all, and "glued" is no known mode. Only the
    // failure is checked here, not the wording.
    EXPECT_NE(run({"edges", BOLTED, "--objects", "merge", "--object", "bolt"}).status, 0);
    EXPECT_NE(run({"edges", BOLTED, "--objects", "glued"}).status, 0);
}

// Compares whole PNG files byte by byte, so the framing, the shading and the encoding all have to
// agree.
TEST_F(CliObjectsTest, RenderShadesEachHitAsASpotOfItsObject) {
    // Shared by all four renders; with a different size or Distance the files could not be
    // compared.
    const std::vector<std::string> look = {"--size", "160x120", "--no-progress", "--set",
                                           "Distance=0.1"};
    // args is taken by value since the command and the output go in front of it and the common
    // options behind it, which gives "render -o FILE INPUT ... --size 160x120 ...".
    const auto render = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {"render", "-o", path(name)});
        args.insert(args.end(), look.begin(), look.end());
        runZero(args);
        return readWholeFile(path(name));
    };
    const std::string block = render("block.png", {BLOCK});
    // Picking the block must give the picture of the file that holds only the block: the bolt may
    // influence neither the shading nor the framing.
    EXPECT_EQ(render("picked.png", {BOLTED, "--object", "panel_block"}), block);
    const std::string apart = render("apart.png", {BOLTED});
    const std::string merged = render("merged.png", {BOLTED, "--objects", "merge"});
    // The bolt is in this picture, so it cannot equal the block's. This also shows that the option
    // for picking objects is what made the two files above equal.
    EXPECT_NE(apart, block);
    // Merged, the bolt's edges reach the block's spots around it; apart they do not.
    EXPECT_NE(apart, merged);
}

// Lines above the first section header apply to every object; those under [object bolt] apply to
// the bolt on top of them.
TEST_F(CliObjectsTest, SettingsFileSectionsGiveObjectsTheirOwnSettings) {
    const std::string settings = write("look.txt",
                                       "Inner Edges = on\n"
                                       "[object bolt]\n"
                                       "Outer Edges = off\n");
    const std::string all = runOk({"edges", BOLTED, "--settings", settings}).out;
    // The bolt's selected edges are all outer ones, so switching Outer Edges off leaves it without
    // a row.
    EXPECT_TRUE(rowsOf(all, "bolt").empty());
    // The block must keep the rows it has with no settings file, which shows that the bolt's
    // section does not leak into it.
    EXPECT_EQ(rowsOf(all, "panel_block"), rowsOf(runOk({"edges", BOLTED}).out, "panel_block"));
    const std::string info = runOk({"info", BOLTED, "--settings", settings}).out;
    // info must count edges with the same section applied, so it agrees with the empty list that
    // edges gives.
    EXPECT_EQ(linesStarting(info, "object bolt: points 48, polygons 26, selected edges 0 ").size(),
              1u)
        << info;
    // Each object's spots in an instance of their own: the bolt's render takes its section.
    runZero({"render", BOLTED, "-o", path("r.png"), "--settings", settings, "--size", "80x60",
             "--no-progress"});
    // The same with the bolt as the only object, which then has no selected edge in the whole
    // render. These two runs are checked for success only, not for their pixels.
    runZero({"render", BOLTED, "--object", "bolt", "-o", path("r.png"), "--settings", settings,
             "--size", "80x60", "--no-progress"});
}

// Renders the scene once plain and once inverted everywhere, then expects each picture made with
// sections to be put together from those two, pixel by pixel, according to the object seen there.
TEST_F(CliObjectsTest, RenderShadesEachObjectWithTheInstanceOfItsSections) {
    // The settings text goes to a file named after the picture, so no two renders share one. An
    // empty text is a valid file that sets nothing.
    const auto render = [&](const std::string& name, const std::string& settings,
                            const std::vector<std::string>& more) {
        std::vector<std::string> args = {"render",
                                         BOLTED,
                                         "-o",
                                         path(name),
                                         "--size",
                                         "160x120",
                                         "--samples",
                                         "1",
                                         "--no-progress",
                                         "--set",
                                         "Distance=0.1",
                                         "--settings",
                                         write(name + ".txt", settings)};
        args.insert(args.end(), more.begin(), more.end());
        runZero(args);
        return tarnix::testing::decodePng(path(name));
    };
    // The two references: a pixel of a render with sections has to equal the one of these that
    // fits its object.
    const auto plain = render("plain.png", "", {});
    const auto inverted = render("inverted.png", "Invert = on\n", {});
    // One sample a pixel: each pixel is one hit, of one object; the colour view tells which.
    const auto owner = render("owner.png",
                              "Base Color = 0, 0, 1\nTarnix Color = 0, 0, 1\n"
                              "[object bolt]\nBase Color = 1, 0, 0\nTarnix Color = 1, 0, 0\n",
                              {"--view", "color"});
    // Each row gives a settings file and which objects it should invert. The second row sets
    // Invert for all and takes it back for the bolt; the third and fourth reach the bolt through
    // its steel material.
    const struct {
        const char* name;
        const char* settings;
        bool blockInverted, boltInverted;
    } cases[] = {
        {"bolt.png", "[object bolt]\nInvert = on\n", false, true},
        {"block.png", "Invert = on\n[object bolt]\nInvert = off\n", true, false},
        {"steel.png", "[material steel]\nInvert = on\n", false, true},
        {"both.png", "[object *_block]\nInvert = on\n[material steel]\nInvert = on\n", true, true},
    };
    for (const auto& c : cases) {
        const auto image = render(c.name, c.settings, {});
        // A hard stop, since the loops below read all the images at the same coordinates.
        ASSERT_EQ(image.rgba.size(), plain.rgba.size()) << c.name;
        std::size_t bolt = 0, block = 0, differing = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const unsigned char* o = owner.at(x, y);
                if (o[3] == 0) continue;  // no hit
                // Red above blue is the bolt, by the colours given to the owner picture.
                const bool onBolt = o[0] > o[2];
                ++(onBolt ? bolt : block);
                // Chosen per pixel: for "block.png" a bolt pixel is compared with plain and a
                // block pixel with inverted.
                const auto& expected =
                    (onBolt ? c.boltInverted : c.blockInverted) ? inverted : plain;
                // Compares the four bytes of the pixel, alpha included, and counts it once however
                // many of them differ.
                differing +=
                    std::equal(image.at(x, y), image.at(x, y) + 4, expected.at(x, y)) ? 0 : 1;
            }
        }
        // Floors for the pixels compared, so that a picture showing next to nothing of one object
        // cannot pass with zero differences.
        EXPECT_GT(bolt, 50u) << c.name;
        EXPECT_GT(block, 1000u) << c.name;
        EXPECT_EQ(differing, 0u) << c.name;
    }
    // If Invert changed nothing, every case above would pass without showing anything.
    EXPECT_NE(plain.rgba, inverted.rgba);
}

// The warning must look at the Distance of each section's instance too, not just at the one set
// for the whole file.
TEST_F(CliObjectsTest, TheReachWarningsWeighEveryInstancesDistance) {
    // Returns stderr whole, so an equal text also means that no other warning was written.
    const auto warnings = [&](const std::string& text) {
        return runZero({"render", BOLTED, "-o", path("r.png"), "--size", "80x60", "--settings",
                        write("w.txt", text), "--no-progress"})
            .err;
    };
    EXPECT_EQ(warnings("Distance = 0.1\n"), "");
    // The common 0.1 draws no warning, as the line before shows, so this one comes from the bolt's
    // section: 9 / 5.154 = 1.746, printed as 174.6 %.
    EXPECT_EQ(warnings("Distance = 0.1\n[object bolt]\nDistance = 9\n"),
              "tarnix: " + BOLTED +
                  ": warning: Distance 9 is 174.6 % of the object's diagonal 5.154: every spot "
                  "is worn; try --set Distance=5%\n");
}

// Bakes both objects in one run, then each in a run of its own with the same settings file, and
// compares the files. Settings or edges passing from one object to the other would show as
// different bytes.
TEST_F(CliObjectsTest, BakeOfSectionsEqualsTheBakeOfEachObjectAlone) {
    // The bolt gets its own Distance and Invert. The block keeps the common Distance and changes
    // only its Edge Angle, so both kinds of setting, inherited and replaced, take part.
    const std::string settings = write("look.txt",
                                       "Distance = 0.1\n"
                                       "[object bolt]\n"
                                       "Distance = 0.04\n"
                                       "Invert = on\n"
                                       "[object panel_block]\n"
                                       "Edge Angle = 50\n");
    const auto bake = [&](const std::string& output, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"bake",       BOLTED,   "-o",           path(output),
                                         "--size",     "96x96",  "--outputs",    "Alpha,Color",
                                         "--settings", settings, "--no-progress"};
        args.insert(args.end(), more.begin(), more.end());
        return runZero(args).out;
    };
    // <OBJECT> in the output stands for the object's name, so this one run writes bolt.exr and
    // panel_block.exr. The "alone_" prefix keeps the next runs from overwriting them.
    bake("<OBJECT>.exr", {});
    bake("alone_<OBJECT>.exr", {"--object", "bolt"});
    bake("alone_<OBJECT>.exr", {"--object", "panel_block"});
    for (const std::string object : {"bolt", "panel_block"}) {
        const std::string both = readWholeFile(path(object + ".exr"));
        EXPECT_FALSE(both.empty()) << object;
        EXPECT_EQ(both, readWholeFile(path("alone_" + object + ".exr"))) << object;
    }
    // The sections make a difference: without them each object's set is another.
    runZero({"bake", BOLTED, "-o", path("plain_<OBJECT>.exr"), "--size", "96x96", "--outputs",
             "Alpha,Color", "--set", "Distance=0.1", "--no-progress"});
    EXPECT_NE(readWholeFile(path("bolt.exr")), readWholeFile(path("plain_bolt.exr")));
    EXPECT_NE(readWholeFile(path("panel_block.exr")), readWholeFile(path("plain_panel_block.exr")));
    // Vertex colours: a section whose settings are the defaults' changes no byte; one of
    // other settings changes its object's points.
    const auto colours = [&](const std::string& name, const std::string& text) {
        runZero({"bake", BOLTED, "-o", path(name), "--vertex-colors", "--outputs", "Alpha", "--set",
                 "Distance=0.1", "--settings", write(name + ".txt", text), "--no-progress"});
        return readWholeFile(path(name));
    };
    const std::string plain = colours("plain.ply", "");
    // Invert is off by default, so this section builds settings equal to the common ones and must
    // leave the file as it was.
    EXPECT_EQ(colours("same.ply", "[object bolt]\nInvert = off\n"), plain);
    EXPECT_NE(colours("bolt.ply", "[object bolt]\nInvert = on\n"), plain);
}

// Sections by material inside one object: bakes and point commands must follow the material of
// each polygon, while edges and info, which need one answer per object, refuse an object of mixed
// settings.
TEST_F(CliObjectsTest, MaterialSectionsGiveTheSpotsOfTheirPolygonsTheirSettings) {
    // The example as one object of two materials: the block's cast iron and the bolt's steel.
    std::string text;
    for (const std::string& line : textLines(readWholeFile(BOLTED))) {
        // Drops only the "o " lines, so points, polygons and materials stay as they are and just
        // the split into objects goes.
        if (line.rfind("o ", 0) != 0) text += line + "\n";
    }
    const std::string one = write("one.obj", text);
    // The single "points:" line shows that the file now reads as one object with the points of
    // both.
    EXPECT_EQ(linesStarting(runOk({"info", one}).out, "points: 5269").size(), 1u);
    const auto bake = [&](const std::string& output, const std::vector<std::string>& more) {
        std::vector<std::string> args = {
            "bake",      one,           "-o",    path(output),   "--size",       "96x96",
            "--outputs", "Alpha,Color", "--set", "Distance=0.1", "--no-progress"};
        args.insert(args.end(), more.begin(), more.end());
        runZero(args);
    };
    // Two references, plain and inverted throughout, and then the run under test, whose section
    // names steel alone.
    bake("plain_<MATERIAL>.exr", {});
    bake("inverted_<MATERIAL>.exr", {"--settings", write("all.txt", "Invert = on\n")});
    bake("sections_<MATERIAL>.exr",
         {"--settings", write("steel.txt", "[material steel]\nInvert = on\n")});
    // Steel must look as if everything were inverted and cast iron as if nothing were, although
    // both belong to one object.
    EXPECT_EQ(readWholeFile(path("sections_steel.exr")), readWholeFile(path("inverted_steel.exr")));
    EXPECT_EQ(readWholeFile(path("sections_cast_iron.exr")),
              readWholeFile(path("plain_cast_iron.exr")));
    // Makes sure that Invert changes the steel texture at all; otherwise the two checks above
    // would mean little.
    EXPECT_NE(readWholeFile(path("plain_steel.exr")), readWholeFile(path("inverted_steel.exr")));
    // eval and distance: a point is a spot of its nearest polygon, in that one's instance.
    // Three corners of the block's, then three of the bolt's.
    std::string corners;
    std::size_t blockCorners = 0, boltCorners = 0;
    bool inBolt = false;
    for (const std::string& line : textLines(readWholeFile(BOLTED))) {
        // Stays true once the line "o bolt" has been met, so this relies on the bolt being the
        // last object in the example.
        inBolt = inBolt || line == "o bolt";
        // Bound anew on each line to the counter of the object being read, so each object gives up
        // to three points.
        std::size_t& taken = inBolt ? boltCorners : blockCorners;
        // The space in "v " keeps out "vn" and "vt" lines. substr(2) leaves the coordinates, and
        // the comma ties the count to the same condition as the text.
        if (line.rfind("v ", 0) == 0 && taken < 3) corners += line.substr(2) + "\n", ++taken;
    }
    const std::string points = write("points.txt", corners);
    const auto rows = [&](const std::string& command, const std::vector<std::string>& more) {
        std::vector<std::string> args = {command, one, "--points", points, "--set", "Distance=0.1"};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> lines = textLines(runOk(args).out);
        // Only eval writes a header; without it both commands give one line per point and can
        // share the loop below.
        if (command == "eval") lines.erase(lines.begin());  // the header
        return lines;
    };
    const std::string outerOff = write("outer.txt", "[material steel]\nOuter Edges = off\n");
    // Each command gets a setting it reacts to, once in the steel section and once for everything.
    // steel.txt was written for the bake above.
    const struct {
        const char* command;
        std::vector<std::string> sections, everywhere;
    } cases[] = {
        {"eval", {"--settings", path("steel.txt")}, {"--set", "Invert=on"}},
        {"distance", {"--settings", outerOff}, {"--set", "Outer Edges=off"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> plain = rows(c.command, {});
        const std::vector<std::string> steel = rows(c.command, c.everywhere);
        const std::vector<std::string> both = rows(c.command, c.sections);
        // Three hard stops: the loop reads index 0 to 5 of each list, for three corners of the
        // block and three of the bolt.
        ASSERT_EQ(both.size(), 6u) << c.command;
        ASSERT_EQ(plain.size(), 6u) << c.command;
        ASSERT_EQ(steel.size(), 6u) << c.command;
        for (std::size_t i = 0; i < 6; ++i) {
            // Points 0 to 2 lie on cast iron and must keep the plain rows; points 3 to 5 lie on
            // steel and must have the rows of the setting given everywhere.
            EXPECT_EQ(both[i], (i < 3 ? plain : steel)[i]) << c.command << " point " << i;
        }
        // The steel points must differ between the two references, or the choice made in the loop
        // would not be tested.
        EXPECT_NE(std::vector<std::string>(plain.begin() + 3, plain.end()),
                  std::vector<std::string>(steel.begin() + 3, steel.end()))
            << c.command;
    }
    // edges and info take one node per object, and say so.
    const CliResult edgesOfOne = run({"edges", one, "--settings", path("steel.txt")});
    EXPECT_EQ(edgesOfOne.status, 2);
    EXPECT_EQ(edgesOfOne.err,
              "tarnix: edges takes one node for object one, whose materials (cast_iron, steel) "
              "take different settings of their [material] sections\n");
    // The bolt alone is all steel: its material's section applies to eval, edges and info.
    const std::string steel = path("steel.txt");
    // With only the bolt picked there is one material, so its section must equal the same setting
    // given with --set, for the block's corners in the list as well.
    EXPECT_EQ(
        runOk({"eval", BOLTED, "--object", "bolt", "--points", points, "--settings", steel}).out,
        runOk({"eval", BOLTED, "--object", "bolt", "--points", points, "--set", "Invert=on"}).out);
    const std::string edges = write("steel_edges.txt", "[material steel]\nOuter Edges = off\n");
    EXPECT_TRUE(rowsOf(runOk({"edges", BOLTED, "--settings", edges}).out, "bolt").empty());
    EXPECT_EQ(linesStarting(runOk({"info", BOLTED, "--settings", edges}).out,
                            "object bolt: points 48, polygons 26, selected edges 0 ")
                  .size(),
              1u);
}

// Saves the settings in effect, bakes again from the saved file and saves once more: the pictures
// and the two saved files must be identical.
TEST_F(CliObjectsTest, SavedSettingsKeepTheSectionsAndGiveTheSameNodes) {
    const std::string settings = write("look.txt",
                                       "Distance = 0.1\n"
                                       "[object bolt]\n"
                                       "Distance = 0.04\n"
                                       "Opacity = 50%\n"
                                       "[material cast_iron]\n"
                                       "Invert = on\n");
    // The Opacity given with --set is part of both runs, so it takes the place of the section's
    // 50% in the first and meets a file without it in the second.
    const auto bake = [&](const std::string& output, const std::string& from,
                          const std::string& saved) {
        std::vector<std::string> args = {
            "bake",  BOLTED,       "-o", path(output), "--size",      "64x64",        "--outputs",
            "Alpha", "--settings", from, "--set",      "Opacity=80%", "--no-progress"};
        if (!saved.empty()) args.insert(args.end(), {"--save-settings", saved});
        runZero(args);
        return readWholeFile(path(output));
    };
    const std::string first = bake("first.exr", settings, path("saved.txt"));
    const std::string saved = readWholeFile(path("saved.txt"));
    // The command line's Opacity replaces the section's, so the section no longer has it.
    EXPECT_NE(saved.find("\n[object bolt]\nDistance = 0.04\n\n[material cast_iron]\nInvert = on\n"),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("Opacity = 50%"), std::string::npos) << saved;
    // The value from the command line is saved exactly once, as a line of its own.
    EXPECT_EQ(linesStarting(saved, "Opacity = 80%").size(), 1u) << saved;
    EXPECT_EQ(bake("second.exr", path("saved.txt"), path("again.txt")), first);
    // Saving what was loaded must change nothing; a setting lost or written differently on reading
    // back would show here.
    EXPECT_EQ(readWholeFile(path("again.txt")), saved);
}

// Checks the view through the pixels its lines leave alone, which have to match a shaded render of
// the same size and settings.
TEST_F(CliObjectsTest, TheEdgesViewOfSeveralObjectsIsTheShadedViewWithTheirEdges) {
    const auto render = [&](const std::string& name, const std::string& view) {
        runZero({"render", BOLTED, "-o", path(name), "--size", "200x150", "--view", view, "--set",
                 "Distance=0.1", "--no-progress"});
        return tarnix::testing::decodePng(path(name));
    };
    const auto shaded = render("shaded.png", "shaded");
    const auto edges = render("edges.png", "edges");
    ASSERT_EQ(shaded.rgba.size(), edges.rgba.size());
    // The lines are saturated colours over the grey shading: every grey pixel of the edges
    // view is the shaded view's, but for a few that a line's edge just touches. (Each
    // selection's node once left its own host current, so the render's spots were looked
    // up among its objects.)
    std::size_t grey = 0, other = 0;
    for (int y = 0; y < shaded.height; ++y) {
        for (int x = 0; x < shaded.width; ++x) {
            const unsigned char* p = edges.at(x, y);
            // Skips the background and the coloured pixels. A pixel of 120, 121, 119 has a spread
            // of 2 and counts as grey; one of 200, 40, 40 has 160 and is taken for a line.
            if (shaded.at(x, y)[3] == 0 ||
                std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 2) {
                continue;
            }
            ++grey;
            other += std::equal(shaded.at(x, y), shaded.at(x, y) + 4, p) ? 0 : 1;
        }
    }
    // The picture has 200 x 150 = 30000 pixels, so more than a tenth must be grey for the next
    // check to mean something.
    EXPECT_GT(grey, 3000u);
    // Less than 2 % may differ; with 3001 grey pixels the limit is 3001 / 50 = 60, so at most 59.
    EXPECT_LT(other, grey / 50) << other << " of " << grey;
}

// Turning Contact Edges on adds the same 137 edges to each of the two objects and leaves their own
// edges as they were.
TEST_F(CliObjectsTest, EdgesAndInfoListTheContactEdgesWhereObjectsMeet) {
    const std::vector<std::string> contact = {"--set", "Contact Edges=on"};
    const auto edges = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"edges", BOLTED};
        args.insert(args.end(), more.begin(), more.end());
        return runOk(args).out;
    };
    const std::string plain = edges({});
    const std::string met = edges(contact);
    for (const std::string object : {"panel_block", "bolt"}) {
        const std::vector<std::string> own = rowsOf(plain, object);
        const std::vector<std::string> all = rowsOf(met, object);
        // A hard stop, because std::equal below walks the whole of own and needs all to be at
        // least as long.
        ASSERT_EQ(all.size(), own.size() + 137) << object;
        // The mesh's own edges first, then the lines where it meets the other object.
        EXPECT_TRUE(std::equal(own.begin(), own.end(), all.begin())) << object;
    }
    // Alone, the bolt meets nothing.
    std::vector<std::string> alone = {"--object", "bolt"};
    alone.insert(alone.end(), contact.begin(), contact.end());
    // The output for one object has a header but no name column, so the expected length is the
    // bolt's plain rows plus one.
    EXPECT_EQ(textLines(edges(alone)).size(), 1 + rowsOf(plain, "bolt").size());
    std::vector<std::string> info = {"info", BOLTED};
    info.insert(info.end(), contact.begin(), contact.end());
    const std::string out = runOk(info).out;
    // The counts in brackets add up to the total: 0 + 0 + 48 + 137 = 185, with the 137 seen in the
    // CSV above.
    EXPECT_EQ(linesStarting(out,
                            "object bolt: points 48, polygons 26, selected edges 185 "
                            "(perimeter 0, inner 0, outer 48, contact 137)")
                  .size(),
              1u)
        << out;
}

// The names in the output pattern decide how the bake is split: by material, or by object and
// material together.
TEST_F(CliObjectsTest, BakeWritesATextureSetPerMaterialAndObject) {
    const auto bake = [&](const std::string& output, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"bake",   BOLTED,         "-o",           path(output),
                                         "--size", "96x96",        "--outputs",    "Alpha,Color",
                                         "--set",  "Distance=0.1", "--no-progress"};
        args.insert(args.end(), more.begin(), more.end());
        return runZero(args).out;
    };
    const std::string out = bake("set_<MATERIAL>.exr", {});
    // Each file written is reported on a line of its own; the colon after the path keeps a longer
    // path from matching.
    EXPECT_EQ(linesStarting(out, "wrote " + path("set_cast_iron.exr") + ": ").size(), 1u) << out;
    EXPECT_EQ(linesStarting(out, "wrote " + path("set_steel.exr") + ": ").size(), 1u) << out;
    // Each material here is one object's: its set is that object's texture alone, spots on
    // their own object as in the bake of that object picked.
    bake("iron.exr", {"--object", "panel_block"});
    bake("steel.exr", {"--object", "bolt"});
    // Byte equality with the bake of the picked object shows that edges of the other object had no
    // effect on this texture.
    EXPECT_EQ(readWholeFile(path("set_cast_iron.exr")), readWholeFile(path("iron.exr")));
    EXPECT_EQ(readWholeFile(path("set_steel.exr")), readWholeFile(path("steel.exr")));
    // If both sets were the same picture, a mix-up of the two materials would go unnoticed above.
    EXPECT_NE(readWholeFile(path("set_steel.exr")), readWholeFile(path("set_cast_iron.exr")));
    // Per object and material: the pairs.
    const std::string pairs = bake("<OBJECT>/<MATERIAL>.exr", {});
    EXPECT_EQ(readWholeFile(path("panel_block/cast_iron.exr")), readWholeFile(path("iron.exr")))
        << pairs;
    EXPECT_EQ(readWholeFile(path("bolt/steel.exr")), readWholeFile(path("steel.exr")));
}

}  // namespace
