// SPDX-License-Identifier: Apache-2.0
#include "distance/edge_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "testkit/edge_sets.h"

namespace tarnix {
namespace {

using testing::fillRandomSet;
using testing::fillSet;
using testing::TestSet;

constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();
constexpr double INF_D = std::numeric_limits<double>::infinity();

// An edge from S = (0, 0, 0) whose stored end vertex (1, 0, 0) is not S + d: the edge vector
// is (2, 0, 0) with w = 1/4, so the tests can tell which of the two a rule uses.
void fillSkewedEdge(ObjectEdgeSet* set) {
    fillSet(set, {{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
    set->edgeVectors[0] = Vec3f{2, 0, 0};
    set->edgeInvLengthSq[0] = 0.25f;
}

TEST(PointEdgeDistanceTest, ProjectionCases) {
    TestSet set;
    fillSkewedEdge(set.get());
    struct Case {
        const char* name;
        Vec3d spot;
        double distance;
    };
    const Case cases[] = {
        {"before the start: distance to S", {-1, 1, 0}, std::sqrt(2.0)},
        {"t exactly 0: nearest point S + 0 d", {0, 1, 0}, 1.0},
        {"interior, perpendicular", {1.5, 3, 0}, 3.0},
        {"t exactly 1: nearest point S + d, not E", {2, 1, 0}, 1.0},
        {"beyond the end: distance to the stored E", {3, 1, 0}, std::sqrt(5.0)},
    };
    for (const Case& c : cases) {
        double distance = -1;
        ASSERT_TRUE(pointEdgeDistance(set.get(), c.spot, 0, &distance)) << c.name;
        EXPECT_EQ(distance, c.distance) << c.name;
    }
}

TEST(PointEdgeDistanceTest, NaNProjectionGivesNoValue) {
    TestSet set;
    fillSet(set.get(), {{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
    double distance = 7;
    EXPECT_FALSE(pointEdgeDistance(set.get(), Vec3d{NAN_D, 0, 0}, 0, &distance));
    EXPECT_EQ(distance, 7);
    // Infinite along the edge: t is +inf or -inf and gives a value, the distance to an end.
    ASSERT_TRUE(pointEdgeDistance(set.get(), Vec3d{INF_D, 0, 0}, 0, &distance));
    EXPECT_EQ(distance, INF_D);
    // Infinite across it: 0 * inf in the projection is NaN.
    EXPECT_FALSE(pointEdgeDistance(set.get(), Vec3d{0, INF_D, 0}, 0, &distance));
}

TEST(SearchAllEdgesTest, RunningMinimumSkipsEdgesWithoutValue) {
    TestSet set;
    // Edge 0 has zero length (0 * inf is NaN at its start); edges 1 and 2 are at equal
    // distance 1 from the spot, edge 3 farther.
    fillSet(set.get(),
            {{0, 0, 0},
             {0, 0, 0},
             {-1, 1, 0},
             {1, 1, 0},
             {-1, -1, 0},
             {1, -1, 0},
             {5, 5, 5},
             {6, 6, 6}},
            {{0, 1}, {2, 3}, {4, 5}, {6, 7}});
    EXPECT_EQ(searchAllEdges(set.get(), Vec3d{0, 0, 0}), 1.0);
    TestSet empty;
    fillSet(empty.get(), {}, {});
    EXPECT_EQ(searchAllEdges(empty.get(), Vec3d{0, 0, 0}), NO_DISTANCE);
    EXPECT_EQ(nearestEdgeDistance(empty.get(), Vec3d{0, 0, 0}, 0), NO_DISTANCE);
}

// A set of `count` edges, clustered.
void fillClusteredSet(ObjectEdgeSet* set, std::uint32_t count, std::uint32_t seed) {
    fillRandomSet(set, count, 10.0f, 1.0f, seed);
    ASSERT_TRUE(buildEdgeClusters(set));
}

TEST(NearestEdgeDistanceTest, NonFiniteSpotsGiveNoDistance) {
    TestSet set;
    fillClusteredSet(set.get(), 250, 6);
    const double values[] = {NAN_D, INF_D, -INF_D};
    for (double value : values) {
        for (int axis = 0; axis < 3; ++axis) {
            Vec3d spot{0.5, 0.5, 0.5};
            (axis == 0 ? spot.x : axis == 1 ? spot.y : spot.z) = value;
            EXPECT_EQ(searchClusters(set.get(), spot, slotQueryMemory(set.get(), 1)), NO_DISTANCE)
                << value << " " << axis;
            EXPECT_EQ(searchAllEdges(set.get(), spot), NO_DISTANCE) << value << " " << axis;
        }
    }
}

TEST(NearestEdgeDistanceTest, NaNSpheresAreNeverSearched) {
    TestSet set;
    // Vertex 0 has a NaN: every edge stops at the root, whose sphere is NaN.
    std::vector<Vec3f> vertices = {{std::numeric_limits<float>::quiet_NaN(), 0, 0}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t e = 0; e < 150; ++e) {
        vertices.push_back(Vec3f{float(e), 1, 0});
        vertices.push_back(Vec3f{float(e), 2, 0});
        edges.emplace_back(e == 0 ? 0 : 2 * e + 1, 2 * e + 2);
    }
    fillSet(set.get(), vertices, edges);
    ASSERT_TRUE(buildEdgeClusters(set.get()));
    ASSERT_EQ(set->clusterCount, 1u);
    EXPECT_EQ(nearestEdgeDistance(set.get(), Vec3d{3, 1.5, 0}, 0), NO_DISTANCE);
    EXPECT_EQ(searchAllEdges(set.get(), Vec3d{3, 1.5, 0}), 0.0);
}

// Spheres set by hand (they need not bound their edges) make the order of the cluster
// search observable. Edges at distance 2 (edge 0, cluster 1), 1 (edge 1, cluster 2) and far
// (edge 2, cluster 0) from the origin.
TEST(SearchClustersTest, FirstClusterAndBounds) {
    struct Case {
        const char* name;
        float edge0Height;   // distance of edge 0 from the spot
        float cluster2Dist;  // distance of cluster 2's centre from the spot
        float cluster2Radius;
        double expected;
    };
    const Case cases[] = {
        // Clusters 1 and 2 share the least upper bound 5: cluster 1 goes first, finds 2, and
        // cluster 2's lower bound 3 passes it over. Taking cluster 2 first would give 1.
        {"ties go to the lowest index", 2, 4, 1, 2.0},
        // The running result starts at the least upper bound 5, not at edge 0's 8, so cluster
        // 2 (lower bound 5.5) is passed over.
        {"running result starts at the bound", 8, 6.5f, 1, 5.0},
        // Cluster 2's lower bound 2 equals the running result after cluster 1: searched.
        {"lower bound equal to the result", 2, 4.5f, 2.5f, 1.0},
    };
    for (const Case& c : cases) {
        TestSet set;
        fillSet(set.get(),
                {{-1, c.edge0Height, 0},
                 {1, c.edge0Height, 0},
                 {-1, 0, 1},
                 {1, 0, 1},
                 {50, 50, 50},
                 {51, 50, 50}},
                {{0, 1}, {2, 3}, {4, 5}});
        testing::fillClusters(set.get(), {{{2}, {100, 0, 0}, 1},
                                          {{0}, {0, 3, 0}, 2},
                                          {{1}, {0, 0, c.cluster2Dist}, c.cluster2Radius}});
        EXPECT_EQ(searchClusters(set.get(), Vec3d{0, 0, 0}, slotQueryMemory(set.get(), 0)),
                  c.expected)
            << c.name;
        EXPECT_EQ(slotCell(set.get(), 0).query.scratch[0], 100.0) << c.name;
        EXPECT_EQ(slotCell(set.get(), 0).query.scratch[2], double(c.cluster2Dist)) << c.name;
    }
}

// The cluster search against the edge-by-edge search on sets well above the threshold,
// near and far spots. They agree but for rounding in the cluster spheres; the count and size
// of the differences are printed.
TEST(SearchClustersTest, AgreesWithEdgeByEdgeSearch) {
    struct Shape {
        std::uint32_t edges;
        float reach;
    };
    const Shape shapes[] = {{150, 1.0f}, {2000, 0.2f}, {4000, 3.0f}, {6000, 0.05f}};
    std::uint64_t queries = 0;
    std::uint64_t differences = 0;
    double largest = 0;
    for (std::uint32_t s = 0; s < std::size(shapes); ++s) {
        TestSet set;
        fillRandomSet(set.get(), shapes[s].edges, 10.0f, shapes[s].reach, 100 + s);
        ASSERT_TRUE(buildEdgeClusters(set.get()));
        std::mt19937 random(200 + s);
        std::uniform_real_distribution<double> near(-11, 11);
        std::uniform_real_distribution<double> far(-1e4, 1e4);
        for (int i = 0; i < 1500; ++i) {
            auto& range = i % 4 == 0 ? far : near;
            Vec3d spot{range(random), range(random), range(random)};
            double byClusters = nearestEdgeDistance(set.get(), spot, s);
            double byEdges = searchAllEdges(set.get(), spot);
            ++queries;
            if (byClusters == byEdges) continue;
            ++differences;
            double relative = std::fabs(byClusters - byEdges) / byEdges;
            if (relative > largest) largest = relative;
            EXPECT_LT(relative, 1e-6) << byClusters << " vs " << byEdges;
        }
    }
    std::printf("cluster vs edge-by-edge: %llu of %llu results differ, largest relative %.3g\n",
                static_cast<unsigned long long>(differences),
                static_cast<unsigned long long>(queries), largest);
}

}  // namespace
}  // namespace tarnix
