// SPDX-License-Identifier: Apache-2.0
// Render threads querying one set at once through the hierarchy, each on its own slot.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "cache/edge_set.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/cluster_hierarchy.h"
#include "distance/edge_distance.h"

namespace tarnix {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int SPOTS = 400;
#else
constexpr int SPOTS = 4000;
#endif

/// A clustered set of random segments with its hierarchy, released with clearEdgeSet.
ObjectEdgeSet* makeSet(std::uint32_t count, std::uint32_t seed) {
    // The record is reset before any field is set, so the build below starts from known values.
    auto* set = allocRecord<ObjectEdgeSet>();
    resetEdgeSet(set);
    set->ready = 1;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> where(-4.0f, 4.0f);
    std::uniform_real_distribution<float> step(-0.3f, 0.3f);
    set->edgeCount = count;
    set->vertexCount = 2 * count;
    // Edge e owns vertices 2e and 2e+1, so no two segments share a vertex: edge 5 joins vertices
    // 10 and 11.
    set->vertices = allocArray<Vec3f>(2 * count);
    set->edges = allocArray<EdgeVertices>(count);
    set->edgeVectors = allocArray<Vec3f>(count);
    set->edgeInvLengthSq = allocArray<float>(count);
    for (std::uint32_t e = 0; e < count; ++e) {
        Vec3f s{where(random), where(random), where(random)};
        Vec3f t{s.x + step(random), s.y + step(random), s.z + step(random)};
        set->vertices[2 * e] = s;
        set->vertices[2 * e + 1] = t;
        set->edges[e] = EdgeVertices{2 * e, 2 * e + 1};
        Vec3f d{t.x - s.x, t.y - s.y, t.z - s.z};
        set->edgeVectors[e] = d;
        set->edgeInvLengthSq[e] = 1.0f / ((d.x * d.x + d.y * d.y) + d.z * d.z);
    }
    EXPECT_TRUE(buildEdgeClusters(set));
    // The clusters must exist by now, because a set without them gets a null hierarchy.
    set->hierarchy = buildClusterHierarchy(set);
    EXPECT_NE(set->hierarchy, nullptr);
    return set;
}

TEST(ClusterHierarchyConcurrency, ThreadsOnTheirOwnSlotsGetTheClusterSearchAnswers) {
    ObjectEdgeSet* set = makeSet(3000, 7);
    std::mt19937 random(8);
    std::uniform_real_distribution<double> where(-6.0, 6.0);
    std::vector<Vec3d> spots(SPOTS);
    for (Vec3d& p : spots) p = Vec3d{where(random), where(random), where(random)};
    // Spots beyond the walks' range, which the cluster search answers: each thread's slot
    // makes its scratch array there, while the others walk.
    for (int i = 0; i < SPOTS; i += SPOTS / 8) spots[i].x = 1e39 * double(1 + i);
    // The answers of the cluster search, made before any thread starts.
    std::vector<double> expected(SPOTS);
    for (int i = 0; i < SPOTS; ++i) expected[i] = searchClusters(set, spots[i], nullptr);
    constexpr int THREADS = 8;
    std::vector<int> wrong(THREADS);
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; ++t) {
        pool.emplace_back([&, t] {
            // Slot NO_THREAD_SLOT for one thread: it keeps no scratch array at all.
            std::int32_t slot = t == THREADS - 1 ? NO_THREAD_SLOT : t;
            for (int i = 0; i < SPOTS; ++i) {
                int k = (i * 7 + t * 131) % SPOTS;
                double d = nearestEdgeDistance(set, spots[k], slot);
                wrong[t] +=
                    std::bit_cast<std::uint64_t>(d) != std::bit_cast<std::uint64_t>(expected[k]);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // Each slot's own array, made by its own thread.
    for (int t = 0; t < THREADS - 1; ++t) EXPECT_NE(slotCell(set, t).query.scratch, nullptr);
    EXPECT_EQ(slotCell(set, THREADS - 1).query.scratch, nullptr);
    clearEdgeSet(set);
    freeMemory(set);
}

}  // namespace
}  // namespace tarnix
