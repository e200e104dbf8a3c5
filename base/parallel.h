// SPDX-License-Identifier: Apache-2.0
// The set build's own worker threads: a bounded fork and join, nothing left running after.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace tarnix {

/// Most threads one build uses.
inline constexpr unsigned MAX_BUILD_THREADS = 16;

/// Threads a build uses: the limit set by setBuildThreads, else the processor's hardware
/// threads, at most MAX_BUILD_THREADS and at least 1.
unsigned buildThreads() noexcept;
/// Sets the limit (1 to MAX_BUILD_THREADS); 0 goes back to the processor's count.
void setBuildThreads(unsigned count) noexcept;

/// Tasks for `items` of work split in fixed ranges: one per `perTask` items, rounded up, at
/// least 1 and at most `most`. It depends on the work alone, never on the threads.
inline std::uint32_t tasksFor(std::uint64_t items, std::uint32_t perTask,
                              std::uint32_t most) noexcept {
    const std::uint64_t tasks = (items + perTask - 1) / perTask;
    return tasks < 1 ? 1 : (tasks > most ? most : static_cast<std::uint32_t>(tasks));
}

/// Where range `c` of `tasks` equal ranges over [0, count) starts.
inline std::uint32_t rangeStart(std::uint32_t count, std::uint32_t c,
                                std::uint32_t tasks) noexcept {
    return static_cast<std::uint32_t>(std::uint64_t{count} * c / tasks);
}

/// Test hook: in every runTasks, only the first `allowed` worker threads start; the others
/// fail to start, as when the system has no thread to give. UINT32_MAX lets all start.
void limitThreadStarts(std::uint32_t allowed) noexcept;

using TaskFunc = void (*)(void* context, std::uint32_t task) noexcept;

/// Worker threads kept for the length of one build. While one lives on a thread, every
/// runTasks there that would start workers hands its tasks to the crew's instead, started
/// as the task sets first need them and waiting between sets: a build of many passes starts
/// its threads once, not once per pass. The workers are joined when the crew ends, so
/// nothing is left running after the build. A crew made where one already serves, or inside
/// a task, does nothing. Tasks go to workers as runTasks says, so a crew changes no result.
class BuildCrew {
  public:
    BuildCrew() noexcept;
    ~BuildCrew();
    BuildCrew(const BuildCrew&) = delete;
    BuildCrew& operator=(const BuildCrew&) = delete;

    /// What runTasks does under this crew.
    void run(std::uint32_t count, TaskFunc task, void* context) noexcept;

  private:
    void start(std::uint32_t workers) noexcept;
    void work(std::uint32_t worker, std::uint64_t seen) noexcept;

    bool serving_ = false;    // false when another crew serves this thread
    std::uint32_t size_ = 1;  // workers, the caller being worker 0
    // Workers 1 to started_ - 1 run; once a thread could not be started no more are asked
    // for, and the others take the shares of those missing.
    std::uint32_t started_ = 1;
    bool refused_ = false;
    std::thread threads_[MAX_BUILD_THREADS];
    // The current task set, written before `generation_` moves on.
    TaskFunc task_ = nullptr;
    void* context_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t workers_ = 1;  // of the current set
    alignas(64) std::atomic<std::uint32_t> nextTask_{0};
    unsigned floatMode_ = 0;
    bool stop_ = false;
    alignas(64) std::atomic<std::uint64_t> generation_{0};
    alignas(64) std::atomic<std::uint32_t> busy_{0};  // running workers yet to finish the set
};

/// Runs task(context, i) once for each i in [0, count) and returns when all have run, on
/// W = min(buildThreads(), count) workers (under a BuildCrew, buildThreads() when the crew
/// started), the caller being one: each worker takes the lowest task not yet taken, so the
/// tasks start in order and a worker that finishes early takes more. Workers whose threads
/// cannot be started leave their share to the others. Workers compute in the caller's float
/// mode. Tasks must write disjoint data and allocate nothing, so the result is the same for
/// every W and every order in which the tasks run.
void runTasks(std::uint32_t count, TaskFunc task, void* context) noexcept;

/// The same for a callable `task(i)`.
template <typename Task>
void runTasks(std::uint32_t count, Task& task) noexcept {
    runTasks(
        count, [](void* context, std::uint32_t i) noexcept { (*static_cast<Task*>(context))(i); },
        &task);
}

/// Below this many items of work in all, starting workers costs more than they save (a
/// thread's start and join is a fraction of a millisecond).
inline constexpr std::uint64_t WORKERS_PAY_FROM = 131072;

/// runTasks for tasks that share `items` items of work: below WORKERS_PAY_FROM the caller
/// runs every task itself, which gives the same result (that holds for every count of
/// workers). For task counts fixed by the data's shape rather than by its size.
template <typename Task>
void runTasksOver(std::uint64_t items, std::uint32_t count, Task& task) noexcept {
    if (items < WORKERS_PAY_FROM) {
        for (std::uint32_t i = 0; i < count; ++i) task(i);
        return;
    }
    runTasks(count, task);
}

/// Pages of fresh memory are given their room on first write; each costs the writer a trip
/// through the system. A block about to be filled by one thread (from a host's scan, say)
/// has its pages written first by the build's workers, side by side: `memory` must hold
/// `bytes` zero bytes (from allocZeroed), and every page gets a zero written into it, which
/// leaves the block as it was. Blocks too small to pay for the workers are left alone.
void touchZeroedPages(void* memory, std::size_t bytes) noexcept;

}  // namespace tarnix
