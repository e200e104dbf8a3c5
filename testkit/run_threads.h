// SPDX-License-Identifier: Apache-2.0
// Threads that start together, for the concurrency tests.
#pragma once

#include <latch>
#include <thread>
#include <vector>

namespace tarnix::testing {

/// Runs `body(thread number)` on `count` threads that start together.
template <typename Body>
void runThreads(int count, Body body) {
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            body(t);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace tarnix::testing
