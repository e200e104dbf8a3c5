// SPDX-License-Identifier: Apache-2.0
// The worker threads when the system will not start them all: the work is done by those that
// start, and when none does, nothing runs and the command is told to retry.
#include "cli/files/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "cli/files/cli_error.h"

namespace tarnixcli {
namespace {

constexpr std::int32_t ITEMS = 5000;

/// Lifts the start limit however a test ends.
struct StartLimit {
    explicit StartLimit(std::int32_t allowed) { limitWorkerStarts(allowed); }
    ~StartLimit() { limitWorkerStarts(-1); }
};

TEST(WorkerThreads, TheThreadsThatStartShareAllTheWork) {
    struct Case {
        std::int32_t wanted, allowed, started;
    };
    for (const Case c : {Case{8, -1, 8}, Case{8, 3, 3}, Case{8, 1, 1}, Case{2, 5, 2}}) {
        const StartLimit limit(c.allowed);
        std::atomic<std::int32_t> next{0};
        std::vector<std::atomic<std::int32_t>> done(ITEMS);
        std::vector<std::atomic<std::int32_t>> ran(static_cast<std::size_t>(c.wanted));
        int watched = 0;
        const std::int32_t started = runWorkers(
            c.wanted,
            [&](std::int32_t index) {
                ran[static_cast<std::size_t>(index)].fetch_add(1);
                for (std::int32_t i; (i = next.fetch_add(1)) < ITEMS;) done[i].fetch_add(1);
            },
            [&] { ++watched; });
        EXPECT_EQ(started, c.started) << c.allowed;
        EXPECT_EQ(watched, 1) << c.allowed;
        for (std::int32_t index = 0; index < c.wanted; ++index) {
            EXPECT_EQ(ran[index].load(), index < c.started ? 1 : 0) << c.allowed << " " << index;
        }
        for (std::int32_t i = 0; i < ITEMS; ++i) ASSERT_EQ(done[i].load(), 1) << c.allowed;
    }
}

TEST(WorkerThreads, NoThreadAtAllRunsNothingAndAsksForARetry) {
    const StartLimit limit(0);
    bool worked = false, watched = false;
    try {
        runWorkers(
            4, [&](std::int32_t) { worked = true; }, [&] { watched = true; });
        ADD_FAILURE() << "ran without a thread";
    } catch (const CliError& error) {
        EXPECT_EQ(error.status(), EXIT_RETRY);
        EXPECT_EQ(std::string(error.what()).rfind("no worker thread could be started: ", 0), 0u)
            << error.what();
    }
    EXPECT_FALSE(worked);
    EXPECT_FALSE(watched);
}

}  // namespace
}  // namespace tarnixcli
