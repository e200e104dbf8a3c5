// SPDX-License-Identifier: Apache-2.0
// Tests of the mesh-file load: the weld (by normals too, for hard edges), every format
// selecting the edges of the same OBJ, per-corner normals and texture coordinates, node
// transforms (mirroring ones too), the repair and the facing of closed parts as a load
// applies them, real exporters' files, detection and the messages of the faults refused.
#include "meshfile/mesh_file.h"

#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "meshfile/mesh_builders.h"
#include "meshfile/mesh_report.h"
#include "meshfile/test_mesh_files.h"
#include "testkit/edge_fixture.h"

namespace meshfile {
namespace {

namespace fs = std::filesystem;
using testing::FileMesh;
using Point = std::array<float, 3>;

// Gives each test a scratch directory named after the process, so test processes running side by
// side do not share files. Tests within one process run in turn and reuse the name, which is why
// TearDown removes the whole directory.
class MeshFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarnix_mesh_file_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Returns the full path so that a call can be nested straight inside load or a table of cases.
    // Writing the same name again replaces the earlier file.
    std::string write(const std::string& name, const std::string& bytes) const {
        testing::writeFile(path(name), bytes);
        return path(name);
    }

    // Uses EXPECT, not ASSERT, because ASSERT needs a function that returns void. After a failed
    // load the test goes on with an empty mesh, and the loader's message appears in the report.
    static Mesh load(const std::string& file, MeshFileOptions options = {},
                     MeshFileInfo* info = nullptr) {
        Mesh mesh;
        std::string error;
        EXPECT_TRUE(loadMeshFile(file, options, &mesh, &error, info)) << error;
        return mesh;
    }

    static std::string failure(const std::string& file, MeshFileOptions options = {}) {
        Mesh mesh;
        // A marker point put in before the load: it must still be there afterwards, which proves
        // that a failed load leaves the caller's mesh as it was.
        mesh.points = {{7, 7, 7}};
        std::string error;
        EXPECT_FALSE(loadMeshFile(file, options, &mesh, &error)) << file;
        EXPECT_EQ(mesh.points, (std::vector<Point>{{7, 7, 7}})) << "a failed load changed the mesh";
        return error;
    }

  private:
    fs::path dir_;
};

// The selected edges as sorted position pairs, whatever the points' numbering.
std::vector<tarnix::testing::EdgePoints> selectedEdges(
    const Mesh& mesh, bool perimeter, bool inner, bool outer,
    double angle = tarnix::testing::DEFAULT_EDGE_ANGLE) {
    // Each call builds its own fixture, so switches and objects from one selection cannot leak
    // into the next. The three flags choose which kinds of edge are returned.
    tarnix::testing::EdgeFixture fixture;
    fixture.setSwitches(perimeter, inner, outer, angle);
    const tarnix::ObjectEdgeSet* set = fixture.build(fixture.addObject(mesh));
    EXPECT_NE(set, nullptr);
    // The expectation above does not stop the function, so the null set has to be turned away here
    // before edgePoints reads it.
    if (set == nullptr) return {};
    std::vector<tarnix::testing::EdgePoints> edges = tarnix::testing::edgePoints(set);
    // An edge may come out in either direction and in any order. Putting the smaller end first and
    // then sorting the list lets two meshes with different numbering be compared with a plain ==.
    for (auto& edge : edges) {
        if (edge.second < edge.first) std::swap(edge.first, edge.second);
    }
    std::sort(edges.begin(), edges.end());
    return edges;
}

// Welding

TEST_F(MeshFileTest, SplitCubeWeldsToEightPointsAndSelectsTwelveOuterEdges) {
    // Six faces of four corners make 24 stored points. Three faces meet at each of the 8 cube
    // corners, so the weld merges 24 - 8 = 16. The diagonals that cut each square into two
    // triangles are flat, which leaves the cube's 12 edges as outer ones.
    const std::string file =
        write("cube.glb", testing::glbBytes(testing::splitCorners(cubeMesh())));
    MeshFileInfo info;
    const Mesh welded = load(file, {}, &info);
    EXPECT_EQ(info.format, MeshFormat::Glb);
    EXPECT_EQ(info.weld.filePoints, 24u);
    EXPECT_EQ(welded.points.size(), 8u);
    EXPECT_EQ(info.weld.merged(), 16u);
    EXPECT_EQ(welded.polygons.size(), 12u);  // glTF stores triangles
    EXPECT_EQ(selectedEdges(welded, false, false, true).size(), 12u);
    EXPECT_EQ(selectedEdges(welded, true, false, false).size(), 0u);

    // Without the weld no face shares a point with another, so there is no edge between two faces
    // to be outer. Each face instead has its own border of 4 edges, and 6 x 4 = 24 are perimeter
    // edges.
    MeshFileOptions unwelded;
    unwelded.weld.mode = WeldMode::None;
    const Mesh split = load(file, unwelded, &info);
    EXPECT_EQ(split.points.size(), 24u);
    EXPECT_EQ(info.weld.merged(), 0u);
    EXPECT_EQ(selectedEdges(split, false, false, true).size(), 0u);
    EXPECT_EQ(selectedEdges(split, true, false, false).size(), 24u);  // six islands
}

// Tries weldPoints directly on small point lists, one rule to a case, with no file involved.
TEST(MeshWeld, MergesByTheRuleOfEachMode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Point> points;
        WeldMode mode;
        double eps;
        std::vector<std::uint32_t> map;  // where each point goes
    };
    // In "only kept points attract", the point at 0.75 joins the one at 0 and is gone; the point
    // at 1.5 is measured against 0 alone, is farther than 1.0 and stays. In "at eps merges", 0.5
    // away is still merged, while (0, 0.5, 0.5) is about 0.707 away and is not. In
    // "first-appearing kept point wins", the point at 1 is equally far from both others and goes
    // to number 0.
    const Case cases[] = {
        {"exact: equal bits, first appearance numbers",
         {{1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}},
         WeldMode::Exact,
         0,
         {0, 1, 0, 1}},
        {"exact: -0 is +0", {{0, -0.0f, 0}, {-0.0f, 0, -0.0f}}, WeldMode::Exact, 0, {0, 0}},
        {"exact: the next float is another point",
         {{1, 0, 0}, {1.0000001f, 0, 0}},
         WeldMode::Exact,
         0,
         {0, 1}},
        {"exact: NaN equals nothing",
         {{nan, 0, 0}, {nan, 0, 0}, {0, 0, 0}},
         WeldMode::Exact,
         0,
         {0, 1, 2}},
        {"within: at eps merges, beyond does not",
         {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0.5f}},
         WeldMode::Within,
         0.5,
         {0, 0, 1}},
        {"within: only kept points attract",
         {{0, 0, 0}, {0.75f, 0, 0}, {1.5f, 0, 0}},
         WeldMode::Within,
         1.0,
         {0, 0, 1}},
        {"within: the first-appearing kept point wins",
         {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}},
         WeldMode::Within,
         1.0,
         {0, 1, 0}},
        {"within: across cell borders",
         {{-0.01f, 0, 0}, {0.01f, 0, 0}},
         WeldMode::Within,
         0.1,
         {0, 0}},
        {"within: NaN equals nothing", {{nan, 0, 0}, {nan, 0, 0}}, WeldMode::Within, 1.0, {0, 1}},
        {"none keeps every point", {{0, 0, 0}, {0, 0, 0}}, WeldMode::None, 0, {0, 1}},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        mesh.points = c.points;
        // One polygon lists every point in order, 0 to n - 1. The weld rewrites polygon indices to
        // the surviving points, so afterwards this polygon is itself the map that the case
        // expects.
        std::vector<std::uint32_t> all(c.points.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        mesh.polygons = std::vector<std::vector<std::uint32_t>>{all};
        const WeldStats stats = weldPoints(&mesh, c.mode, c.eps);
        EXPECT_EQ(mesh.polygons[0], c.map) << c.name;
        // Survivors are numbered without gaps in order of first appearance, so the largest number
        // in the map plus one is how many were kept.
        const std::size_t kept = *std::max_element(c.map.begin(), c.map.end()) + 1;
        EXPECT_EQ(stats.points, kept) << c.name;
        EXPECT_EQ(stats.merged(), c.points.size() - kept) << c.name;
        ASSERT_EQ(mesh.points.size(), kept) << c.name;
        for (std::size_t i = c.points.size(); i-- > 0;) {
            // Each kept point has the position of its first appearance.
            const Point& p = mesh.points[c.map[i]];
            // True when no earlier point maps to the same survivor. Later ones are passed over
            // because under Within they may lie a little away from the point they joined. NaN is
            // left out below since it does not compare equal even to itself.
            const bool first = std::find(c.map.begin(), c.map.end(), c.map[i]) - c.map.begin() ==
                               static_cast<std::ptrdiff_t>(i);
            if (first && !std::isnan(p[0])) {
                EXPECT_EQ(p, c.points[i]) << c.name;
            }
        }
    }
}

TEST(MeshWeld, HardEdgesWeldOnlyCornersOfEqualNormals) {
    // Two triangles over the square (0,0)-(1,1) sharing its diagonal, each with one normal at
    // all its corners: stored apart (six points) or sharing the diagonal's points (four).
    const std::vector<Point> apart = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                      {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Point> shared = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<Point> nearly = apart;
    // Moves the second triangle's copy of (1, 0, 0) by 1e-4, too far for an exact weld and well
    // inside the 1e-3 used by the Within cases.
    nearly[3][0] += 1e-4f;
    using Polygons = std::vector<std::vector<std::uint32_t>>;
    // `sharedPolygons` is also what welding `apartPolygons` gives: point 3 joins 1, point 5 joins
    // 2, and point 4, the only new position, takes the next free number, 3. So {3, 4, 5} becomes
    // {1, 3, 2}.
    const Polygons apartPolygons = {{0, 1, 2}, {3, 4, 5}}, sharedPolygons = {{0, 1, 2}, {1, 3, 2}};
    // The inputs are held by reference, so the vectors above must outlive the table.
    struct Case {
        const char* name;
        const std::vector<Point>& input;
        const Polygons& polygons;
        Point secondNormal;  // the first triangle's is (0, 0, 1)
        WeldMode mode;
        double eps;
        bool hardEdges;
        Polygons welded;
        std::size_t points, split;  // after the weld, and added by splitting
    };
    // In the split cases, points 1 and 2 are used by both triangles with different normals. The
    // first triangle keeps them, and the second gets copies appended as 4 and 5, while point 3,
    // used by the second alone, stays: {1, 3, 2} becomes {4, 3, 5}, with 4 + 2 = 6 points. An
    // exact weld after the split does not join the copies again, as their normals still differ.
    const Case cases[] = {
        {"exact, equal normals",
         apart,
         apartPolygons,
         {0, 0, 1},
         WeldMode::Exact,
         0,
         true,
         sharedPolygons,
         4,
         0},
        {"exact, -0 is +0",
         apart,
         apartPolygons,
         {-0.0f, 0, 1},
         WeldMode::Exact,
         0,
         true,
         sharedPolygons,
         4,
         0},
        {"exact, a fold's normals",
         apart,
         apartPolygons,
         {0, 0.6f, 0.8f},
         WeldMode::Exact,
         0,
         true,
         apartPolygons,
         6,
         0},
        {"exact, without hard edges",
         apart,
         apartPolygons,
         {0, 0.6f, 0.8f},
         WeldMode::Exact,
         0,
         false,
         sharedPolygons,
         4,
         0},
        {"within, equal normals",
         nearly,
         apartPolygons,
         {0, 0, 1},
         WeldMode::Within,
         1e-3,
         true,
         sharedPolygons,
         4,
         0},
        {"within, a fold's normals",
         nearly,
         apartPolygons,
         {0, 0.6f, 0.8f},
         WeldMode::Within,
         1e-3,
         true,
         apartPolygons,
         6,
         0},
        {"none, a shared point split by normal",
         shared,
         sharedPolygons,
         {0, 0.6f, 0.8f},
         WeldMode::None,
         0,
         true,
         {{0, 1, 2}, {4, 3, 5}},
         6,
         2},
        {"none, equal normals",
         shared,
         sharedPolygons,
         {0, 0, 1},
         WeldMode::None,
         0,
         true,
         sharedPolygons,
         4,
         0},
        {"exact after the split",
         shared,
         sharedPolygons,
         {0, 0.6f, 0.8f},
         WeldMode::Exact,
         0,
         true,
         {{0, 1, 2}, {4, 3, 5}},
         6,
         2},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        mesh.points = c.input;
        mesh.polygons = c.polygons;
        mesh.normals = {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
                        {c.secondNormal, c.secondNormal, c.secondNormal}};
        const WeldStats stats = weldPoints(&mesh, c.mode, c.eps, c.hardEdges);
        EXPECT_EQ(mesh.polygons, c.welded) << c.name;
        EXPECT_EQ(mesh.points.size(), c.points) << c.name;
        EXPECT_EQ(stats.points, c.points) << c.name;
        EXPECT_EQ(stats.splitPoints, c.split) << c.name;
        EXPECT_EQ(stats.byNormals, c.hardEdges) << c.name;
        EXPECT_EQ(stats.filePoints, c.input.size()) << c.name;
        // Splitting adds points before welding removes some, so the merged count starts from both.
        // Two separate triangles with equal normals give 6 + 0 - 4 = 2; a split shared pair gives
        // 4 + 2 - 6 = 0, although its point count changed.
        EXPECT_EQ(stats.merged(), c.input.size() + c.split - c.points) << c.name;
        // Every corner keeps its position (within a distance, that of the point it joins).
        for (std::size_t p = 0; c.mode != WeldMode::Within && p < mesh.polygons.size(); ++p) {
            // Compares positions through the indices on both sides, as the point numbers may
            // change. Under Within a corner may move to the point it joins, so that mode is left
            // out by the loop's condition.
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(mesh.points[mesh.polygons[p][k]], c.input[c.polygons[p][k]]) << c.name;
            }
        }
    }
    // A mesh without normals welds by position alone and says so.
    Mesh bare;
    // Asking for hard edges without giving normals must not fail: the weld falls back to
    // positions, and `byNormals` reports false so that a caller can tell.
    bare.points = apart;
    bare.polygons = apartPolygons;
    const WeldStats stats = weldPoints(&bare, WeldMode::Exact, 0, true);
    EXPECT_FALSE(stats.byNormals);
    EXPECT_EQ(bare.polygons, sharedPolygons);
}

TEST_F(MeshFileTest, WeldOptionsReachEveryImportedFormatButLeaveObjAlone) {
    // Two triangles sharing an edge, the second one's copy of it 1e-4 away.
    Mesh mesh;
    // Points 2 and 4 are equal bit for bit, while 1 and 3 differ by 1e-4. An exact weld therefore
    // leaves 5 of the 6 points, a distance of 1e-3 leaves 4, and a distance of 1e-5 leaves 5
    // again.
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.0001f, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    mesh.polygons = {{0, 1, 2}, {3, 5, 4}};
    const std::string ply = write("two.ply", testing::plyText(testing::indexed(mesh), false));
    const std::string obj = write("two.obj", testing::objText(testing::indexed(mesh)));
    struct Case {
        const char* name;
        const std::string& file;
        WeldOptions weld;
        std::size_t points;
    };
    // The two default cases show the Auto rule: the same mesh keeps 6 points from OBJ but 5 from
    // PLY. The last two show that a mode asked for by name does reach OBJ.
    const Case cases[] = {
        {"PLY, default", ply, {WeldMode::Auto, 0}, 5},
        {"PLY, exact", ply, {WeldMode::Exact, 0}, 5},
        {"PLY, within 1e-3", ply, {WeldMode::Within, 1e-3}, 4},
        {"PLY, within 1e-5", ply, {WeldMode::Within, 1e-5}, 5},
        {"PLY, none", ply, {WeldMode::None, 0}, 6},
        {"OBJ, default", obj, {WeldMode::Auto, 0}, 6},
        {"OBJ, exact when asked", obj, {WeldMode::Exact, 0}, 5},
        {"OBJ, within when asked", obj, {WeldMode::Within, 1e-3}, 4},
    };
    for (const Case& c : cases) {
        MeshFileOptions options;
        options.weld = c.weld;
        MeshFileInfo info;
        EXPECT_EQ(load(c.file, options, &info).points.size(), c.points) << c.name;
        EXPECT_EQ(info.weld.merged(), 6 - c.points) << c.name;
    }
}

// Formats

struct FormatCase {
    const char* name;
    const char* file;
    MeshFormat format;
    std::function<std::string(const Mesh&)> bytes;
    bool zUp = false;  // assimp turns the file's z up to y up: (x, y, z) becomes (x, z, -y)
};

const std::vector<FormatCase>& formatCases() {
    using namespace testing;
    // Some builders write shared points and others split every corner. The split ones give the
    // expected edges only if the default weld joins the corners again, so the table tests the weld
    // together with each reader.
    static const std::vector<FormatCase> cases = {
        {"PLY ascii", "m.ply", MeshFormat::Ply,
         [](const Mesh& m) { return plyText(indexed(m), false); }},
        {"PLY binary, split", "m.ply", MeshFormat::Ply,
         [](const Mesh& m) { return plyText(splitCorners(m), true); }},
        {"STL ascii", "m.stl", MeshFormat::Stl,
         [](const Mesh& m) { return stlText(splitCorners(m), false); }},
        {"STL binary", "m.stl", MeshFormat::Stl,
         [](const Mesh& m) { return stlText(splitCorners(m), true); }},
        {"OFF", "m.off", MeshFormat::Off, [](const Mesh& m) { return offText(indexed(m)); }},
        {"GLB", "m.glb", MeshFormat::Glb, [](const Mesh& m) { return glbBytes(splitCorners(m)); }},
        {"FBX ascii", "m.fbx", MeshFormat::Fbx, [](const Mesh& m) { return fbxText(indexed(m)); }},
        {"DAE", "m.dae", MeshFormat::Collada, [](const Mesh& m) { return daeText(indexed(m)); }},
        {"3DS, split", "m.3ds", MeshFormat::ThreeDs,
         [](const Mesh& m) { return threeDsBytes(splitCorners(m)); }, true},
    };
    return cases;
}

// The L prism (closed, with a concave edge) with each hexagon cap starting at its corner
// over (0, 0), from which a fan of triangles stays inside the L.
Mesh fanSafeLShape() {
    // Formats that store triangles cut a polygon into a fan from its first corner. On a concave
    // hexagon a fan from the wrong corner runs outside the outline and changes the shape, so the
    // start is chosen before any file is written.
    Mesh mesh = lShapeMesh();
    // The span is a copy, but it views the mesh's own indices, so rotating it changes the mesh.
    // Rotation keeps the order round the polygon and with it the side it faces.
    for (const std::span<std::uint32_t> polygon : mesh.polygons) {
        auto corner = std::find_if(polygon.begin(), polygon.end(), [&](std::uint32_t v) {
            return mesh.points[v][0] == 0 && mesh.points[v][1] == 0;
        });
        // Only the two caps have six corners. The search may find nothing on a side quad, and its
        // result is then not used.
        if (polygon.size() == 6) std::rotate(polygon.begin(), corner, polygon.end());
    }
    return mesh;
}

// Takes the OBJ load as the reference and asks every other format for the same edges at the same
// positions, with perimeter, inner and outer ones all selected.
TEST_F(MeshFileTest, EveryFormatSelectsTheEdgesOfTheSameObj) {
    const Mesh shape = fanSafeLShape();
    const Mesh obj = load(write("m.obj", testing::objText(testing::indexed(shape))));
    const auto expected = selectedEdges(obj, true, true, true);
    // An L prism has 6 edges round each cap and 6 uprights between them, 18 in all. This is an
    // ASSERT because an empty or wrong reference would make the comparisons below meaningless.
    ASSERT_EQ(expected.size(), 18u);
    for (const FormatCase& c : formatCases()) {
        MeshFileInfo info;
        Mesh mesh = load(write(c.file, c.bytes(shape)), {}, &info);
        EXPECT_EQ(info.format, c.format) << c.name;
        EXPECT_EQ(mesh.points.size(), shape.points.size()) << c.name;
        // Undoes the importer's turn: a file point (1, 2, 3) arrives as (1, 3, -2), and {x, -z, y}
        // of that is (1, 2, 3) again.
        if (c.zUp) {
            for (Point& p : mesh.points) p = {p[0], -p[2], p[1]};
        }
        EXPECT_EQ(selectedEdges(mesh, true, true, true), expected) << c.name;
    }
    // glTF is tested outside the table because it is written as a JSON file with a separate
    // buffer, while a table row can make only one string of bytes.
    const Mesh gltf = load(testing::writeGltf(path("m"), testing::splitCorners(shape)));
    EXPECT_EQ(selectedEdges(gltf, true, true, true), expected) << "glTF with its buffer";
}

// A quad whose every corner has its own normal and texture coordinates (exact in binary, so
// that the v flip of glTF returns them bit for bit).
Mesh attributedQuad() {
    Mesh mesh = quadMesh();
    // All four normals differ, and so do all four texture coordinates, so a reader that swaps,
    // repeats or shifts corners cannot pass by luck.
    mesh.normals = {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}}};
    mesh.uvs = {{{0.125f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.875f}, {0.125f, 0.5f}}};
    return mesh;
}

TEST_F(MeshFileTest, NormalsAndTextureCoordinatesArrivePerCornerInOrder) {
    const Mesh quad = attributedQuad();
    const FileMesh split = testing::splitCorners(quad);
    // Triangle formats: the fan (0 1 2) (0 2 3) of the quad.
    Mesh fan = quad;
    // The first triangle takes corners 0, 1, 2 and the second 0, 2, 3, so corners 0 and 2 have
    // their attributes twice. The texture coordinates below follow the same pattern.
    fan.normals = {{quad.normals[0][0], quad.normals[0][1], quad.normals[0][2]},
                   {quad.normals[0][0], quad.normals[0][2], quad.normals[0][3]}};
    fan.uvs = {{quad.uvs[0][0], quad.uvs[0][1], quad.uvs[0][2]},
               {quad.uvs[0][0], quad.uvs[0][2], quad.uvs[0][3]}};
    struct Case {
        const char* name;
        std::string file;
        const Mesh& expected;
    };
    // OBJ and PLY keep the quad as one polygon of four corners, while glTF and GLB bring back two
    // triangles. Each row therefore names the shape of attributes that its format can return.
    const Case cases[] = {
        {"OBJ", write("q.obj", testing::objText(split)), quad},
        {"PLY ascii", write("q.ply", testing::plyText(split, false)), quad},
        {"PLY binary", write("qb.ply", testing::plyText(split, true)), quad},
        {"glTF", testing::writeGltf(path("q"), split), fan},
        {"GLB", write("q.glb", testing::glbBytes(split)), fan},
    };
    for (const Case& c : cases) {
        const Mesh mesh = load(c.file);
        EXPECT_EQ(mesh.normals, c.expected.normals) << c.name;
        EXPECT_EQ(mesh.uvs, c.expected.uvs) << c.name;
        EXPECT_EQ(mesh.polygons.size(), c.expected.normals.size()) << c.name;
    }
    // A file without attributes must leave both lists empty rather than filled with zeros, because
    // the rest of the code tells from the lists whether a mesh has them.
    const Mesh bare =
        load(write("bare.ply", testing::plyText(testing::indexed(quadMesh()), false)));
    EXPECT_TRUE(bare.normals.empty());
    EXPECT_TRUE(bare.uvs.empty());
}

TEST_F(MeshFileTest, NodesPlaceTheirMeshesWithTheirTransforms) {
    Mesh triangle;
    triangle.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.polygons = {{0, 1, 2}};
    triangle.normals = {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}};
    // The root moves by +10 in x; its child scales by (2, 1, 1) and turns 90 degrees about z
    // within it.
    const std::string file = write(
        "nodes.glb", testing::glbBytes(testing::splitCorners(triangle),
                                       {"{\"translation\":[10,0,0]}",
                                        "{\"matrix\":[0,2,0,0, -1,0,0,0, 0,0,1,0, 0,0,0,1]}"}));
    // Both copies of the triangle have a corner at (10, 0, 0). With a weld those would become one
    // point, and the plain list of six expected below would no longer hold.
    MeshFileOptions options;
    options.weld.mode = WeldMode::None;
    options.repair = false;  // the triangles overlap, a corner of one on an edge of the other
    const Mesh mesh = load(file, options);
    // The first three points are the root's, moved by 10. The matrix is stored by columns, so the
    // child sends x to (0, 2, 0) and y to (-1, 0, 0); with the root's move, (1, 0, 0) ends at (10,
    // 2, 0) and (0, 1, 0) at (9, 0, 0).
    EXPECT_EQ(mesh.points,
              (std::vector<Point>{
                  {10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {10, 0, 0}, {10, 2, 0}, {9, 0, 0}}));
    EXPECT_EQ(mesh.polygons, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}, {3, 4, 5}}));
    ASSERT_EQ(mesh.normals.size(), 2u);
    // Turning about z and scaling x leave a normal along z where it was, and it must come back at
    // unit length.
    EXPECT_EQ(mesh.normals[1][0], (Point{0, 0, 1}));
}

TEST_F(MeshFileTest, MirroringNodesKeepTheirPolygonsFacingOutward) {
    // One cube placed by the root and again by its child, 3 to the right and scaled as each
    // case says: a scale with one or three axes negative mirrors, which alone would turn the
    // copy inside out (its outer edges selected as inner ones).
    struct Case {
        const char* name;
        const char* scale;
    };
    // The half turn has two negative axes and so does not mirror. It guards against a reader that
    // reverses polygons whenever it meets a negative scale instead of going by the sign of the
    // whole transform.
    const Case cases[] = {
        {"no mirror", "[1,1,1]"},
        {"mirrored in x", "[-1,1,1]"},
        {"mirrored in z", "[1,1,-2]"},
        {"turned half round (two axes negative)", "[-1,-1,1]"},
        {"mirrored in every axis", "[-1,-1,-1]"},
    };
    const FileMesh cube = testing::splitCorners(cubeMesh());
    for (const Case& c : cases) {
        const std::string file = testing::writeGltf(
            path("mirror"), cube,
            {"{}", std::string("{\"translation\":[3,0,0],\"scale\":") + c.scale + "}"});
        MeshFileOptions options;
        // Asks only for the count. With `outward` the load would turn a wrongly facing cube itself
        // and hide the fault this test looks for.
        options.findFacing = true;
        MeshFileInfo info;
        const Mesh mesh = load(file, options, &info);
        // Two separate cubes have 12 outer edges each. A copy turned inside out would show its 12
        // as inner edges, which the next line would catch, and would count as an inward part
        // below.
        EXPECT_EQ(selectedEdges(mesh, false, false, true).size(), 24u) << c.name;
        EXPECT_EQ(selectedEdges(mesh, true, true, false).size(), 0u) << c.name;
        EXPECT_EQ(info.facing.closedParts, 2u) << c.name;
        EXPECT_EQ(info.facing.inwardParts, 0u) << c.name;
    }
}

TEST_F(MeshFileTest, AMirroredPolygonKeepsItsFirstCornerAndItsCornersNormalsAndUvs) {
    Mesh triangle;
    triangle.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.polygons = {{0, 1, 2}};
    triangle.normals = {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};
    triangle.uvs = {{{0, 0}, {1, 0}, {0, 1}}};
    const std::string file =
        write("mirrored.glb",
              testing::glbBytes(testing::splitCorners(triangle), {"{\"scale\":[-1,1,1]}"}));
    // Without a weld the points stay in the file's order, so that any change of order seen in the
    // polygon comes from the mirroring.
    MeshFileOptions options;
    options.weld.mode = WeldMode::None;
    const Mesh mesh = load(file, options);
    // Mirroring in x moves (1, 0, 0) to (-1, 0, 0). A zero that turns into -0 on the way still
    // compares equal to 0.
    EXPECT_EQ(mesh.points, (std::vector<Point>{{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}}));
    // The corners are reversed after the first, 0 1 2 to 0 2 1, so the triangle faces the way it
    // did before and still starts at the same corner. The normals and texture coordinates below
    // must follow the same order.
    EXPECT_EQ(mesh.polygons, (std::vector<std::vector<std::uint32_t>>{{0, 2, 1}}));
    // The normals mirrored too (the inverse transpose), each with its corner.
    EXPECT_EQ(mesh.normals, (decltype(mesh.normals){{{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}}));
    EXPECT_EQ(mesh.uvs, (decltype(mesh.uvs){{{0, 0}, {0, 1}, {1, 0}}}));
}

// The repair as a load applies it

TEST_F(MeshFileTest, TheRepairLeavesFlatFacesWithoutEdgesWhereExportersCutThem) {
    // A flat square's diagonal cut by its centre through a sliver (1 5 3); a flat quad beside
    // two triangles meeting at the middle of its long edge (a T-junction).
    const std::string slit = write("slit.obj",
                                   "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 0\n"
                                   "f 1 3 2\nf 1 5 3\nf 1 4 5\nf 5 4 3\n");
    // The quad's long edge runs from (0, 0) to (2, 0). The two triangles below it meet at (1, 0),
    // the middle of that edge, which the quad does not have as a corner.
    const std::string junction = write("junction.obj",
                                       "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nv 1 0 0\nv 1 -1 0\n"
                                       "f 1 2 3 4\nf 1 6 5\nf 5 6 2\n");
    const std::string junctionPly =
        write("junction.ply", testing::plyText(testing::indexed(load(junction,
                                                                     [] {
                                                                         // The mesh is loaded with the repair off before it
                                                                         // is written as PLY. Otherwise the junction would
                                                                         // already be closed in the file, and the PLY cases
                                                                         // would test nothing.
                                                                         MeshFileOptions o;
                                                                         o.repair = false;
                                                                         return o;
                                                                     }())),
                                               true));
    using Segment = tarnix::testing::EdgePoints;
    // Both lists are written as selectedEdges returns them, smaller end first and then sorted, so
    // they can be compared directly.
    const std::vector<Segment> squareBorder = {{{0, 0, 0}, {0, 1, 0}},
                                               {{0, 0, 0}, {1, 0, 0}},
                                               {{0, 1, 0}, {1, 1, 0}},
                                               {{1, 0, 0}, {1, 1, 0}}};
    const std::vector<Segment> outline = {{{0, 0, 0}, {0, 1, 0}},
                                          {{0, 0, 0}, {1, -1, 0}},
                                          {{0, 1, 0}, {2, 1, 0}},
                                          {{1, -1, 0}, {2, 0, 0}},
                                          {{2, 0, 0}, {2, 1, 0}}};
    struct Case {
        const char* name;
        const std::string& file;
        bool repair;
        std::size_t perimeter, inner, outer, dropped, inserted;
    };
    // The sliver 1 5 3 lies on a line and has no area. Dropping it leaves edge 1-3 against 1-5 and
    // 5-3, so point 5 is inserted into the large triangle: one dropped, one inserted. The
    // unrepaired junction has 8 perimeter edges, 4 of the quad and 4 of the triangles' outline;
    // inserting the middle point lets two halves match, leaving 5.
    const Case cases[] = {
        {"sliver, repaired", slit, true, 4, 0, 0, 1, 1},
        {"sliver, as the file has it", slit, false, 4, 3, 0, 0, 0},
        {"T-junction, repaired", junction, true, 5, 0, 0, 0, 1},
        {"T-junction, as the file has it", junction, false, 8, 0, 0, 0, 0},
        {"T-junction in PLY, repaired", junctionPly, true, 5, 0, 0, 0, 1},
        {"T-junction in PLY, as the file has it", junctionPly, false, 8, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MeshFileOptions options;
        options.repair = c.repair;
        MeshFileInfo info;
        const Mesh mesh = load(c.file, options, &info);
        EXPECT_EQ(selectedEdges(mesh, true, false, false).size(), c.perimeter) << c.name;
        EXPECT_EQ(selectedEdges(mesh, false, true, false).size(), c.inner) << c.name;
        EXPECT_EQ(selectedEdges(mesh, false, false, true).size(), c.outer) << c.name;
        EXPECT_EQ(info.repair.droppedPolygons, c.dropped) << c.name;
        EXPECT_EQ(info.repair.insertedPoints, c.inserted) << c.name;
        if (c.repair) {
            // `c.file` is a reference, so comparing addresses tells which file the case uses. The
            // repaired result is checked by position as well as by number.
            EXPECT_EQ(selectedEdges(mesh, true, true, true),
                      &c.file == &slit ? squareBorder : outline)
                << c.name;
        }
    }
    // A tolerance of 0 closes no junction; zero-area polygons still go.
    MeshFileOptions noTolerance;
    noTolerance.repairShare = 0.0;
    MeshFileInfo info;
    // With the sliver gone and the gap left open, the square's 4 sides are joined by the unmatched
    // edges 1-3, 1-5 and 5-3, which makes 7.
    EXPECT_EQ(selectedEdges(load(slit, noTolerance, &info), true, false, false).size(), 7u);
    EXPECT_EQ(info.repair.droppedPolygons, 1u);
    EXPECT_EQ(info.repair.insertedPoints, 0u);
}

TEST_F(MeshFileTest, TheRepairLeavesACleanMeshAsTheFileHasIt) {
    Mesh attributed = fanSafeLShape();
    // Gives every corner the same normal and texture coordinates, so the binary and GLB files
    // below carry attributes for the comparison of normals and uvs to work on.
    for (const auto& polygon : attributed.polygons) {
        attributed.normals.emplace_back(polygon.size(), Point{0, 0, 1});
        attributed.uvs.emplace_back(polygon.size(), std::array<float, 2>{0.5f, 0.25f});
    }
    const std::vector<std::string> files = {
        write("cube.obj", testing::objText(testing::indexed(cubeMesh()))),
        write("grid.ply", testing::plyText(testing::indexed(gridMesh(5)), false)),
        write("l.glb", testing::glbBytes(testing::splitCorners(attributed))),
        write("l.stl", testing::stlText(testing::splitCorners(attributed), true)),
        std::string(TARNIX_SOURCE_DIR) + "/examples/panel_block.obj",
    };
    for (const std::string& file : files) {
        MeshFileOptions off;
        off.repair = false;
        MeshFileInfo info;
        // Loads the same file with and without the repair. The statistics must say that nothing
        // changed, and the comparisons below check that the points, polygons and attributes really
        // are the same.
        const Mesh repaired = load(file, {}, &info), unrepaired = load(file, off);
        EXPECT_FALSE(info.repair.changed()) << file;
        EXPECT_EQ(repaired.points, unrepaired.points) << file;
        EXPECT_EQ(repaired.polygons, unrepaired.polygons) << file;
        EXPECT_EQ(repaired.normals, unrepaired.normals) << file;
        EXPECT_EQ(repaired.uvs, unrepaired.uvs) << file;
    }
}

// Hard edges

/// A cube split at its corners, each corner with its face's normal (flat) or with the
/// direction of its point from the centre (smooth).
FileMesh normalCube(bool flat) {
    // The smooth normals agree wherever faces meet at a point, and the flat ones differ there.
    // These are the two opposite cases for a weld that goes by normals.
    Mesh cube = cubeMesh();
    for (const auto& polygon : cube.polygons) {
        std::vector<Point> normals;
        for (std::size_t k = 0; k < polygon.size(); ++k) {
            const Point& a = cube.points[polygon[k]];
            if (!flat) {
                // A corner at distance 1 along each axis is the square root of 3 from the centre,
                // so this factor brings its direction to unit length.
                const float s = 1.0f / std::sqrt(3.0f);
                normals.push_back({a[0] * s, a[1] * s, a[2] * s});
                continue;
            }
            // Two neighbouring corners agree on two axes, so a third is needed to single out the
            // face's own. For (1, -1, -1), (1, 1, -1) and (1, 1, 1) only x is the same all
            // through, and the normal is (1, 0, 0).
            const Point& b = cube.points[polygon[(k + 1) % polygon.size()]];
            const Point& c = cube.points[polygon[(k + 2) % polygon.size()]];
            // The axis along which the face's corners agree, signed.
            Point n{0, 0, 0};
            for (int axis = 0; axis < 3; ++axis) {
                if (a[axis] == b[axis] && b[axis] == c[axis]) n[axis] = a[axis];
            }
            normals.push_back(n);
        }
        cube.normals.push_back(normals);
    }
    // The split gives each face its own copy of its corners, so the files made from this cube hold
    // 24 points in either case.
    return testing::splitCorners(cube);
}

TEST_F(MeshFileTest, HardEdgesFromTheFileBecomePerimeterEdges) {
    // At this angle no fold is sharp enough to be selected, so edges that remain must be borders
    // of the mesh.
    const double straight = std::numbers::pi;  // an Edge Angle of 180 degrees
    const std::string flat = write("flat.glb", testing::glbBytes(normalCube(true)));
    const std::string smooth = write("smooth.glb", testing::glbBytes(normalCube(false)));
    // The cube's eight points shared, each face's corners referring to the face's normal.
    const Mesh cube = cubeMesh();
    std::string sharedText = testing::objText(testing::indexed(cube));
    // Keeps the vertex lines of the generated OBJ and drops its faces, which are written again
    // below with normals.
    sharedText = sharedText.substr(0, sharedText.find("f "));
    // Normal number p + 1 belongs to face p, so these lines must stay in the order of cubeMesh's
    // faces.
    sharedText += "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n";
    for (std::size_t p = 0; p < cube.polygons.size(); ++p) {
        sharedText += "f";
        for (std::uint32_t v : cube.polygons[p]) {
            // OBJ counts from 1, and the empty middle field means no texture coordinate: vertex 0
            // of face 0 is written as 1//1.
            sharedText += " " + std::to_string(v + 1) + "//" + std::to_string(p + 1);
        }
        sharedText += "\n";
    }
    const std::string shared = write("shared.obj", sharedText);
    const std::string bare = write("bare.ply", testing::plyText(testing::indexed(cube), false));
    struct Case {
        const char* name;
        const std::string& file;
        bool hardEdges;
        std::size_t points, perimeter, outer;
        bool byNormals;
    };
    // With flat normals, the three corners that meet at a cube point have three different normals
    // and stay apart: 8 x 3 = 24 points, and six faces with 4 border edges each give 24 perimeter
    // edges and no outer ones. Smooth normals agree at every point, so the same option still welds
    // to 8. The shared OBJ reaches 24 the other way, by splitting its 8 points. Without normals
    // the option has no effect.
    const Case cases[] = {
        {"flat normals, welded by position", flat, false, 8, 0, 12, false},
        {"flat normals, hard edges", flat, true, 24, 24, 0, true},
        {"smooth normals, hard edges", smooth, true, 8, 0, 12, true},
        {"OBJ's shared points, flat normals", shared, false, 8, 0, 12, false},
        {"OBJ's shared points, hard edges", shared, true, 24, 24, 0, true},
        {"no normals, hard edges", bare, true, 8, 0, 12, false},
    };
    for (const Case& c : cases) {
        MeshFileOptions options;
        options.weld.hardEdges = c.hardEdges;
        MeshFileInfo info;
        const Mesh mesh = load(c.file, options, &info);
        EXPECT_EQ(mesh.points.size(), c.points) << c.name;
        EXPECT_EQ(info.weld.byNormals, c.byNormals) << c.name;
        EXPECT_EQ(selectedEdges(mesh, true, false, false).size(), c.perimeter) << c.name;
        EXPECT_EQ(selectedEdges(mesh, false, false, true).size(), c.outer) << c.name;
        EXPECT_EQ(selectedEdges(mesh, false, true, false).size(), 0u) << c.name;
        // At an Edge Angle of 180 only the hard edges (and a real border) are left.
        EXPECT_EQ(selectedEdges(mesh, true, true, true, straight).size(), c.perimeter) << c.name;
    }
}

// Real exporters' files (the assimp-testmodels package, where it is installed)

const char MODELS[] = "/usr/share/assimp/models/";

TEST_F(MeshFileTest, RealExportersMarksAreMended) {
    const std::string mirrored = std::string(MODELS) + "FBX/cubes_with_mirroring_and_pivot.fbx";
    const std::string engine =
        std::string(MODELS) + "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
    const std::string inward = std::string(MODELS) + "OFF/Wuson.off";
    const std::string outward = std::string(MODELS) + "OBJ/WusonOBJ.obj";
    // All four files are looked for before any is loaded. If one is absent the whole test is
    // skipped rather than failed, since the models come from a separate package.
    for (const std::string& file : {mirrored, engine, inward, outward}) {
        if (!fs::exists(file)) GTEST_SKIP() << file << " is not installed";
    }
    MeshFileOptions facing;
    facing.findFacing = true;
    MeshFileInfo info;
    // Two cubes placed by mirroring nodes, a hollow one whose cavity faces into itself.
    load(mirrored, facing, &info);
    EXPECT_EQ(info.facing.closedParts, 5u);
    EXPECT_EQ(info.facing.inwardParts, 0u);

    // The engine's zero-area polygons, as the report counts them, all go.
    MeshFileOptions off;
    off.repair = false;
    // The expected number comes from the report on the unrepaired mesh, so the repair is checked
    // against a separate count and not against a number fixed in the test.
    const std::size_t zeroArea = reportMesh(load(engine, off), 0.0).zeroAreaPolygons;
    EXPECT_GT(zeroArea, 10000u);
    const Mesh repaired = load(engine, facing, &info);
    EXPECT_EQ(info.repair.droppedPolygons, zeroArea);
    // Shows that the model also exercises the closing of junctions, not just the dropping of
    // polygons.
    EXPECT_GT(info.repair.insertedPoints, 0u);
    EXPECT_EQ(reportMesh(repaired, 0.0).zeroAreaPolygons, 0u);
    EXPECT_EQ(info.facing.inwardParts, 0u);

    // The same figure, once in OBJ and once in an OFF whose polygons all face inward: its
    // closed body (and the open pieces beside it, which no volume can judge).
    const Mesh obj = load(outward, facing, &info);
    EXPECT_EQ(info.facing.inwardParts, 0u);
    const Mesh asFiled = load(inward, facing, &info);
    EXPECT_EQ(info.facing.closedParts, 1u);
    EXPECT_EQ(info.facing.inwardParts, 1u);
    // Sets only `outward`, which shows that turning does not need `findFacing` as well.
    MeshFileOptions turn;
    turn.outward = true;
    const Mesh turned = load(inward, turn, &info);
    EXPECT_EQ(info.facing.turnedParts, 1u);
    // As the file has it, inner and outer swap against the OBJ; turned, they swap back on the
    // body, and only the open pieces keep the file's (swapped) kinds.
    const auto count = [](const Mesh& mesh, bool inner) {
        // Counts one kind at a time, inner or outer, and leaves perimeter edges out because
        // reversing polygons does not change them.
        return selectedEdges(mesh, false, inner, !inner).size();
    };
    // Reversing every polygon makes each convex edge concave and the other way round. The file as
    // it stands must therefore have exactly as many inner edges as the OBJ has outer ones, and the
    // reverse.
    EXPECT_EQ(count(asFiled, true), count(obj, false));
    EXPECT_EQ(count(asFiled, false), count(obj, true));
    // Turning changes the kind of an edge but neither adds nor removes one, so the two kinds
    // together must still match the OBJ's total.
    EXPECT_EQ(count(turned, true) + count(turned, false), count(obj, true) + count(obj, false));
    // The open pieces are not turned, so some excess of inner edges stays; it must be under a
    // quarter of what the file had. The counts are unsigned, so a turned count below the OBJ's
    // would wrap to a huge number and fail here.
    EXPECT_LT(count(turned, true) - count(obj, true),
              (count(asFiled, true) - count(obj, true)) / 4);
}

TEST(MeshFileFormat, ContentDecidesBeforeTheName) {
    // A binary STL has an 80-byte header, a 4-byte triangle count and 50 bytes for each triangle.
    // The 16 letters and 64 spaces fill the header, the count is 1, and the total is 84 + 50 = 134
    // bytes. The explicit length of 4 is needed because a plain literal would stop at its first
    // zero byte.
    std::string binaryStl = "solid but binary" + std::string(64, ' ') + std::string("\1\0\0\0", 4);
    binaryStl += std::string(50, '\0');
    struct Case {
        const char* name;
        std::string head;
        const char* file;
        // When this is false, detection must refuse the file, and the `format` given in the row is
        // only a filler that is not compared.
        bool known;
        MeshFormat format;
    };
    // The first rows pair contents with a misleading or missing extension, and the contents must
    // win. Rows whose contents say nothing fall back to the extension, in any case of letters and
    // only after the last slash, so "dir.obj/a" has none. "OFFSET" shows that a longer word
    // starting with OFF is not taken for the format.
    const Case cases[] = {
        {"PLY under another name", "ply\r\nformat ascii 1.0\n", "a.txt", true, MeshFormat::Ply},
        {"binary STL whose header says solid", binaryStl, "a.bin", true, MeshFormat::Stl},
        {"ASCII STL", "  solid x\nfacet", "a", true, MeshFormat::Stl},
        {"GLB", "glTF\2\0\0\0", "a.gltf", true, MeshFormat::Glb},
        {"glTF JSON", "{\n \"asset\": {}}", "a.json", true, MeshFormat::Gltf},
        {"OFF", "OFF\n3 1 0\n", "a.obj", true, MeshFormat::Off},
        {"not OFF", "OFFSET 1\n", "a.dat", false, MeshFormat::Obj},
        {"FBX", "Kaydara FBX Binary  \0", "a", true, MeshFormat::Fbx},
        {"Collada", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<COLLADA>", "a.xml", true,
         MeshFormat::Collada},
        {"other XML", "<?xml version=\"1.0\"?><svg/>", "a.svg", false, MeshFormat::Obj},
        {"3DS chunk of the file's length", std::string("MM\x0a\0\0\0\0\0\0\0", 10), "a", true,
         MeshFormat::ThreeDs},
        {"OBJ by name", "v 0 0 0\n", "A.OBJ", true, MeshFormat::Obj},
        {"STL by name", "\0\0\0", "a.Stl", true, MeshFormat::Stl},
        {"3DS by name", "", "dir.d/a.3ds", true, MeshFormat::ThreeDs},
        {"no extension after the slash", "v 0 0 0\n", "dir.obj/a", false, MeshFormat::Obj},
        {"PNG", "\x89PNG\r\n\x1a\n", "a.png", false, MeshFormat::Obj},
    };
    for (const Case& c : cases) {
        MeshFormat format = MeshFormat::Obj;
        // The length of the head is passed as the file's size. The 3DS row depends on it: its
        // chunk states a length of 10, which must agree with the 10 bytes given.
        EXPECT_EQ(detectMeshFormat(c.head, c.head.size(), c.file, &format), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(format, c.format) << c.name;
        }
    }
}

// Errors

TEST_F(MeshFileTest, EachFaultIsOneLineNamingTheFile) {
    // A cube of 8 points and 6 polygons with 4 corners each. The limits of 7, 5 and 3 in the cases
    // below are each one less, so each row passes just the limit it names.
    const std::string cube = testing::plyText(testing::indexed(cubeMesh()), false);
    Mesh nonFinite;
    nonFinite.points = {{0, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}, {0, 1, 0}};
    nonFinite.polygons = {{0, 1, 2}};
    // Takes a small function that changes one limit and returns options with all the others at
    // their defaults, so a row shows only the limit it is about.
    auto limited = [](auto set) {
        MeshFileOptions options;
        set(&options.limits);
        return options;
    };
    MeshFileOptions badEps;
    badEps.weld = {WeldMode::Within, 0.0};
    const auto repairShare = [](double share) {
        MeshFileOptions options;
        options.repairShare = share;
        return options;
    };
    struct Case {
        const char* name;
        std::string file;
        MeshFileOptions options;
        std::string message;  // after "<file>: ", or empty for the reader's own reason
    };
    // Every file is written while this table is being built, before the first load. Rows that use
    // the same file name must therefore write the same bytes, as the three with r.ply do;
    // otherwise the last one written would be loaded for all. An empty message marks a reason
    // worded by a reader, where the test asks only that there is one.
    const Case cases[] = {
        {"not a mesh",
         write("x.png", "\x89PNG\r\n\x1a\n"),
         {},
         "not a mesh file (tarnix reads OBJ, PLY, STL, OFF, glTF, GLB, FBX, DAE, 3DS)"},
        {"a directory", path(""), {}, "not a regular file"},
        {"a device", "/dev/zero", {}, "not a regular file"},
        {"missing", path("missing.ply"), {}, "cannot open: No such file or directory"},
        {"PLY header without its end",
         write("open.ply", "ply\nformat ascii 1.0\nelement vertex 3\n"),
         {},
         "the PLY header has no end_header line"},
        {"PLY header line of a bad type",
         write("type.ply",
               "ply\nformat ascii 1.0\nelement vertex 1\nproperty flt x\nend_header\n0\n"),
         {},
         "malformed PLY header line 'property flt x'"},
        {"PLY header ending mid-line",
         write("end.ply",
               "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header0\n"),
         {},
         "malformed PLY header line 'end_header0'"},
        {"Collada count not a number",
         write("count.dae", "<COLLADA><float_array count=\"&24\">"),
         {},
         "a Collada count of '&24' that the file cannot hold"},
        {"Collada count beyond the file",
         write("big.dae", "<COLLADA><float_array count=\"99999\">"),
         {},
         "a Collada count of '99999' that the file cannot hold"},
        {"OFF counts beyond the file",
         write("big.off", "OFF\n1 15555555455555 0\n0 0 0\n"),
         {},
         "no OFF vertex and face counts that the file can hold"},
        {"OFF counts that are not numbers",
         write("nan.off", "OFF\n3 x 0\n"),
         {},
         "no OFF vertex and face counts that the file can hold"},
        {"ASCII PLY data holding a binary format line",
         write("words.ply",
               "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
               "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
               "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\nformat binary_little_endian 1.0\n"),
         {},
         "the ASCII PLY data does not match its header (its face element is short or refers "
         "past the vertices)"},
        {"OFF face without corners",
         write("none.off", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n\x17 1 2\n"),
         {},
         "OFF face 2 has no corners"},
        {"Collada array short of its count",
         write("short.dae", "<COLLADA><float_array count=\"3\">1 2</float_array>"),
         {},
         "a Collada array whose values are not its count"},
        {"Collada accessor past its array",
         write("past.dae",
               "<COLLADA><float_array count=\"5\">1 2 3 4 5</float_array>"
               "<accessor count=\"2\" stride=\"3\"/>"),
         {},
         "a Collada accessor reading past its array"},
        {"GLB chunk longer than the file",
         write("long.glb", std::string("glTF\2\0\0\0\x18\0\0\0\xff\xff\xff\0JSON{}  ", 24)),
         {},
         "binary glTF chunks that do not fit in the file"},
        {"FBX object its own parent",
         write("loop.fbx",
               "; FBX 7.4.0 project file\nConnections:  {\n"
               "\tC: \"OO\",200,300\n\tC: \"OO\",300,200\n}\n"),
         {},
         "FBX connections that make an object its own ancestor"},
        {"Collada array without a count",
         write("nocount.dae", "<COLLADA><float_array id=\"a\">1"),
         {},
         "a Collada float_array without its count"},
        {"Collada index list with a stray byte",
         write("p.dae", "<COLLADA><p>0 1 ;2</p>"),
         {},
         "a Collada p list that is not numbers in range"},
        {"Collada index beyond the file",
         write("far.dae", "<COLLADA><vcount>3 123456</vcount>"),
         {},
         "a Collada vcount list that is not numbers in range"},
        {"binary PLY index beyond the vertices",
         write("far.ply",
               testing::plyText({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {}, {{0, 1, 3}}}, true)),
         {},
         "the binary PLY data does not match its header (its face element is short or refers "
         "past the vertices)"},
        {"PLY short of its faces",
         write("short.ply",
               "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
               "property float y\nproperty float z\nelement face 1\n"
               "property list uchar int vertex_indices\nend_header\n\3"),
         {},
         ""},
        {"glTF 1", write("old.gltf", "{\"asset\":{\"version\":\"1.0\"},\n\"scenes\":{}}"), {}, ""},
        {"glTF buffer missing",
         write("nobuf.gltf",
               testing::gltfParts(testing::splitCorners(quadMesh()), {"{}"}, "nobuf.bin").json),
         {},
         ""},
        {"glTF buffer is a device",
         write("dev.gltf",
               testing::gltfParts(testing::splitCorners(quadMesh()), {"{}"}, "/dev/zero").json),
         {},
         ""},
        {"non-finite vertex",
         write("inf.stl", testing::stlText(testing::indexed(nonFinite), true)),
         {},
         "vertex 2 is out of range"},
        {"file size", write("big.ply", cube), limited([](ImportLimits* l) { l->fileBytes = 100; }),
         std::to_string(cube.size()) + " bytes, more than the limit of 100"},
        {"points", write("p.ply", cube), limited([](ImportLimits* l) { l->points = 7; }),
         "more than the limit of 7 points"},
        {"polygons", write("f.ply", cube), limited([](ImportLimits* l) { l->polygons = 5; }),
         "more than the limit of 5 polygons"},
        {"polygon size", write("s.ply", cube), limited([](ImportLimits* l) { l->polygonSize = 3; }),
         "a polygon of 4 corners, more than the limit of 3"},
        {"OBJ points", write("p.obj", testing::objText(testing::indexed(cubeMesh()))),
         limited([](ImportLimits* l) { l->points = 7; }), "more than the limit of 7 points"},
        {"OBJ fault", write("bad.obj", "v 0 0 0\nf 1 2 3\n"), {}, ""},
        {"weld distance", write("e.ply", cube), badEps,
         "the weld distance must be a finite number greater than 0"},
        {"repair tolerance below 0", write("r.ply", cube), repairShare(-1e-6),
         "the repair tolerance must be a finite number of at least 0"},
        {"repair tolerance not a number", write("r.ply", cube), repairShare(std::nan("")),
         "the repair tolerance must be a finite number of at least 0"},
        {"repair tolerance infinite", write("r.ply", cube),
         repairShare(std::numeric_limits<double>::infinity()),
         "the repair tolerance must be a finite number of at least 0"},
    };
    for (const Case& c : cases) {
        const std::string error = failure(c.file, c.options);
        // A search backwards from position 0 can match only at the start, so this asks whether the
        // message begins with the file's name and a colon.
        EXPECT_EQ(error.rfind(c.file + ":", 0), 0u) << c.name << ": " << error;
        // A message must hold no control characters, line breaks included. The cast matters where
        // char is signed: bytes from 0x80 up would be negative and would be counted as control
        // characters.
        EXPECT_EQ(std::count_if(error.begin(), error.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                  0)
            << c.name << ": " << error;
        if (!c.message.empty()) {
            EXPECT_EQ(error, c.file + ": " + c.message) << c.name;
        } else {
            // The 2 stands for the colon and the space, so a message with nothing after them
            // fails.
            EXPECT_GT(error.size(), c.file.size() + 2) << c.name << ": no reason";
        }
    }
}

TEST(MeshFileMessages, OneLineMakesAnyTextOneTidyLine) {
    // A run of white space of any kind becomes one space, and none is left at either end.
    EXPECT_EQ(oneLine("  bad\r\n\tthing here\v\f "), "bad thing here");
    // The bytes a file quotes stay for the command to escape where it prints them.
    EXPECT_EQ(oneLine("'\x89PNG' \x1b[2J\x7f"), "'\x89PNG' \x1b[2J\x7f");
    // The limit includes the dots: 7 letters and 3 dots make 10 characters.
    EXPECT_EQ(oneLine(std::string(400, 'a'), 10), "aaaaaaa...");
    EXPECT_EQ(oneLine("\n\n"), "");
}

}  // namespace
}  // namespace meshfile
