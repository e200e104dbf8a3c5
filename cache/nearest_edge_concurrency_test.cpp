// SPDX-License-Identifier: Apache-2.0
// Many threads on one set through the nearest-edge query, each on its own slot.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "distance/edge_distance.h"
#include "testkit/edge_sets.h"

namespace tarnix {
namespace {

// Many threads query one set at once, each through its own slot (so each makes its own
// scratch array on first use), and get exactly the single-thread results.
TEST(NearestEdgeDistanceConcurrencyTest, ThreadsWithOwnSlotsMatchOneThread) {
    testing::TestSet set;
    testing::fillRandomSet(set.get(), 3000, 10.0f, 0.5f, 11);
    ASSERT_TRUE(buildEdgeClusters(set.get()));
    std::mt19937 random(12);
    std::uniform_real_distribution<double> where(-12, 12);
    std::vector<Vec3d> spots(400);
    for (Vec3d& spot : spots) spot = Vec3d{where(random), where(random), where(random)};
    std::vector<double> expected;
    for (const Vec3d& spot : spots) {
        expected.push_back(nearestEdgeDistance(set.get(), spot, MAX_THREAD_SLOTS - 1));
    }

    constexpr int THREADS = 16;
    std::vector<std::vector<double>> results(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads go through the spots backwards; the last one has no slot.
            std::int32_t slot = t == THREADS - 1 ? NO_THREAD_SLOT : t;
            results[t].resize(spots.size());
            for (std::size_t i = 0; i < spots.size(); ++i) {
                std::size_t k = t % 2 == 0 ? i : spots.size() - 1 - i;
                results[t][k] = nearestEdgeDistance(set.get(), spots[k], slot);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(results[t], expected) << "thread " << t;
        if (t < THREADS - 1) {
            EXPECT_NE(slotCell(set.get(), t).query.scratch, nullptr);
        }
    }
    EXPECT_EQ(slotCell(set.get(), THREADS - 1).query.scratch, nullptr);
}

}  // namespace
}  // namespace tarnix
