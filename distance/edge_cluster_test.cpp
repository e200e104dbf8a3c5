// SPDX-License-Identifier: Apache-2.0
#include "distance/edge_cluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>  // std::memcmp
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "base/parallel.h"
#include "testkit/edge_sets.h"

namespace tarnix {
namespace {

using testing::fillRandomSet;
using testing::fillSet;
using testing::TestSet;

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

std::vector<std::uint32_t> clusterEdges(const ObjectEdgeSet* set, std::uint32_t k) {
    const EdgeCluster* cluster = set->clusters[k];
    return {cluster->edgeIndices, cluster->edgeIndices + cluster->count};
}

// Every edge in exactly one cluster, ascending within each, none empty.
void expectPartition(const ObjectEdgeSet* set) {
    std::vector<int> seen(set->edgeCount, 0);
    for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
        ASSERT_NE(set->clusters[k], nullptr);
        const EdgeCluster* cluster = set->clusters[k];
        EXPECT_GE(cluster->count, 1u);
        for (std::uint32_t i = 0; i < cluster->count; ++i) {
            ASSERT_LT(cluster->edgeIndices[i], set->edgeCount);
            ++seen[cluster->edgeIndices[i]];
            if (i > 0) {
                EXPECT_LT(cluster->edgeIndices[i - 1], cluster->edgeIndices[i]);
            }
        }
    }
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) EXPECT_EQ(seen[e], 1) << "edge " << e;
}

// The allocations one undisturbed build of the set makes.
std::uint64_t allocationsOfBuild(
    const std::vector<Vec3f>& vertices,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
    TestSet set;
    fillSet(set.get(), vertices, edges);
    setAllocFailure(AllocFailureMode::Never, 0);
    EXPECT_TRUE(buildEdgeClusters(set.get()));
    return allocationCount();
}

TEST(BoxTest, ExpandTakesMinimumFirstAndPassesOverNaN) {
    Box box;
    boxInit(&box, Vec3f{1, 1, 1});
    boxExpand(&box, Vec3f{0, 2, NAN_F});
    EXPECT_EQ(box.min.x, 0.0f);
    EXPECT_EQ(box.max.x, 1.0f);
    EXPECT_EQ(box.max.y, 2.0f);
    EXPECT_EQ(box.min.z, 1.0f);
    EXPECT_EQ(box.max.z, 1.0f);
    // A NaN put in by boxInit stays.
    boxInit(&box, Vec3f{NAN_F, 0, 0});
    boxExpand(&box, Vec3f{-5, 5, 5});
    EXPECT_TRUE(std::isnan(box.min.x));
    EXPECT_TRUE(std::isnan(box.max.x));
    // Centre is (min + max) * 0.5 in 32-bit: the sum overflows for two large values.
    boxInit(&box, Vec3f{3e38f, 0, 0});
    EXPECT_EQ(boxCenter(box).x, INF_F);
}

TEST(EdgeClusterTest, EmptySetHasNoClusters) {
    TestSet set;
    fillSet(set.get(), {}, {});
    ASSERT_TRUE(buildEdgeClusters(set.get()));
    EXPECT_EQ(set->clusterCount, 0u);
    EXPECT_NE(set->clusters, nullptr);
}

TEST(EdgeClusterTest, SingleEdgeStopsAtRoot) {
    TestSet set;
    fillSet(set.get(), {{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
    ASSERT_TRUE(buildEdgeClusters(set.get()));
    ASSERT_EQ(set->clusterCount, 1u);
    const EdgeCluster* cluster = set->clusters[0];
    EXPECT_EQ(clusterEdges(set.get(), 0), std::vector<std::uint32_t>{0});
    EXPECT_EQ(cluster->center.x, 0.5f);
    EXPECT_EQ(cluster->center.y, 0.0f);
    EXPECT_EQ(cluster->center.z, 0.0f);
    EXPECT_EQ(cluster->radius, 0.5f);
}

// Root box [0, 4]^3, centre 2. An end point on a centre plane counts as at or above it.
TEST(EdgeClusterTest, EndPointOnCentrePlaneCountsAsAbove) {
    TestSet set;
    fillSet(set.get(),
            {{0, 0, 0}, {4, 4, 4}, {2, 3, 3}, {3, 3, 3}, {2, 1, 1}, {1, 1, 1}, {2, 2, 2}},
            {{0, 1}, {2, 3}, {4, 5}, {3, 6}});
    ASSERT_TRUE(buildEdgeClusters(set.get()));
    expectPartition(set.get());
    // Edge 0 crosses every plane; edge 2 runs from the x plane downwards: both stay at the
    // root. Edges 1 and 3 lie at or above all three planes and go to octant 7, where both
    // cross x = 3.
    ASSERT_EQ(set->clusterCount, 2u);
    EXPECT_EQ(clusterEdges(set.get(), 0), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(clusterEdges(set.get(), 1), (std::vector<std::uint32_t>{1, 3}));
    // The sphere is fitted to the cluster's own edges: box [2, 3] x [2, 3] x [2, 3].
    EXPECT_EQ(set->clusters[1]->center.x, 2.5f);
    EXPECT_EQ(set->clusters[1]->radius, static_cast<float>(std::sqrt(0.75)));
}

TEST(EdgeClusterTest, ClustersComeInPreOrderOfOctants) {
    TestSet set;
    // Root box [0, 8]^3 (centre 4). Edges by octant: 0 in octant 7, 1 in octant 1, 2 deep in
    // octant 0 (octant 0 of octant 0, box [0, 2]^3, where it crosses x = 1), 3 in octant 0
    // crossing x = 2, 4 across the root, 5 in octant 7 again, from its centre plane down.
    fillSet(set.get(),
            {{0, 0, 0},
             {8, 8, 8},
             {5, 5, 5},
             {6, 6, 6},
             {5, 1, 1},
             {6, 1, 1},
             {0.5f, 0.5f, 0.5f},
             {1.5f, 0.5f, 0.5f},
             {1, 3, 3},
             {3, 3, 3},
             {5.5f, 5.5f, 5.5f}},
            {{2, 3}, {4, 5}, {6, 7}, {8, 9}, {0, 1}, {3, 10}});
    ASSERT_TRUE(buildEdgeClusters(set.get()));
    expectPartition(set.get());
    std::vector<std::vector<std::uint32_t>> expected = {{4}, {3}, {2}, {1}, {0, 5}};
    ASSERT_EQ(set->clusterCount, expected.size());
    for (std::uint32_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(clusterEdges(set.get(), k), expected[k]) << "cluster " << k;
    }
    // Each sphere is fitted to its own edges: cluster 4's box is [5, 6]^3.
    EXPECT_EQ(set->clusters[4]->center.x, 5.5f);
    EXPECT_EQ(set->clusters[4]->radius, static_cast<float>(std::sqrt(0.75)));
}

TEST(EdgeClusterTest, NaNCoordinatesStopAtRoot) {
    struct Case {
        const char* name;
        std::vector<Vec3f> vertices;
        std::uint32_t rootCount;  // edges in cluster 0
        std::uint32_t clusters;
    };
    // Edge 0 alone spans the root; edge 1 would go to octant 0; edge 2 has a NaN.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges = {{0, 1}, {2, 3}, {4, 5}};
    const Case cases[] = {
        {"NaN in one edge",
         {{0, 0, 0}, {4, 4, 4}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0.5f, NAN_F, 0.5f}, {1, 1, 1}},
         2,
         2},
        {"NaN in vertex 0",
         {{NAN_F, 0, 0}, {4, 4, 4}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}},
         3,
         1},
    };
    for (const Case& c : cases) {
        TestSet set;
        fillSet(set.get(), c.vertices, edges);
        ASSERT_TRUE(buildEdgeClusters(set.get())) << c.name;
        expectPartition(set.get());
        EXPECT_EQ(set->clusterCount, c.clusters) << c.name;
        EXPECT_EQ(set->clusters[0]->count, c.rootCount) << c.name;
    }
}

// Descents that could not make progress: each ends where the child's box would be the node's.
TEST(EdgeClusterTest, DescentWithoutProgressEnds) {
    const float one = 1.0f;
    const float next = std::nextafter(one, 2.0f);
    struct Case {
        const char* name;
        std::vector<Vec3f> vertices;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
        float radius;
    };
    const Case cases[] = {
        // The midpoint of [1, 1 + ulp] rounds back to 1: the upper child is the node itself.
        // The centre rounds onto the minimum corner, so the radius (measured to that corner,
        // not the maximum) is 0.
        {"one ulp apart at the box maximum", {{one, 0, 0}, {next, 0, 0}}, {{0, 1}}, 0.0f},
        // The x midpoint stays at infinity: the lower child is the node itself.
        {"infinite coordinate",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {INF_F, 0, 0}},
         {{0, 1}, {2, 3}},
         INF_F},
    };
    for (const Case& c : cases) {
        TestSet set;
        fillSet(set.get(), c.vertices, c.edges);
        // The edges stop at the root at once, with no more work and memory than an edge
        // that crosses the root's planes: no descent down to the depth cap.
        const std::uint64_t shallow = allocationsOfBuild({{0, 0, 0}, {1, 1, 1}}, {{0, 1}});
        std::int64_t live = liveAllocationCount();
        setAllocFailure(AllocFailureMode::Never, 0);
        ASSERT_TRUE(buildEdgeClusters(set.get())) << c.name;
        EXPECT_EQ(allocationCount(), shallow) << c.name;
        expectPartition(set.get());
        ASSERT_EQ(set->clusterCount, 1u) << c.name;
        EXPECT_EQ(set->clusters[0]->radius, c.radius) << c.name;
        // Only the clusters stay: one record, one index array, the pointer array.
        EXPECT_EQ(liveAllocationCount() - live, 3) << c.name;
    }
}

TEST(EdgeClusterTest, DeepDescentIsWalkedAndReleased) {
    TestSet set;
    // The short edge halves its way down about a hundred levels before it crosses a plane.
    fillSet(set.get(), {{0, 0, 0}, {1, 1, 1}, {1e-30f, 1e-30f, 1e-30f}}, {{0, 1}, {0, 2}});
    std::int64_t live = liveAllocationCount();
    ASSERT_TRUE(buildEdgeClusters(set.get()));
    expectPartition(set.get());
    ASSERT_EQ(set->clusterCount, 2u);
    EXPECT_EQ(clusterEdges(set.get(), 1), std::vector<std::uint32_t>{1});
    EXPECT_EQ(liveAllocationCount() - live, 5);
}

TEST(EdgeClusterTest, DescentTestOfBothPassesAgrees) {
    // Random sets: the counts of pass 1 must match the stores of pass 3 (a mismatch would
    // write out of bounds or leave holes, which expectPartition catches).
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        TestSet set;
        fillRandomSet(set.get(), 500, 10.0f, seed % 2 == 0 ? 0.05f : 2.0f, seed);
        ASSERT_TRUE(buildEdgeClusters(set.get()));
        expectPartition(set.get());
        EXPECT_GT(set->clusterCount, 1u);
    }
}

TEST(EdgeClusterTest, EveryFailedAllocationReleasesEverything) {
    // A deep chain (edge 1 goes down about a hundred levels) and clusters at several depths.
    const std::vector<Vec3f> vertices = {
        {0, 0, 0}, {1, 1, 1}, {1e-30f, 1e-30f, 1e-30f}, {0.9f, 0.9f, 0.9f}};
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> edges = {{0, 1}, {0, 2}, {1, 3}};
    TestSet plain;
    fillSet(plain.get(), vertices, edges);
    ASSERT_TRUE(buildEdgeClusters(plain.get()));
    const std::uint64_t allocations = allocationsOfBuild(vertices, edges);
    TestSet set;
    fillSet(set.get(), vertices, edges);
    std::int64_t live = liveAllocationCount();
    for (std::uint64_t nth = 1;; ++nth) {
        setAllocFailure(AllocFailureMode::Once, nth);
        bool built = buildEdgeClusters(set.get());
        const AllocSite refused = firstRefusedSite();
        setAllocFailure(AllocFailureMode::Never, 0);
        if (built) {
            // Every allocation of the build was refused once, each time with nothing left.
            EXPECT_EQ(nth, allocations + 1);
            ASSERT_EQ(set->clusterCount, plain->clusterCount);
            for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
                EXPECT_EQ(clusterEdges(set.get(), k), clusterEdges(plain.get(), k)) << k;
            }
            break;
        }
        ASSERT_NE(refused.file, nullptr) << nth;
        EXPECT_EQ(set->clusters, nullptr) << nth;
        EXPECT_EQ(liveAllocationCount(), live) << nth;
        set->clusterCount = 0;
    }
}

// The clusters as the octree walk gives them, from the descent test alone: each edge's path
// of octants from the root, followed step by step with descentOctant. Paths compared as
// sequences put a node before the nodes below it and children in octant order: the order
// of the clusters, each with its edges in ascending order.
std::vector<std::vector<std::uint32_t>> referenceClusters(const ObjectEdgeSet* set) {
    std::map<std::vector<std::int32_t>, std::vector<std::uint32_t>> byPath;
    const OctreeCell root = rootCell(set);
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        const Vec3f& a = set->vertices[set->edges[e].start];
        const Vec3f& b = set->vertices[set->edges[e].end];
        OctreeCell cell = root;
        std::vector<std::int32_t> path;
        Box child;
        for (std::int32_t octant = descentOctant(cell, a, b, &child); octant != STOP_HERE;
             octant = descentOctant(cell, a, b, &child)) {
            path.push_back(octant);
            cell = childCell(cell, child);
        }
        byPath[path].push_back(e);
    }
    std::vector<std::vector<std::uint32_t>> clusters;
    for (auto& entry : byPath) clusters.push_back(std::move(entry.second));
    return clusters;
}

// Edges of every length from the box's size down to a few units in the last place, so that
// descents stop at every depth down to more than a hundred levels; some ends on centre
// planes, some NaN or infinite coordinates.
void fillScaledSet(ObjectEdgeSet* set, std::uint32_t count, std::uint32_t seed, bool odd) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> where(-1.0f, 1.0f);
    std::uniform_int_distribution<int> scale(0, 120);
    std::vector<Vec3f> vertices;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t e = 0; e < count; ++e) {
        Vec3f a{where(random), where(random), where(random)};
        if (random() % 8 == 0) a = Vec3f{0.25f, -0.5f, 0.125f};  // on centre planes
        const float length = std::ldexp(1.0f, -scale(random));
        Vec3f b{a.x + length * where(random), a.y + length * where(random),
                a.z + length * where(random)};
        if (random() % 16 == 0) b = Vec3f{std::nextafter(a.x, 2.0f), a.y, a.z};
        if (odd && random() % 500 == 0) b.y = random() % 2 == 0 ? NAN_F : INF_F;
        edges.emplace_back(static_cast<std::uint32_t>(vertices.size()),
                           static_cast<std::uint32_t>(vertices.size() + 1));
        vertices.push_back(a);
        vertices.push_back(b);
    }
    fillSet(set, vertices, edges);
}

// A cluster's sphere from the box operations alone: the box of its edges' ends, the first
// edge's start first, then every end in order; its centre; the distance to its minimum.
void expectSphere(const ObjectEdgeSet* set, std::uint32_t k) {
    const EdgeCluster* cluster = set->clusters[k];
    Box box{};
    for (std::uint32_t i = 0; i < cluster->count; ++i) {
        const EdgeVertices& edge = set->edges[cluster->edgeIndices[i]];
        if (i == 0) {
            boxInit(&box, set->vertices[edge.start]);
        } else {
            boxExpand(&box, set->vertices[edge.start]);
        }
        boxExpand(&box, set->vertices[edge.end]);
    }
    const Vec3f center = boxCenter(box);
    const auto radius =
        static_cast<float>(std::sqrt(static_cast<double>(squaredDistance(center, box.min))));
    EXPECT_EQ(std::memcmp(&cluster->center, &center, sizeof center), 0) << "cluster " << k;
    EXPECT_EQ(std::memcmp(&cluster->radius, &radius, sizeof radius), 0) << "cluster " << k;
}

TEST(EdgeClusterTest, ClustersMatchTheWalkOfTheDescentTest) {
    struct Case {
        const char* name;
        std::uint32_t edges;
        bool odd;
        std::uint32_t threads;
        bool vertexDescents;
    };
    // The largest sets take the sort and the keys in several ranges side by side; keys
    // from the vertices' descents and from each edge's own.
    const Case cases[] = {
        {"few edges", 40, false, 1, true},
        {"scaled edges", 5000, false, 1, true},
        {"NaN and infinity", 5000, true, 1, true},
        {"many ranges, one thread", 90000, false, 1, true},
        {"many ranges, 5 threads", 90000, false, 5, true},
        {"NaN and infinity, edge by edge", 5000, true, 1, false},
        {"many ranges, 5 threads, edge by edge", 90000, true, 5, false},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            TestSet set;
            fillScaledSet(set.get(), c.edges, seed, c.odd);
            setBuildThreads(c.threads);
            allowVertexDescents(c.vertexDescents);
            ASSERT_TRUE(buildEdgeClusters(set.get())) << c.name;
            allowVertexDescents(true);
            setBuildThreads(0);
            expectPartition(set.get());
            const auto expected = referenceClusters(set.get());
            ASSERT_EQ(set->clusterCount, expected.size()) << c.name << " seed " << seed;
            for (std::uint32_t k = 0; k < set->clusterCount; ++k) {
                ASSERT_EQ(clusterEdges(set.get(), k), expected[k])
                    << c.name << " seed " << seed << " cluster " << k;
                expectSphere(set.get(), k);
            }
        }
    }
}

}  // namespace
}  // namespace tarnix
