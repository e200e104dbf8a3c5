// SPDX-License-Identifier: Apache-2.0
// Meshes and spots with NaN, infinities, huge coordinates, zero-area polygons and
// coincident points: builds finish, queries answer, a missing distance is 1e308 and masks
// stay in [0, 1] (a NaN spot, beyond every reach, gets 0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>  // std::memcmp
#include <limits>
#include <string>
#include <vector>

#include "cache/edge_cache.h"
#include "cache/nearest_edge.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"
#include "meshfile/mesh_builders.h"
#include "module/module.h"
#include "node/node_instance.h"
#include "shading/evaluate.h"
#include "standin/standin.h"
#include "testkit/linked_node.h"

namespace tarnix {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr double DNAN = std::numeric_limits<double>::quiet_NaN();
constexpr double DINF = std::numeric_limits<double>::infinity();

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

class BadFloat : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(linked.start(host), "");
        instance = linked.instance;
        storeSetting(instance->perimeterEdges, 1);
        storeSetting(instance->innerEdges, 1);
        storeSetting(instance->outerEdges, 1);
        instance->edgeAngle = 0.1;
    }

    ObjectEdgeSet* build(const meshfile::Mesh& mesh) {
        const HostItemId object = host.addObject(mesh);
        HostSpot spot{object, {0.0, 0.0, 0.0}};
        return findOrBuildEdgeSet(instance->edgeSets, edgeSelectionSettings(*instance), &spot);
    }

    double alpha(HostItemId object, double x, double y, double z) {
        HostSpot spot{object, {x, y, z}};
        standin::OutputValue value(instance->alphaOutput);
        evaluateOutput(instance, &spot, instance->alphaOutput, value.handle());
        EXPECT_TRUE(value.written);
        return value.values[0];
    }

    standin::Host host;
    testing::LinkedNode linked;
    NodeInstance* instance = nullptr;
};

// A quad with four perimeter edges, one corner moved to `corner`.
meshfile::Mesh quadWithCorner(std::array<float, 3> corner) {
    meshfile::Mesh mesh = meshfile::quadMesh(1.0f);
    mesh.points[2] = corner;
    return mesh;
}

// An n x n grid whose perimeter gives 4n edges, one point moved to `moved`.
meshfile::Mesh gridWithPoint(int n, std::size_t point, std::array<float, 3> moved) {
    meshfile::Mesh mesh = meshfile::gridMesh(n, float(n));
    mesh.points[point] = moved;
    return mesh;
}

bool hasNaN(const Vec3f& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

bool edgeHasNaN(const ObjectEdgeSet& set, std::uint32_t e) {
    return hasNaN(set.vertices[set.edges[e].start]) || hasNaN(set.vertices[set.edges[e].end]);
}

TEST_F(BadFloat, EdgesWithNaNStopAtTheRootCluster) {
    struct Case {
        const char* name;
        std::size_t point;  // of a 30 x 30 grid: 0 is the first vertex, 15 one on the border
        std::array<float, 3> moved;
    };
    for (const Case& c : {Case{"NaN first vertex", 0, {NaN, 0.0f, 0.0f}},
                          Case{"NaN border vertex", 15, {15.0f, NaN, 0.0f}},
                          Case{"NaN z", 15, {15.0f, 0.0f, NaN}}}) {
        SCOPED_TRACE(c.name);
        ObjectEdgeSet* set = build(gridWithPoint(30, c.point, c.moved));
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->ready, 1);
        EXPECT_EQ(set->edgeCount, 120u);
        ASSERT_GT(set->clusterCount, 0u);
        const EdgeCluster& root = *set->clusters[0];
        std::uint32_t nanEdges = 0;
        for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
            if (!edgeHasNaN(*set, e)) continue;
            ++nanEdges;
            bool inRoot = false;
            for (std::uint32_t i = 0; i < root.count; ++i) inRoot |= root.edgeIndices[i] == e;
            EXPECT_TRUE(inRoot) << "edge " << e;
        }
        EXPECT_GT(nanEdges, 0u);
        if (c.point == 0) {
            EXPECT_EQ(set->clusterCount, 1u) << "a NaN first vertex";
        }
        // Queries answer a number; a spot far from the NaN corner gets its nearest edge.
        for (const Vec3d& p : {Vec3d{15.0, 31.0, 0.0}, Vec3d{-1.0, 10.0, 0.0}}) {
            const double d = nearestEdgeDistance(set, p, 0);
            EXPECT_FALSE(std::isnan(d));
            EXPECT_LE(d, NO_DISTANCE);
        }
        // The nearest edge, along y = 30, is found; but a NaN first vertex puts every edge
        // into one cluster whose sphere is NaN, and such a cluster is never searched.
        const double nearest = nearestEdgeDistance(set, Vec3d{15.0, 31.0, 0.0}, 0);
        EXPECT_EQ(nearest, c.point == 0 ? NO_DISTANCE : 1.0);
        releaseEdgeSets(instance->edgeSets);
    }
}

TEST_F(BadFloat, NoDistanceIsAnsweredAs1e308) {
    // A set with no edges, and spots with a NaN or an infinite coordinate on both paths.
    ObjectEdgeSet* empty = build(meshfile::Mesh{});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->ready, 1);
    EXPECT_EQ(empty->edgeCount, 0u);
    EXPECT_EQ(nearestEdgeDistance(empty, Vec3d{0.0, 0.0, 0.0}, 0), NO_DISTANCE);
    releaseEdgeSets(instance->edgeSets);

    for (int n : {2, 30}) {  // 8 edges edge by edge, 120 by clusters
        SCOPED_TRACE("grid " + std::to_string(n));
        ObjectEdgeSet* set = build(meshfile::gridMesh(n, float(n)));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->edgeCount, std::uint32_t(4 * n));
        for (const Vec3d& p :
             {Vec3d{DNAN, 0.0, 0.0}, Vec3d{0.0, DNAN, 1.0}, Vec3d{0.0, 0.0, DNAN},
              Vec3d{DINF, 0.0, 0.0}, Vec3d{-DINF, 1.0, 2.0}, Vec3d{0.5, 0.5, DINF}}) {
            EXPECT_EQ(nearestEdgeDistance(set, p, 1), NO_DISTANCE)
                << p.x << ", " << p.y << ", " << p.z;
            EXPECT_EQ(searchAllEdges(set, p), NO_DISTANCE);
        }
        releaseEdgeSets(instance->edgeSets);
    }
}

TEST_F(BadFloat, InfiniteAndHugeCoordinatesBuildAndAnswer) {
    struct Case {
        const char* name;
        meshfile::Mesh mesh;
        Vec3d spot;
        double expected;  // the nearest edge distance, NaN where only its finiteness is known
        std::int64_t edges = -1;  // the selected edge count, where it is checked
    };
    const std::vector<Case> cases = {
        // The normals of a cube of 1e30 are taken at a scale where they do not overflow: all
        // 12 folds are selected. 1 / |d|^2 of its edges is 0 in 32 bits, so the centre's
        // nearest points are the edges' start vertices, corners at sqrt(3) 1e30.
        {"cube of 1e30",
         meshfile::cubeMesh(1e30f),
         {0.0, 0.0, 0.0},
         std::sqrt(3.0) * double(1e30f),
         12},
        // 1 / |d|^2 of an edge of 1e30 is 0 in 32 bits: every spot projects onto the
        // start vertex, here (0, 0, 0).
        {"quad of 1e30",
         meshfile::quadMesh(1e30f),
         {0.5e30, -1e30, 0.0},
         std::sqrt(0.5e30 * 0.5e30 + 1e30 * 1e30)},
        {"quad with an infinite corner", quadWithCorner({INF, 1.0f, 0.0f}), {0.5, -1.0, 0.0}, 1.0},
        {"quad with a -inf corner", quadWithCorner({1.0f, 1.0f, -INF}), {-1.0, 0.5, 0.0}, 1.0},
        {"grid with an infinite point",
         gridWithPoint(30, 15, {15.0f, INF, 0.0f}),
         {15.0, 31.0, 0.0},
         1.0},
        {"grid with a huge point",
         gridWithPoint(30, 15, {15.0f, 0.0f, 3e38f}),
         {15.0, 31.0, 0.0},
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectEdgeSet* set = build(c.mesh);
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->ready, 1);
        const double d = nearestEdgeDistance(set, c.spot, 0);
        EXPECT_FALSE(std::isnan(d));
        EXPECT_NEAR(d, c.expected, 1e-12 * c.expected);
        if (c.edges >= 0) {
            EXPECT_EQ(set->edgeCount, static_cast<std::uint32_t>(c.edges));
        }
        if (set->edgeCount <= BRUTE_FORCE_MAX_EDGES) {
            EXPECT_TRUE(sameBits(d, searchAllEdges(set, c.spot)));
        }
        releaseEdgeSets(instance->edgeSets);
    }
}

TEST_F(BadFloat, ZeroAreaPolygonsAndCoincidentPoints) {
    // Two triangles with coincident points at different identifiers: no shared edge, so all
    // six edges are perimeter edges; a collinear triangle and a polygon that repeats a point
    // add no edge of zero length.
    meshfile::Mesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},    // triangle A
                   {1, 0, 0}, {0, 1, 0}, {1, 1, 0},    // triangle B, its first two at A's
                   {5, 5, 5}, {6, 6, 6}, {7, 7, 7},    // collinear triangle
                   {9, 9, 9}, {9, 9, 9}, {10, 9, 9}};  // a coincident pair in one polygon
    mesh.polygons = {{0, 1, 2}, {3, 5, 4}, {6, 7, 8}, {9, 10, 11}, {9, 9, 11}};
    storeSetting(instance->innerEdges, 0);
    storeSetting(instance->outerEdges, 0);
    ObjectEdgeSet* set = build(mesh);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->ready, 1);
    // A, B and the collinear triangle: 3 perimeter edges each. Of the pair polygon only
    // (10)-(11) is left: (9)-(10) and (9)-(9) join equal positions, and (9)-(11), used by
    // both polygons, is a fold between zero normals (an inner fold of pi/2, switched off).
    EXPECT_EQ(set->edgeCount, 3u + 3u + 3u + 1u);
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        const Vec3f& a = set->vertices[set->edges[e].start];
        const Vec3f& b = set->vertices[set->edges[e].end];
        EXPECT_FALSE(a.x == b.x && a.y == b.y && a.z == b.z) << "edge " << e;
    }
    EXPECT_DOUBLE_EQ(nearestEdgeDistance(set, Vec3d{0.25, -2.0, 0.0}, 0), 2.0);
}

TEST_F(BadFloat, MasksStayInRangeUnlessTheSpotIsNaN) {
    const HostItemId withMesh = host.addObject(meshfile::gridMesh(30, 30.0f));
    const HostItemId preview = host.addObjectWithoutMesh();
    instance->distance = 2.0;
    storeSetting(instance->falloff, 1);
    for (HostItemId object : {withMesh, preview}) {
        for (const Vec3d& p :
             {Vec3d{0.5, 0.5, 0.0}, Vec3d{DINF, 1.0, 1.0}, Vec3d{1e300, -1e300, 1e300},
              Vec3d{DNAN, 1.0, 1.0}, Vec3d{1.0, 1.0, DNAN}}) {
            const double mask = alpha(object, p.x, p.y, p.z);
            EXPECT_TRUE(mask >= 0.0 && mask <= 1.0) << mask << " at " << p.x << ", " << p.z;
        }
        // A NaN spot has no distance: beyond every reach, the mask is 0 and Invert gives 1.
        EXPECT_EQ(alpha(object, DNAN, DNAN, DNAN), 0.0);
        storeSetting(instance->invert, 1);
        EXPECT_EQ(alpha(object, DNAN, DNAN, 0.5), 1.0);
        storeSetting(instance->invert, 0);
    }
}

}  // namespace
}  // namespace tarnix
