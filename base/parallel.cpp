#include "base/parallel.h"

#include <algorithm>  // std::min, std::clamp
#include <atomic>
#include <exception>
#include <functional>  // std::cref
#include <thread>

namespace tarnix {
namespace {

std::atomic<unsigned> threadLimit{0};
// Set while a thread runs tasks of a runTasks with several workers: a runTasks inside such
// a task runs on its own thread, so the threads stay bounded.
thread_local bool runningTasks = false;
std::atomic<std::uint32_t> startsAllowed{UINT32_MAX};

struct Share {
    TaskFunc task;
    void* context;
    std::uint32_t count;
    std::uint32_t stride;
};

void runShare(const Share& share, std::uint32_t worker) noexcept {
    runningTasks = true;
    for (std::uint32_t i = worker; i < share.count; i += share.stride) {
        share.task(share.context, i);
    }
}

}  // namespace

unsigned buildThreads() noexcept {
    unsigned limit = threadLimit.load(std::memory_order_relaxed);
    if (limit == 0) limit = std::thread::hardware_concurrency();
    return std::clamp(limit, 1u, MAX_BUILD_THREADS);
}

void setBuildThreads(unsigned count) noexcept {
    threadLimit.store(std::min(count, MAX_BUILD_THREADS), std::memory_order_relaxed);
}

void limitThreadStarts(std::uint32_t allowed) noexcept {
    startsAllowed.store(allowed, std::memory_order_relaxed);
}

void runTasks(std::uint32_t count, TaskFunc task, void* context) noexcept {
    const std::uint32_t workers = runningTasks ? 1 : std::min<std::uint32_t>(buildThreads(), count);
    if (workers <= 1) {
        for (std::uint32_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    const Share share{task, context, count, workers};
    std::thread threads[MAX_BUILD_THREADS];
    bool started[MAX_BUILD_THREADS] = {};
    for (std::uint32_t w = 1; w < share.stride; ++w) {
        if (w > startsAllowed.load(std::memory_order_relaxed)) break;
        try {
            threads[w] = std::thread(runShare, std::cref(share), w);
            started[w] = true;
        } catch (const std::exception&) {
            // No thread (std::system_error) or no memory for one: the caller runs the
            // shares of the workers not started.
            break;
        }
    }
    runShare(share, 0);
    runningTasks = false;
    for (std::uint32_t w = 1; w < share.stride; ++w) {
        if (started[w]) {
            threads[w].join();
        } else {
            runShare(share, w);
            runningTasks = false;
        }
    }
}

}  // namespace tarnix
