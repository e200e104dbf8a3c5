// SPDX-License-Identifier: Apache-2.0
// Tests of the repair on read: zero-area polygons dropped with what they carry per corner,
// T-junctions closed by the tolerance's rule and in order along the edge, inserted corners'
// normals and texture coordinates, clean meshes left exactly as they are.
#include "meshfile/mesh_repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meshfile/mesh_builders.h"

namespace meshfile {
namespace {

using Point = std::array<float, 3>;
using Polygons = std::vector<std::vector<std::uint32_t>>;

void expectSameMesh(const Mesh& actual, const Mesh& expected, const std::string& name) {
    EXPECT_EQ(actual.points, expected.points) << name;
    EXPECT_EQ(actual.polygons, expected.polygons) << name;
    EXPECT_EQ(actual.normals, expected.normals) << name;
    EXPECT_EQ(actual.uvs, expected.uvs) << name;
}

// A flat square over (0, 0) to (1, 1) split into triangles, its diagonal from corner 0 to
// corner 2 cut by the centre 4 through a sliver of three collinear points (1 5 3 in OBJ's
// numbering), every triangle facing -z.
Mesh slitSquare() {
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}};
    mesh.polygons = {{0, 2, 1}, {0, 4, 2}, {0, 3, 4}, {4, 3, 2}};
    return mesh;
}

// A flat quad A B C D over (0, 0) to (2, 1) and below it two triangles A E M and M E B that
// meet at the middle M of its long edge A B: a T-junction in a flat face.
Mesh tJunction() {
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, -1, 0}};
    mesh.polygons = {{0, 1, 2, 3}, {0, 5, 4}, {4, 5, 1}};
    return mesh;
}

TEST(MeshRepair, DropsZeroAreaPolygonsAndClosesTheJunctionTheyLeave) {
    Mesh mesh = slitSquare();
    const RepairStats stats = repairMesh(&mesh, repairTolerance(mesh));
    EXPECT_EQ(stats.droppedPolygons, 1u);
    EXPECT_EQ(stats.insertedPoints, 1u);
    EXPECT_EQ(stats.repairedEdges, 1u);
    EXPECT_TRUE(stats.changed());
    // The sliver goes; the triangle across the diagonal takes the centre into its edge.
    EXPECT_EQ(mesh.polygons, (Polygons{{0, 4, 2, 1}, {0, 3, 4}, {4, 3, 2}}));
    EXPECT_EQ(mesh.points, slitSquare().points);
}

TEST(MeshRepair, DroppedPolygonsTakeTheirNormalsAndTextureCoordinates) {
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    // A triangle, a line of three points, a triangle whose corners are one point, a triangle.
    mesh.polygons = {{0, 1, 2}, {0, 1, 3}, {2, 2, 2}, {1, 3, 2}};
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        const float f = static_cast<float>(p);
        mesh.normals.push_back({{f, 0, 1}, {f, 1, 0}, {f, 1, 1}});
        mesh.uvs.push_back({{f, 0}, {f, 1}, {f, 2}});
    }
    const Mesh before = mesh;
    const RepairStats stats = repairMesh(&mesh, 0.0);
    EXPECT_EQ(stats.droppedPolygons, 2u);
    EXPECT_EQ(mesh.polygons,
              (Polygons{before.polygons[0].toVector(), before.polygons[3].toVector()}));
    EXPECT_EQ(mesh.normals.toVectors(),
              (std::vector{before.normals[0].toVector(), before.normals[3].toVector()}));
    EXPECT_EQ(mesh.uvs.toVectors(),
              (std::vector{before.uvs[0].toVector(), before.uvs[3].toVector()}));
}

TEST(MeshRepair, AJunctionClosesWhereThePointLiesOnTheEdgeWithinTheTolerance) {
    // A triangle over the edge (0,0,0)-(1,0,0), two below it meeting at P.
    struct Case {
        const char* name;
        Point p;
        double tolerance;
        bool inserted;
    };
    const Case cases[] = {
        {"on the edge", {0.5f, 0, 0}, 1e-6, true},
        {"off the line within the tolerance", {0.5f, 1e-7f, 0}, 1e-6, true},
        {"off the line beyond it", {0.5f, 1e-5f, 0}, 1e-6, false},
        {"off the line, across the plane", {0.5f, 0, -1e-7f}, 1e-6, true},
        {"within the tolerance of an end", {1e-7f, 0, 0}, 1e-6, false},
        {"beyond the tolerance of an end", {1e-5f, 0, 0}, 1e-6, true},
        {"no tolerance", {0.5f, 0, 0}, 0.0, false},
        {"a tolerance that is not a number", {0.5f, 0, 0}, std::nan(""), false},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        mesh.points = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, c.p, {0.5f, -1, 0}};
        mesh.polygons = {{0, 1, 2}, {0, 4, 3}, {3, 4, 1}};
        const RepairStats stats = repairMesh(&mesh, c.tolerance);
        EXPECT_EQ(stats.insertedPoints, c.inserted ? 1u : 0u) << c.name;
        EXPECT_EQ(mesh.polygons[0], (c.inserted ? std::vector<std::uint32_t>{0, 3, 1, 2}
                                                : std::vector<std::uint32_t>{0, 1, 2}))
            << c.name;
        EXPECT_EQ(mesh.polygons[1], (std::vector<std::uint32_t>{0, 4, 3})) << c.name;
    }
}

TEST(MeshRepair, PointsGoInInOrderAlongTheEdgeAsThePolygonRunsIt) {
    // The long edge from (0,0,0) to (1,0,0) under a triangle, three triangles on the other
    // side meeting it at 0.25, 0.5 and 0.75, in both windings of the long edge's triangle.
    for (const bool forward : {true, false}) {
        Mesh mesh;
        mesh.points = {{0, 0, 0},    {1, 0, 0},     {0.5f, 1, 0}, {0.25f, 0, 0},
                       {0.5f, 0, 0}, {0.75f, 0, 0}, {0.5f, -1, 0}};
        mesh.polygons = std::vector<std::vector<std::uint32_t>>{
            forward ? std::vector<std::uint32_t>{0, 1, 2} : std::vector<std::uint32_t>{1, 0, 2},
            {0, 6, 3},
            {3, 6, 4},
            {4, 6, 5},
            {5, 6, 1}};
        const RepairStats stats = repairMesh(&mesh, repairTolerance(mesh));
        EXPECT_EQ(stats.insertedPoints, 3u) << forward;
        EXPECT_EQ(stats.repairedEdges, 1u) << forward;
        EXPECT_EQ(mesh.polygons[0], (forward ? std::vector<std::uint32_t>{0, 3, 4, 5, 1, 2}
                                             : std::vector<std::uint32_t>{1, 5, 4, 3, 0, 2}))
            << forward;
    }
}

TEST(MeshRepair, ManyPiecesAlongALongEdgeGoInInOrder) {
    // A triangle over the long diagonal from (0,0,0) to (1,1,0), and beside it a row of small
    // triangles whose sides cut that diagonal into 50 pieces: the long edge's box covers
    // thousands of cells of the size of a small triangle's side.
    constexpr std::uint32_t PIECES = 50;
    Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<std::uint32_t> expected = {0};
    for (std::uint32_t k = 0; k <= PIECES; ++k) {
        const float t = static_cast<float>(k) / PIECES;
        if (k > 0 && k < PIECES) {
            expected.push_back(static_cast<std::uint32_t>(mesh.points.size()));
            mesh.points.push_back({t, t, 0});
        }
    }
    expected.insert(expected.end(), {1, 2});
    mesh.polygons = {{0, 1, 2}};
    // On the diagonal in order: 0, the inner points, 1.
    std::vector<std::uint32_t> along = {0};
    along.insert(along.end(), expected.begin() + 1, expected.end() - 2);
    along.push_back(1);
    for (std::size_t k = 0; k + 1 < along.size(); ++k) {
        const auto& a = mesh.points[along[k]];
        const auto below = static_cast<std::uint32_t>(mesh.points.size());
        mesh.points.push_back({a[0] + 0.01f, a[1], 0});
        mesh.polygons.push_back({along[k], below, along[k + 1]});
    }
    const RepairStats stats = repairMesh(&mesh, repairTolerance(mesh));
    EXPECT_EQ(stats.insertedPoints, PIECES - 1);
    EXPECT_EQ(stats.repairedEdges, 1u);
    EXPECT_EQ(mesh.polygons[0], expected);
}

TEST(MeshRepair, InsertedCornersTakeNormalsAndTextureCoordinatesAlongTheEdge) {
    Mesh mesh = tJunction();
    // The quad's corners A and B differ in normal and texture coordinates; M is halfway.
    mesh.normals = {{{0, 0, 1}, {0, 0.6f, 0.8f}, {0, 0, 1}, {0, 0, 1}},
                    {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
                    {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}};
    mesh.uvs = {{{0, 0}, {1, 0.5f}, {1, 1}, {0, 1}},
                {{0, 0}, {0.5f, 0}, {0.5f, 0}},
                {{0.5f, 0}, {0.5f, 0}, {1, 0}}};
    const RepairStats stats = repairMesh(&mesh, repairTolerance(mesh));
    ASSERT_EQ(stats.insertedPoints, 1u);
    ASSERT_EQ(mesh.polygons[0], (std::vector<std::uint32_t>{0, 4, 1, 2, 3}));
    ASSERT_EQ(mesh.normals[0].size(), 5u);
    ASSERT_EQ(mesh.uvs[0].size(), 5u);
    // Halfway between (0, 0, 1) and (0, 0.6, 0.8) is (0, 0.3, 0.9), made unit length.
    const double length = std::sqrt(0.3 * 0.3 + 0.9 * 0.9);
    EXPECT_EQ(mesh.normals[0][1][0], 0.0f);
    EXPECT_FLOAT_EQ(mesh.normals[0][1][1], static_cast<float>(0.3 / length));
    EXPECT_FLOAT_EQ(mesh.normals[0][1][2], static_cast<float>(0.9 / length));
    EXPECT_EQ(mesh.uvs[0][1], (std::array<float, 2>{0.5f, 0.25f}));
    // The corners the quad had keep theirs.
    EXPECT_EQ(mesh.normals[0][0], (Point{0, 0, 1}));
    EXPECT_EQ(mesh.normals[0][2], (Point{0, 0.6f, 0.8f}));
    EXPECT_EQ(mesh.uvs[0][2], (std::array<float, 2>{1, 0.5f}));
    EXPECT_EQ(mesh.normals[1].size(), 3u);
}

TEST(MeshRepair, CleanMeshesStayExactlyAsTheyAre) {
    Mesh attributed = lShapeMesh();
    for (const auto& polygon : attributed.polygons) {
        attributed.normals.emplace_back(polygon.size(), Point{0, 0, 1});
        attributed.uvs.emplace_back(polygon.size(), std::array<float, 2>{0.25f, 0.5f});
    }
    struct Case {
        const char* name;
        Mesh mesh;
    };
    const Case cases[] = {
        {"cube", cubeMesh()},
        {"quad (a border, nothing on it)", quadMesh()},
        {"L prism", lShapeMesh()},
        {"L prism with normals and texture coordinates", attributed},
        {"grid (a border of many collinear edges)", gridMesh(6)},
        {"hexagonal prism",
         prismMesh({{1, 0}, {0.5f, 0.8f}, {-0.5f, 0.8f}, {-1, 0}, {-0.5f, -0.8f}, {0.5f, -0.8f}},
                   -1, 2)},
        {"empty", Mesh{}},
    };
    for (const Case& c : cases) {
        Mesh mesh = c.mesh;
        const RepairStats stats = repairMesh(&mesh, repairTolerance(mesh));
        EXPECT_FALSE(stats.changed()) << c.name;
        EXPECT_EQ(stats.repairedEdges, 0u) << c.name;
        expectSameMesh(mesh, c.mesh, c.name);
    }
}

TEST(MeshRepair, TheToleranceIsAShareOfTheDiagonal) {
    EXPECT_EQ(repairTolerance(cubeMesh(2.0f)), REPAIR_TOLERANCE_SHARE * std::sqrt(48.0));
    EXPECT_EQ(repairTolerance(cubeMesh(2.0f), 0.5), 0.5 * std::sqrt(48.0));
    EXPECT_EQ(repairTolerance(Mesh{}), 0.0);
}

}  // namespace
}  // namespace meshfile
