// SPDX-License-Identifier: Apache-2.0
// Tests of a file's objects: their names and materials, the objects cut out of an OBJ file
// and of a real glTF scene, each welded and repaired alone, and the merged file.
#include "meshfile/mesh_objects.h"

#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "meshfile/mesh_file.h"
#include "meshfile/obj_loader.h"
#include "meshfile/test_mesh_files.h"
#include "testkit/edge_fixture.h"

namespace meshfile {
namespace {

namespace fs = std::filesystem;

const char* const ENGINE =
    "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";

class MeshObjectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarnix_mesh_objects_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) const {
        testing::writeFile((dir_ / name).string(), bytes);
        return (dir_ / name).string();
    }

    static std::vector<MeshObject> objectsOf(const std::string& file,
                                             const MeshFileOptions& options = {}) {
        std::vector<MeshObject> objects;
        std::string error;
        EXPECT_TRUE(loadMeshObjects(file, options, &objects, &error)) << error;
        return objects;
    }

  private:
    fs::path dir_;
};

/// The mesh as OBJ text, its positions written so that they read back as the same floats.
std::string objText(const Mesh& mesh) {
    std::string text;
    char line[128];
    for (const auto& p : mesh.points) {
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p[0], p[1], p[2]);
        text += line;
    }
    for (const auto& polygon : mesh.polygons) {
        text += "f";
        for (const std::uint32_t v : polygon) text += " " + std::to_string(v + 1);
        text += "\n";
    }
    return text;
}

/// Every selected edge (all three kinds on) as sorted position pairs.
std::vector<tarnix::testing::EdgePoints> allEdges(const Mesh& mesh) {
    tarnix::testing::EdgeFixture fixture;
    fixture.setSwitches(true, true, true);
    const tarnix::ObjectEdgeSet* set = fixture.build(fixture.addObject(mesh));
    EXPECT_NE(set, nullptr);
    if (set == nullptr) return {};
    std::vector<tarnix::testing::EdgePoints> edges = tarnix::testing::edgePoints(set);
    for (auto& edge : edges) {
        if (edge.second < edge.first) std::swap(edge.first, edge.second);
    }
    std::sort(edges.begin(), edges.end());
    return edges;
}

// An object cut out as it was before only the span of its points was looked at: every point
// of the file renumbered in file order.
Mesh scannedPartMesh(const Mesh& whole, const ObjectPart& part) {
    constexpr std::uint32_t UNUSED = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> renumbered(whole.points.size(), UNUSED);
    const std::size_t end = part.firstPolygon + part.polygonCount;
    for (std::size_t p = part.firstPolygon; p < end; ++p) {
        for (const std::uint32_t v : whole.polygons[p]) renumbered[v] = 0;
    }
    Mesh mesh;
    for (std::size_t v = 0; v < whole.points.size(); ++v) {
        if (renumbered[v] == UNUSED) continue;
        renumbered[v] = static_cast<std::uint32_t>(mesh.points.size());
        mesh.points.push_back(whole.points[v]);
    }
    for (std::size_t p = part.firstPolygon; p < end; ++p) {
        std::vector<std::uint32_t> polygon = whole.polygons[p].toVector();
        for (std::uint32_t& v : polygon) v = renumbered[v];
        mesh.polygons.push_back(polygon);
        if (!whole.normals.empty()) mesh.normals.push_back(whole.normals[p]);
        if (!whole.uvs.empty()) mesh.uvs.push_back(whole.uvs[p]);
    }
    mesh.materials = part.polygonMaterials;
    return mesh;
}

// Objects whose points lie apart, interleave with other objects' points, or are the whole
// file's, each with normals and texture coordinates per corner.
TEST(PartMesh, GivesWhatRenumberingEveryPointGives) {
    std::mt19937 random(11);
    Mesh whole;
    for (int v = 0; v < 2000; ++v) {
        whole.points.push_back({float(v), float(v % 7), float(v % 13)});
    }
    std::uniform_int_distribution<std::uint32_t> local(0, 49), anywhere(0, 1999);
    for (int p = 0; p < 600; ++p) {
        std::vector<std::uint32_t> polygon;
        const int object = p / 100;
        for (int k = 0; k < 3 + p % 3; ++k) {
            // objects 0 to 2 use a band of points of their own, 3 and 4 the whole file's, 5
            // every other point of a band
            const std::uint32_t v = object < 3   ? std::uint32_t(object * 300) + local(random)
                                    : object < 5 ? anywhere(random)
                                                 : 1000 + 2 * local(random);
            polygon.push_back(v);
        }
        const float f = float(p);
        whole.normals.push_back(std::vector<std::array<float, 3>>(polygon.size(), {0, 0, f}));
        whole.uvs.push_back(std::vector<std::array<float, 2>>(polygon.size(), {f, -f}));
        whole.polygons.push_back(polygon);
    }
    for (std::size_t first = 0; first < 600; first += 100) {
        for (const std::size_t count : {std::size_t(1), std::size_t(37), std::size_t(100)}) {
            ObjectPart part;
            part.firstPolygon = first;
            part.polygonCount = count;
            part.polygonMaterials.assign(count, 0);
            const Mesh ours = partMesh(whole, part);
            const Mesh scanned = scannedPartMesh(whole, part);
            EXPECT_EQ(ours.points, scanned.points) << first << " " << count;
            EXPECT_EQ(ours.polygons, scanned.polygons) << first << " " << count;
            EXPECT_EQ(ours.normals, scanned.normals) << first << " " << count;
            EXPECT_EQ(ours.uvs, scanned.uvs) << first << " " << count;
            EXPECT_EQ(ours.materials, scanned.materials) << first << " " << count;
            Mesh taken = whole;
            const Mesh took = takePart(&taken, part);
            EXPECT_EQ(took.points, scanned.points) << first << " " << count;
            EXPECT_EQ(took.polygons, scanned.polygons) << first << " " << count;
            EXPECT_EQ(took.normals, scanned.normals) << first << " " << count;
            EXPECT_EQ(took.uvs, scanned.uvs) << first << " " << count;
            // The tables are flat: the whole keeps what was taken.
            EXPECT_TRUE(taken.polygons == whole.polygons && taken.normals == whole.normals &&
                        taken.uvs == whole.uvs);
            EXPECT_EQ(taken.polygons[(first + 100) % 600], whole.polygons[(first + 100) % 600]);
        }
    }
}

TEST(ObjectParts, NamesObjectsUniquelyInFileOrder) {
    struct Case {
        const char* what;
        std::vector<NamedStart> starts;
        std::size_t polygons;
        std::vector<std::string> names;
        std::vector<std::size_t> counts;
    };
    const Case cases[] = {
        {"no start: one object named after the file", {}, 3, {"file"}, {3}},
        {"polygons before the first start", {{2, "a"}}, 3, {"file", "a"}, {2, 1}},
        {"repeated names", {{0, "a"}, {1, "a"}, {2, "a"}}, 3, {"a", "a#2", "a#3"}, {1, 1, 1}},
        {"a suffix already taken",
         {{0, "a#2"}, {1, "a"}, {2, "a"}},
         3,
         {"a#2", "a", "a#3"},
         {1, 1, 1}},
        {"empty names", {{0, ""}, {1, ""}}, 2, {"object", "object#2"}, {1, 1}},
        {"objects without polygons are left out",
         {{0, "a"}, {1, "b"}, {1, "c"}, {3, "d"}},
         3,
         {"a", "c"},
         {1, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<ObjectPart> parts = objectParts({c.starts, {}}, c.polygons, "file");
        std::vector<std::string> names;
        std::vector<std::size_t> counts;
        std::size_t next = 0;
        for (const ObjectPart& part : parts) {
            names.push_back(part.name);
            counts.push_back(part.polygonCount);
            EXPECT_EQ(part.firstPolygon, next) << c.what;
            next += part.polygonCount;
        }
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(counts, c.counts) << c.what;
    }
}

TEST(ObjectParts, GivesEachObjectTheMaterialsOfItsPolygons) {
    // Materials run across objects: the second object starts in "red".
    const FileObjects file{{{0, "one"}, {2, "two"}}, {{1, "red"}, {3, ""}, {4, "red"}}};
    const std::vector<ObjectPart> parts = objectParts(file, 5, "file");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].materials, (std::vector<std::string>{"default", "red"}));
    EXPECT_EQ(parts[0].polygonMaterials, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(parts[1].materials, (std::vector<std::string>{"red", "default"}));
    EXPECT_EQ(parts[1].polygonMaterials, (std::vector<std::uint32_t>{0, 1, 0}));
}

TEST(ObjectParts, MatchesGlobPatterns) {
    EXPECT_TRUE(matchesAny("bolt#2", {"plate", "bolt*"}));
    EXPECT_TRUE(matchesAny("nodes[80]", {"nodes\\[8?\\]"}));
    EXPECT_FALSE(matchesAny("plate", {"bolt*", "Plate"}));
    EXPECT_FALSE(matchesAny("plate", {}));
}

// Two quads sharing an edge, in two objects: apart, each is its own mesh with its own four
// points (the shared ones in both) and its own four perimeter edges; merged, the file's mesh.
TEST_F(MeshObjectsTest, ObjObjectsComeApartWithTheirPointsAndMaterials) {
    const std::string file = write("two.obj",
                                   "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                                   "o left\nusemtl wood\nf 1 2 3 4\n"
                                   "o right\nusemtl steel\nf 2 5 6 3\n");
    const std::vector<MeshObject> objects = objectsOf(file);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].name, "left");
    EXPECT_EQ(objects[1].name, "right");
    EXPECT_EQ(objects[0].materials, (std::vector<std::string>{"wood"}));
    EXPECT_EQ(objects[1].materials, (std::vector<std::string>{"steel"}));
    EXPECT_EQ(objects[1].mesh.materials, (std::vector<std::uint32_t>{0}));
    const Mesh expected({{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 2, 3, 1}});
    EXPECT_EQ(objects[1].mesh.points, expected.points);
    EXPECT_EQ(objects[1].mesh.polygons, expected.polygons);
    EXPECT_EQ(allEdges(objects[0].mesh).size(), 4u);
    EXPECT_EQ(allEdges(objects[1].mesh).size(), 4u);

    MeshFileOptions merge;
    merge.mergeObjects = true;
    const std::vector<MeshObject> merged = objectsOf(file, merge);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].name, "two");
    Mesh whole;
    std::string error;
    ASSERT_TRUE(loadMeshFile(file, {}, &whole, &error)) << error;
    EXPECT_EQ(merged[0].mesh.points, whole.points);
    EXPECT_EQ(merged[0].mesh.polygons, whole.polygons);
    EXPECT_EQ(allEdges(merged[0].mesh).size(), 6u);  // the middle edge is shared, not a border

    MeshFileOptions pick;
    pick.pickObjects = {"r*"};
    const std::vector<MeshObject> picked = objectsOf(file, pick);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].name, "right");
}

// A file of one object is loadMeshFile's mesh, point for point.
TEST_F(MeshObjectsTest, OneObjectIsTheWholeFile) {
    const std::string file = write("one.obj",
                                   "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 9 9 9\n"
                                   "o only\nf 1 2 3\n");
    const std::vector<MeshObject> objects = objectsOf(file);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "only");
    Mesh whole;
    std::string error;
    ASSERT_TRUE(loadMeshFile(file, {}, &whole, &error)) << error;
    EXPECT_EQ(objects[0].mesh.points, whole.points);  // the unused point stays
    EXPECT_EQ(objects[0].mesh.polygons, whole.polygons);
}

// Each object of a real scene has the edges of its mesh loaded alone: the object as the
// file places it, written on its own as an OBJ file and loaded with the weld and repair
// the scene's format gets.
TEST_F(MeshObjectsTest, EngineObjectsHaveTheEdgesOfTheirMeshesAlone) {
    if (!fs::exists(ENGINE)) GTEST_SKIP() << ENGINE << " is not installed";
    const std::vector<MeshObject> objects = objectsOf(ENGINE);
    ASSERT_GT(objects.size(), 20u);
    MeshFileOptions raw;
    raw.weld.mode = WeldMode::None;
    raw.repair = false;
    const std::vector<MeshObject> unwelded = objectsOf(ENGINE, raw);
    ASSERT_EQ(unwelded.size(), objects.size());
    MeshFileOptions asGlb;
    asGlb.weld.mode = WeldMode::Exact;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < objects.size(); i += 3) {
        ASSERT_EQ(unwelded[i].name, objects[i].name);
        const std::string file = write("alone.obj", objText(unwelded[i].mesh));
        Mesh alone;
        std::string error;
        ASSERT_TRUE(loadMeshFile(file, asGlb, &alone, &error)) << error;
        EXPECT_EQ(alone.points, objects[i].mesh.points) << objects[i].name;
        EXPECT_EQ(alone.polygons, objects[i].mesh.polygons) << objects[i].name;
        const auto edges = allEdges(objects[i].mesh);
        EXPECT_FALSE(edges.empty()) << objects[i].name;
        EXPECT_EQ(allEdges(alone), edges) << objects[i].name;
        ++compared;
    }
    EXPECT_GT(compared, 5u);
}

}  // namespace
}  // namespace meshfile
