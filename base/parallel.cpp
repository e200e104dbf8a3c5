// SPDX-License-Identifier: Apache-2.0
#include "base/parallel.h"

#include <immintrin.h>  // _mm_pause; _mm_getcsr, _mm_setcsr for the float mode

#include <algorithm>  // std::min, std::clamp
#include <exception>

namespace tarnix {
namespace {

std::atomic<unsigned> threadLimit{0};
// Set while a thread runs tasks of a runTasks with several workers: a runTasks inside such
// a task runs on its own thread, so the threads stay bounded.
thread_local bool runningTasks = false;
std::atomic<std::uint32_t> startsAllowed{UINT32_MAX};
// The crew that serves this thread's runTasks, if any.
thread_local BuildCrew* currentCrew = nullptr;

/// Runs tasks of [0, count), each the lowest not yet taken from `next`, until none is left.
void takeTasks(TaskFunc task, void* context, std::uint32_t count,
               std::atomic<std::uint32_t>* next) noexcept {
    for (std::uint32_t i = next->fetch_add(1, std::memory_order_relaxed); i < count;
         i = next->fetch_add(1, std::memory_order_relaxed)) {
        task(context, i);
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
    if (currentCrew != nullptr) {
        currentCrew->run(count, task, context);
        return;
    }
    BuildCrew crew;  // for this one set: its workers start for it and are joined after it
    crew.run(count, task, context);
}

// The crew

namespace {

/// A waiting worker checks its value this many times with a pause between, then this many
/// times giving up its processor between, then sleeps on it: about the gap between two passes
/// of a build, far less than a thread's start. Giving way matters where the build has more
/// threads than free processors: a worker that only spun kept the one with work from running.
constexpr int SPINS = 128;
constexpr int YIELDS = 64;

/// Waits until `value` is no longer `old`, and answers what it became.
template <typename T>
T awaitChange(const std::atomic<T>& value, T old) noexcept {
    for (int i = 0; i < SPINS; ++i) {
        const T now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        _mm_pause();
    }
    for (int i = 0; i < YIELDS; ++i) {
        const T now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        std::this_thread::yield();
    }
    for (;;) {
        value.wait(old, std::memory_order_acquire);
        const T now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
}

}  // namespace

BuildCrew::BuildCrew() noexcept {
    if (currentCrew != nullptr || runningTasks) return;
    serving_ = true;
    size_ = buildThreads();
    currentCrew = this;
}

BuildCrew::~BuildCrew() {
    if (!serving_) return;
    currentCrew = nullptr;
    if (started_ == 1) return;
    stop_ = true;
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::uint32_t w = 1; w < started_; ++w) threads_[w].join();
}

/// Starts the workers below `workers` not started yet; each waits for the set after the
/// current one.
void BuildCrew::start(std::uint32_t workers) noexcept {
    const std::uint64_t seen = generation_.load(std::memory_order_relaxed);
    for (; !refused_ && started_ < workers; ++started_) {
        const std::uint32_t w = started_;
        refused_ = w > startsAllowed.load(std::memory_order_relaxed);
        if (refused_) break;
        try {
            threads_[w] = std::thread([this, w, seen] { work(w, seen); });
        } catch (const std::exception&) {
            // No thread (std::system_error) or no memory for one.
            refused_ = true;
            break;
        }
    }
}

void BuildCrew::work(std::uint32_t worker, std::uint64_t seen) noexcept {
    runningTasks = true;
    for (;;) {
        seen = awaitChange(generation_, seen);
        if (stop_) return;
        if (worker < workers_) {
            _mm_setcsr(floatMode_);
            takeTasks(task_, context_, count_, &nextTask_);
        }
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) busy_.notify_one();
    }
}

void BuildCrew::run(std::uint32_t count, TaskFunc task, void* context) noexcept {
    workers_ = std::min(size_, count);
    start(workers_);
    task_ = task;
    context_ = context;
    count_ = count;
    floatMode_ = _mm_getcsr();
    nextTask_.store(0, std::memory_order_relaxed);
    busy_.store(started_ - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    runningTasks = true;
    takeTasks(task, context, count, &nextTask_);
    runningTasks = false;
    for (std::uint32_t left = busy_.load(std::memory_order_acquire); left != 0;) {
        left = awaitChange(busy_, left);
    }
}

// Fresh pages

namespace {

/// The page size this writes one byte per: the least any supported system uses, so that
/// no page is missed on systems with larger ones.
constexpr std::size_t PAGE_BYTES = 4096;
/// Blocks of fewer pages are left alone: their faults cost about what starting the workers
/// does.
constexpr std::size_t TOUCH_PAGES_FROM = 1024;
/// Pages per task, about.
constexpr std::size_t PAGES_PER_TASK = 1024;
constexpr std::uint32_t PAGE_TASKS = 64;

}  // namespace

void touchZeroedPages(void* memory, std::size_t bytes) noexcept {
    const std::size_t pages = bytes / PAGE_BYTES;
    if (memory == nullptr || pages < TOUCH_PAGES_FROM) return;
    auto* first = static_cast<volatile unsigned char*>(memory);
    const std::uint32_t tasks = tasksFor(pages, PAGES_PER_TASK, PAGE_TASKS);
    auto touch = [first, pages, tasks](std::uint32_t t) {
        const std::size_t last = pages * (t + 1) / tasks;
        for (std::size_t p = pages * t / tasks; p < last; ++p) {
            first[p * PAGE_BYTES] = 0;
        }
    };
    runTasks(tasks, touch);
}

}  // namespace tarnix
