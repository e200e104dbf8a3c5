// SPDX-License-Identifier: Apache-2.0
// Tests of the OBJ reader.
#include "meshfile/obj_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace meshfile {
namespace {

using namespace std::string_view_literals;

using Polygons = std::vector<std::vector<std::uint32_t>>;

// Every load here goes through EXPECT_TRUE, since a gtest ASSERT cannot sit in a function that
// returns a value. After a failed load the test therefore goes on with an empty mesh, so callers
// that index into the result check its size with ASSERT first.
Mesh loadOk(const std::string& text) {
    Mesh mesh;
    std::string error;
    EXPECT_TRUE(loadObjText(text, "t.obj", &mesh, &error)) << error;
    return mesh;
}

TEST(ObjLoader, KeepsPolygonsWholeAndInFileOrder) {
    const Mesh mesh = loadOk(
        "# a quad, a pentagon and a triangle across groups and materials\n"
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
        "o first\nf 1 2 3 4\n"
        "v 2 0 0\n"
        "g second\nusemtl red\nf 2 5 3 4 1\n"
        "usemtl blue\nf 5 3 2\n");
    // ASSERT stops the test here on a short list, because points[4] is read below.
    ASSERT_EQ(mesh.points.size(), 5u);
    // File indices count from 1 and polygon indices from 0, so `f 2 5 3 4 1` becomes {1, 4, 2, 3,
    // 0}. Its vertex 5 is declared after the first face, which shows that `v` and `f` lines may
    // alternate.
    EXPECT_EQ(mesh.polygons, (Polygons{{0, 1, 2, 3}, {1, 4, 2, 3, 0}, {4, 2, 1}}));
    EXPECT_EQ(mesh.points[4], (std::array<float, 3>{2.0f, 0.0f, 0.0f}));
}

// A face of 256 or more vertices must not come back cut short (a count kept in 8 bits
// would turn 300 into 44).
TEST(ObjLoader, KeepsFacesOfManyVerticesWhole) {
    std::string text;
    std::vector<std::uint32_t> ring;
    for (std::uint32_t i = 0; i < 300; ++i) {
        text += "v " + std::to_string(i) + " 0 0\n";
        ring.push_back(i);
    }
    text += "f";
    for (std::uint32_t i = 0; i < 300; ++i) text += " " + std::to_string(i + 1);
    // The triangle after the long face shows that reading resumes at the right place: a miscounted
    // ring would also spoil the polygon that follows it.
    text += "\nf 1 2 3\n";
    const Mesh mesh = loadOk(text);
    EXPECT_EQ(mesh.polygons, (Polygons{ring, {0, 1, 2}}));
}

TEST(ObjLoader, ReadsEveryIndexForm) {
    struct Case {
        const char* faces;
        Polygons expected;
    };
    // Negative indices count back from the last vertex read: with four vertices -1 is index 3, so
    // `-1 -2 -3` gives {3, 2, 1}. The last case adds a tab as separator and an explicit plus sign,
    // and `4 +1 -2` gives {3, 0, 2}.
    const Case cases[] = {
        {"f 1 2 3\n", {{0, 1, 2}}},          {"f 1/1 2/2 3/3\n", {{0, 1, 2}}},
        {"f 1//1 2//1 3//1\n", {{0, 1, 2}}}, {"f 1/1/1 2/2/1 3/3/1\n", {{0, 1, 2}}},
        {"f -1 -2 -3\n", {{3, 2, 1}}},       {"f\t4 +1 -2\n", {{3, 0, 2}}},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n") +
                                 "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n" + c.faces;
        EXPECT_EQ(loadOk(text).polygons, c.expected) << c.faces;
    }
}

TEST(ObjLoader, ReadsCoordinatesAsTheNearestFloats) {
    // The three lines cover CRLF endings, numbers with no digit before or after the point, and a
    // lone CR. If that CR did not end its line, the `f` line would be swallowed by the vertex
    // before it and the polygon check below would fail.
    const Mesh mesh = loadOk(
        "v 0.1 -2.5e-3 1e3\r\n"
        "v .5 -.25 +7.\r\n"
        "v 0.333333343 1 1 0.5 0.5 0.5\r"  // with a vertex colour, lone CR ending
        "f 1 2 3\r\n");
    ASSERT_EQ(mesh.points.size(), 3u);
    EXPECT_EQ(mesh.points[0], (std::array<float, 3>{0.1f, -2.5e-3f, 1e3f}));
    EXPECT_EQ(mesh.points[1], (std::array<float, 3>{0.5f, -0.25f, 7.0f}));
    // Exact comparison is meant: the text and the literal must both round to the same nearest
    // float.
    EXPECT_EQ(mesh.points[2][0], 0.333333343f);
    EXPECT_EQ(mesh.polygons, (Polygons{{0, 1, 2}}));
}

TEST(ObjLoader, AcceptsAMeshWithoutPolygons) {
    // The `l` line is passed over without adding a polygon, and empty text counts as a successful
    // load.
    const Mesh mesh = loadOk("v 0 0 0\nv 1 0 0\nl 1 2\n");
    EXPECT_EQ(mesh.points.size(), 2u);
    EXPECT_TRUE(mesh.polygons.empty());
    EXPECT_TRUE(loadOk("").points.empty());
}

TEST(ObjLoader, NamesTheFileAndLineOfEveryFault) {
    struct Case {
        // A view with its own length, because the last case holds a NUL byte that would cut a
        // plain C string short.
        std::string_view text;
        const char* expected;  // the start of the message
    };
    const std::string head = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";  // lines 1 to 3
    const Case cases[] = {
        {"f 1 2 4\n", "t.obj:4: face index 4 is outside the 3 vertices"},
        {"f 1 2 9\nv 0 0 1\n", "t.obj:4: face index 9 is outside the 4 vertices"},
        {"f 1 2 -4\n", "t.obj:4: face index -4 is before the first"},
        {"f 1 2 0\n", "t.obj:4: malformed face vertex '0'"},
        {"f 1 2 3x\n", "t.obj:4: malformed face vertex '3x'"},
        {"f 1 2 3/\n", "t.obj:4: malformed face vertex '3/'"},
        {"f 1 2 3//\n", "t.obj:4: malformed face vertex '3//'"},
        {"f 1 2 3 # note\n", "t.obj:4: malformed face vertex '#'"},
        {"f 1 2\n", "t.obj:4: a face needs at least 3 vertices, this one has 2"},
        {"f 1 2 99999999999\n", "t.obj:4: malformed face vertex '99999999999'"},
        {"\nv 1 2 abc\n", "t.obj:5: malformed vertex: 'abc' is not a number"},
        {"v 1 2\n", "t.obj:4: malformed vertex: 2 numbers where 3 to 7 belong"},
        {"v 1.5.2 0 0\n", "t.obj:4: malformed vertex: '1.5.2' is not a number"},
        {"v 1e 0 0\n", "t.obj:4: malformed vertex: '1e' is not a number"},
        {"v nan 0 0\n", "t.obj:4: malformed vertex: 'nan' is not a number"},
        {"v 1e39 0 0\n", "t.obj:4: vertex coordinate '1e39' is out of range"},
        {"vn 0 0\n", "t.obj:4: malformed normal: 2 numbers where 3 belong"},
        {"fo 1 2 3\n", "t.obj:4: unknown statement 'fo'"},
        {"v 0 0\0 1\n"sv, "t.obj:4: NUL byte in the text"},
    };
    for (const Case& c : cases) {
        const std::string text = head + std::string(c.text);
        Mesh mesh;
        // A marker point: a size of 1 after the failure shows that the mesh was neither cleared
        // nor added to.
        mesh.points.push_back({9.0f, 9.0f, 9.0f});
        std::string error;
        EXPECT_FALSE(loadObjText(text, "t.obj", &mesh, &error)) << c.text;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(mesh.points.size(), 1u) << "the mesh is left as it was";
    }
}

TEST(ObjLoader, ReportsFilesThatCannotBeRead) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("obj_loader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Mesh mesh;
    std::string error;
    const std::string missing = (dir / "missing.obj").string();
    EXPECT_FALSE(loadObjFile(missing, &mesh, &error));
    EXPECT_EQ(error, missing + ": cannot open: No such file or directory");
    // A directory fails at the read rather than at the open, so its message differs. Only the
    // start is compared, leaving the system's reason free.
    EXPECT_FALSE(loadObjFile(dir.string(), &mesh, &error));
    EXPECT_EQ(error.rfind(dir.string() + ": cannot read:", 0), 0u) << error;

    const std::string good = (dir / "tri.obj").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded. The material library it names does not exist, and the load must
    // succeed regardless.
    std::ofstream(good) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nmtllib absent.mtl\nf 1 2 3\n";
    EXPECT_TRUE(loadObjFile(good, &mesh, &error)) << error;
    EXPECT_EQ(mesh.polygons, (Polygons{{0, 1, 2}}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace meshfile

namespace meshfile {
namespace {

using Normals = std::vector<std::vector<std::array<float, 3>>>;
using Uvs = std::vector<std::vector<std::array<float, 2>>>;

// Normals and texture coordinates follow each face's corners, including relative
// references; a file that leaves any corner without one has none of that kind.
TEST(ObjLoader, KeepsNormalsAndTextureCoordinatesPerCorner) {
    const std::string points = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    // The fourth `vt` gives u alone, and its v is expected to be 0.
    const std::string attributes = "vt 0 0\nvt 1 0\nvt 1 1\nvt 0.5\nvn 0 0 1\nvn 0 1 0\n";
    struct Case {
        const char* name;
        std::string faces;
        Normals normals;
        Uvs uvs;
    };
    // In `3/-1/-1` the references mean the last of four texture coordinates, {0.5, 0}, and the
    // last of two normals, {0, 1, 0}. A corner lacking a normal drops the normals of the whole
    // file but keeps its texture coordinates. A normal reference past the end does the same
    // without failing the load, unlike a vertex index out of range.
    const Case cases[] = {
        {"both, every corner",
         "f 1/1/2 2/2/1 3/3/1 4/4/2\nf 3/-1/-1 2/-2/-2 1/1/1\n",
         {{{0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 0, 1}}},
         {{{0, 0}, {1, 0}, {1, 1}, {0.5f, 0}}, {{0.5f, 0}, {1, 1}, {0, 0}}}},
        {"normals only", "f 1//1 2//2 3//1\n", {{{0, 0, 1}, {0, 1, 0}, {0, 0, 1}}}, {}},
        {"texture coordinates only", "f 1/4 2/3 3/2\n", {}, {{{0.5f, 0}, {1, 1}, {1, 0}}}},
        {"a corner without", "f 1/1/1 2/2/1 3/3\n", {}, {{{0, 0}, {1, 0}, {1, 1}}}},
        {"a reference past the normals", "f 1//1 2//2 3//3\n", {}, {}},
        {"neither", "f 1 2 3 4\n", {}, {}},
    };
    for (const Case& c : cases) {
        const Mesh mesh = loadOk(points + attributes + c.faces);
        EXPECT_EQ(mesh.normals, c.normals) << c.name;
        EXPECT_EQ(mesh.uvs, c.uvs) << c.name;
        // The load that gives the text back as it goes makes the same mesh and objects.
        std::string text = "o first\nusemtl a\n" + points + attributes + "o second\n" + c.faces;
        Mesh viewed, owned;
        FileObjects viewedObjects, ownedObjects;
        std::string error;
        // This load must come first, since the next one empties the text.
        ASSERT_TRUE(loadObjText(text, "t.obj", &viewed, &error, &viewedObjects)) << error;
        ASSERT_TRUE(loadObjTextOnce(&text, "t.obj", &owned, &error, &ownedObjects)) << error;
        EXPECT_TRUE(text.empty()) << c.name;
        EXPECT_EQ(owned.points, viewed.points) << c.name;
        EXPECT_EQ(owned.polygons, viewed.polygons) << c.name;
        EXPECT_EQ(owned.normals, c.normals) << c.name;
        EXPECT_EQ(owned.uvs, c.uvs) << c.name;
        // ASSERT guards the objects[1] read that follows.
        ASSERT_EQ(ownedObjects.objects.size(), 2u) << c.name;
        EXPECT_EQ(ownedObjects.objects[1].name, "second") << c.name;
        EXPECT_EQ(ownedObjects.materials.size(), viewedObjects.materials.size()) << c.name;
    }
    // A fault in a line leaves the text as it was.
    std::string bad = points + "f 1 2 x\n";
    // The call is given `bad` itself, so a copy is needed to compare against.
    const std::string kept = bad;
    Mesh mesh;
    std::string error;
    EXPECT_FALSE(loadObjTextOnce(&bad, "t.obj", &mesh, &error));
    EXPECT_EQ(bad, kept);
}

}  // namespace
}  // namespace meshfile
