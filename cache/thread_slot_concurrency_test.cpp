// SPDX-License-Identifier: Apache-2.0
// The calling thread's slot without the host's thread service: a slot claimed per thread,
// distinct from every other live thread's, and handed back when the thread ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "cache/slot_cell.h"
#include "cache/thread_slot.h"
#include "testkit/run_threads.h"
#include "testkit/shading_fixture.h"

namespace tarnix::testing {
namespace {

class NoThreadServiceTest : public ShadingFixture {
  protected:
    void prepareHost() override { host->withhold(HOST_MT_UTIL); }
};

TEST_F(NoThreadServiceTest, FallbackSlotsAreDistinctAndHandedBack) {
    for (int round = 0; round < 2; ++round) {  // the second round reuses handed-back slots
        constexpr int THREADS = MAX_THREAD_SLOTS + 6;
        std::vector<std::int32_t> slots(THREADS);
        std::latch claimed(THREADS);
        runThreads(THREADS, [&](int t) {
            slots[t] = threadSlot();
            EXPECT_EQ(threadSlot(), slots[t]);  // a thread keeps its slot
            claimed.arrive_and_wait();          // all alive at once
        });
        std::set<std::int32_t> distinct;
        int without = 0;
        for (std::int32_t slot : slots) {
            if (slot == NO_THREAD_SLOT) {
                ++without;
                continue;
            }
            EXPECT_GE(slot, 0);
            EXPECT_LT(slot, MAX_THREAD_SLOTS);
            EXPECT_TRUE(distinct.insert(slot).second) << "slot " << slot << " twice";
        }
        // This thread may hold one slot itself.
        EXPECT_GE(distinct.size(), std::size_t(MAX_THREAD_SLOTS - 1)) << "round " << round;
        EXPECT_GE(without, THREADS - MAX_THREAD_SLOTS);
    }
}

}  // namespace
}  // namespace tarnix::testing
