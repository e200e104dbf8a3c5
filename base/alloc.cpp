// SPDX-License-Identifier: Apache-2.0
#include "base/alloc.h"

#include <atomic>
#include <cstdlib>  // std::calloc, std::free

namespace tarnix {
namespace {

// Allocations are counted only once the test hook has been set: a module that never sets
// it writes no shared counter but `liveBlocks` per allocation. (The build's worker threads
// allocate nothing; the blocks of a build all come from the thread that runs it.)
std::atomic<bool> hookSet{false};
std::atomic<AllocFailureMode> failureMode{AllocFailureMode::Never};
std::atomic<std::uint64_t> failureNth{0};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> failures{0};
std::atomic<std::int64_t> liveBlocks{0};
std::atomic<const char*> refusedFile{nullptr};
std::atomic<int> refusedLine{0};

bool shouldFail(std::uint64_t ordinal) noexcept {
    switch (failureMode.load(std::memory_order_relaxed)) {
        case AllocFailureMode::Once:
            return ordinal == failureNth.load(std::memory_order_relaxed);
        case AllocFailureMode::FromNth:
            return ordinal >= failureNth.load(std::memory_order_relaxed);
        case AllocFailureMode::Never:
            break;
    }
    return false;
}

}  // namespace

void* allocZeroed(std::size_t count, std::size_t size, const char* file, int line) noexcept {
    if (hookSet.load(std::memory_order_relaxed) &&
        shouldFail(allocations.fetch_add(1, std::memory_order_relaxed) + 1)) {
        if (failures.fetch_add(1, std::memory_order_relaxed) == 0) {
            refusedLine.store(line, std::memory_order_relaxed);
            refusedFile.store(file, std::memory_order_relaxed);
        }
        return nullptr;
    }
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    std::size_t bytes = count * size;
    // An empty array is still a distinct, valid block: one byte of room.
    void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (memory != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

void freeMemory(void* memory) noexcept {
    if (memory == nullptr) return;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(memory);
}

void setAllocFailure(AllocFailureMode mode, std::uint64_t nth) noexcept {
    failureMode.store(AllocFailureMode::Never, std::memory_order_relaxed);
    allocations.store(0, std::memory_order_relaxed);
    failures.store(0, std::memory_order_relaxed);
    refusedFile.store(nullptr, std::memory_order_relaxed);
    refusedLine.store(0, std::memory_order_relaxed);
    failureNth.store(nth, std::memory_order_relaxed);
    failureMode.store(mode, std::memory_order_relaxed);
    hookSet.store(true, std::memory_order_relaxed);
}

std::uint64_t allocationCount() noexcept { return allocations.load(std::memory_order_relaxed); }

std::uint64_t failedAllocationCount() noexcept { return failures.load(std::memory_order_relaxed); }

AllocSite firstRefusedSite() noexcept {
    return AllocSite{refusedFile.load(std::memory_order_relaxed),
                     refusedLine.load(std::memory_order_relaxed)};
}

std::int64_t liveAllocationCount() noexcept { return liveBlocks.load(std::memory_order_relaxed); }

}  // namespace tarnix
