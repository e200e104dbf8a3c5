// SPDX-License-Identifier: Apache-2.0
// Edge selection does not depend on the size of an object: a mesh scaled by a power of two
// selects the same edges, however large or small, and polygons whose normal is unusable
// are counted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "meshfile/mesh_builders.h"
#include "meshfile/obj_loader.h"
#include "testkit/edge_fixture.h"

namespace tarnix {
namespace {

meshfile::Mesh exampleMesh() {
    meshfile::Mesh mesh;
    std::string error;
    EXPECT_TRUE(meshfile::loadObjFile(std::string(TARNIX_SOURCE_DIR) + "/examples/panel_block.obj",
                                      &mesh, &error))
        << error;
    return mesh;
}

meshfile::Mesh scaledMesh(meshfile::Mesh mesh, float factor) {
    for (auto& point : mesh.points) {
        for (float& c : point) c *= factor;
    }
    return mesh;
}

struct Selection {
    std::vector<EdgeVertices> edges;
    std::vector<Vec3f> vertices;
    std::uint32_t unusable;
};

Selection select(const meshfile::Mesh& mesh) {
    testing::EdgeFixture fixture;
    fixture.setSwitches(true, true, true);
    const ObjectEdgeSet* set = fixture.buildMesh(mesh, standin::IdMode::Ordered);
    EXPECT_NE(set, nullptr);
    if (set == nullptr) return {};
    return {std::vector<EdgeVertices>(set->edges, set->edges + set->edgeCount),
            std::vector<Vec3f>(set->vertices, set->vertices + set->vertexCount),
            set->unusableNormalCount};
}

TEST(ScaledSelectionTest, APowerOfTwoScaleSelectsTheSameEdges) {
    const struct {
        const char* name;
        meshfile::Mesh mesh;
    } meshes[] = {{"cube", meshfile::cubeMesh(1.0f)},
                  {"L-solid", meshfile::lShapeMesh()},
                  {"example", exampleMesh()}};
    for (const auto& m : meshes) {
        const Selection plain = select(m.mesh);
        ASSERT_GT(plain.edges.size(), 0u) << m.name;
        EXPECT_EQ(plain.unusable, 0u) << m.name;
        for (int exponent : {-100, -64, -40, -33, -20, 20, 33, 40, 64, 100}) {
            SCOPED_TRACE(std::string(m.name) + " scaled by 2^" + std::to_string(exponent));
            const Selection big = select(scaledMesh(m.mesh, std::ldexp(1.0f, exponent)));
            ASSERT_EQ(big.edges.size(), plain.edges.size());
            EXPECT_EQ(big.unusable, 0u);
            for (std::size_t e = 0; e < plain.edges.size(); ++e) {
                ASSERT_EQ(big.edges[e].start, plain.edges[e].start) << e;
                ASSERT_EQ(big.edges[e].end, plain.edges[e].end) << e;
            }
            ASSERT_EQ(big.vertices.size(), plain.vertices.size());
            for (std::size_t v = 0; v < plain.vertices.size(); ++v) {
                EXPECT_EQ(big.vertices[v].x, std::ldexp(plain.vertices[v].x, exponent)) << v;
            }
        }
    }
}

// Scales that are not powers of two round the positions, but the folds of the example are
// far enough from the angle that its selection keeps its count.
TEST(ScaledSelectionTest, TheExampleKeepsItsEdgesAtExtremeSizes) {
    const meshfile::Mesh example = exampleMesh();
    const std::size_t count = select(example).edges.size();
    EXPECT_EQ(count, 2150u);  // the example at the default settings
    for (float factor : {1e11f, 1e-12f, 1e20f, 1e-20f}) {
        EXPECT_EQ(select(scaledMesh(example, factor)).edges.size(), count) << factor;
    }
    // A cube of any size keeps its 12 folds.
    for (float half : {5e9f, 3e19f, 1e30f, 1e-20f, 1e-30f}) {
        EXPECT_EQ(select(meshfile::cubeMesh(half)).edges.size(), 12u) << half;
    }
}

TEST(ScaledSelectionTest, PolygonsWithoutAUsableNormalAreCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    meshfile::Mesh mesh;
    mesh.points = {{0, 0, 0},   {1, 0, 0},   {0, 1, 0},   // a usable triangle
                   {5, 5, 5},   {6, 6, 6},   {7, 7, 7},   // collinear: no area
                   {nan, 0, 0}, {2, 0, 0},   {2, 1, 0},   // a NaN position
                   {3, 0, 0},   {4, 0, inf}, {3, 1, 0},   // an infinite position
                   {8, 8, 8},   {9, 0, 0},   {9, 1, 0}};  // a point repeated below
    mesh.polygons = {
        {0, 1, 2},    {3, 4, 5}, {6, 7, 8}, {9, 10, 11},
        {12, 12, 12}, {13, 14},  {0}};  // two polygons of fewer than 3 vertices: not counted
    EXPECT_EQ(select(mesh).unusable, 4u);
    EXPECT_EQ(select(meshfile::cubeMesh(1.0f)).unusable, 0u);
}

}  // namespace
}  // namespace tarnix
