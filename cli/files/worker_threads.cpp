// SPDX-License-Identifier: Apache-2.0
// The command's worker threads, started as far as the system allows.
#include "cli/files/worker_threads.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>  // std::bad_alloc
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/files/cli_error.h"

namespace tarnixcli {

namespace {

std::atomic<std::int32_t> startsAllowed{-1};
// Whether a refused start was reported: once per process is enough to explain the counts.
std::atomic<bool> shortReported{false};

/// Starts thread `index`; the system's reason when it will not.
bool startWorker(std::vector<std::thread>* threads, std::int32_t index,
                 const std::function<void(std::int32_t)>& work, std::string* reason) {
    const std::int32_t allowed = startsAllowed.load(std::memory_order_relaxed);
    if (allowed >= 0 && index >= allowed) {
        *reason = std::generic_category().message(EAGAIN);
        return false;
    }
    try {
        threads->emplace_back([&work, index] { work(index); });
        return true;
    } catch (const std::system_error& error) {
        *reason = error.code().message();
    } catch (const std::bad_alloc&) {
        *reason = "no memory for a thread";
    }
    return false;
}

}  // namespace

std::int32_t runWorkers(std::int32_t wanted, const std::function<void(std::int32_t)>& work,
                        const std::function<void()>& meanwhile) {
    std::vector<std::thread> threads;
    std::string reason;
    try {
        threads.reserve(static_cast<std::size_t>(wanted > 0 ? wanted : 0));
    } catch (const std::bad_alloc&) {
        // The vector grows as threads start instead.
    }
    for (std::int32_t index = 0; index < wanted; ++index) {
        if (!startWorker(&threads, index, work, &reason)) break;
    }
    const auto started = static_cast<std::int32_t>(threads.size());
    if (started == 0) {
        throw CliError("no worker thread could be started: " + reason, EXIT_RETRY);
    }
    if (started < wanted && !shortReported.exchange(true)) {
        std::fprintf(stderr, "tarnix: %d of %d worker threads started (%s): working on %d\n",
                     started, wanted, reason.c_str(), started);
    }
    // Joined however `meanwhile` ends.
    struct Join {
        std::vector<std::thread>& threads;
        ~Join() {
            for (std::thread& thread : threads) thread.join();
        }
    } join{threads};
    if (meanwhile) meanwhile();
    return started;
}

void limitWorkerStarts(std::int32_t allowed) {
    startsAllowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace tarnixcli
