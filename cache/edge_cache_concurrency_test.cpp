// SPDX-License-Identifier: Apache-2.0
// The per-object edge cache under threads: lock-free readers beside builders and a marker.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "meshfile/mesh_builders.h"
#include "testkit/edge_fixture.h"

namespace tarnix {
namespace {

// Readers walk the list without a lock while builders append under one, and a marker marks
// sets stale: every set a reader finds must be whole (its edge data is read back here, so
// ThreadSanitizer sees any write that the publication does not order).
TEST(EdgeSetConcurrencyTest, LockFreeLookupSeesOnlyFinishedSets) {
    testing::EdgeFixture fixture;
    fixture.setSwitches(true, false, true);
    constexpr int OBJECTS = 24;
    std::vector<HostItemId> objects;
    std::vector<std::uint32_t> expectedEdges;
    for (int i = 0; i < OBJECTS; ++i) {
        objects.push_back(
            fixture.addObject(i % 2 == 0 ? meshfile::gridMesh(1 + i) : meshfile::lShapeMesh()));
        // A grid's perimeter; the L's outer edges (16 of its 18, see the selection tests).
        expectedEdges.push_back(i % 2 == 0 ? 4u * static_cast<std::uint32_t>(1 + i) : 16u);
    }
    NodeInstance& instance = fixture.instance();
    std::mutex buildLock;
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    auto reader = [&] {
        while (!done.load(std::memory_order_relaxed)) {
            for (int i = 0; i < OBJECTS; ++i) {
                HostSpot spot{objects[i], {0, 0, 0}};
                ObjectEdgeSet* set = findEdgeSet(instance.edgeSets, &spot);
                if (set == nullptr) continue;
                EXPECT_EQ(set->ready, 1);
                EXPECT_EQ(set->edgeCount, expectedEdges[i]);
                float sum = 0;
                for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
                    sum += set->vertices[set->edges[e].end].x + set->edgeInvLengthSq[e];
                }
                EXPECT_GT(sum, 0.0f);
                found.fetch_add(1, std::memory_order_relaxed);
            }
        }
    };
    auto builder = [&](int first) {
        for (int round = 0; round < 2; ++round) {
            for (int i = first; i < OBJECTS; i += 2) {
                std::lock_guard<std::mutex> lock(buildLock);
                HostSpot spot{objects[i], {0, 0, 0}};
                EXPECT_NE(
                    findOrBuildEdgeSet(instance.edgeSets, edgeSelectionSettings(instance), &spot),
                    nullptr);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int r = 0; r < 6; ++r) threads.emplace_back(reader);
    threads.emplace_back(builder, 0);
    threads.emplace_back(builder, 1);
    threads[6].join();
    threads[7].join();
    // On a loaded machine the readers may not have run yet: every set is built and none is
    // stale, so they find one soon.
    while (found.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    markEdgeSetsStale(instance.edgeSets);
    done.store(true, std::memory_order_relaxed);
    for (int r = 0; r < 6; ++r) threads[r].join();
    EXPECT_GT(found.load(), 0);
    int listed = 0;
    for (ObjectEdgeSet* set = instance.edgeSets; set != nullptr; set = set->next) {
        EXPECT_TRUE(isStale(*set));
        ++listed;
    }
    EXPECT_EQ(listed, OBJECTS);  // the second round found every set again
}

}  // namespace
}  // namespace tarnix
