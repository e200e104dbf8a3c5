// SPDX-License-Identifier: Apache-2.0
// The module allocator: every record and array of the module comes from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

/// Zero-filled room for `count` entries of `size` bytes, or null when memory runs out
/// (or the product overflows). Never throws. Zero entries is a valid, non-null empty array.
/// `file` and `line` name the call site, for the failure hook only.
void* allocZeroed(std::size_t count, std::size_t size, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) noexcept;

/// Releases what allocZeroed gave; null is ignored.
void freeMemory(void* memory) noexcept;

template <typename T>
T* allocArray(std::size_t count, const char* file = __builtin_FILE(),
              int line = __builtin_LINE()) noexcept {
    return static_cast<T*>(allocZeroed(count, sizeof(T), file, line));
}

template <typename T>
T* allocRecord(const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
    return allocArray<T>(1, file, line);
}

/// Test hook: how allocations fail.
enum class AllocFailureMode : std::uint8_t {
    Never,   ///< every allocation is served
    Once,    ///< only the Nth allocation fails
    FromNth  ///< the Nth and every later allocation fail
};

/// Counts allocations from now on and fails them as `mode` says, with `nth` counted from 1.
/// Until the first call nothing is counted.
void setAllocFailure(AllocFailureMode mode, std::uint64_t nth) noexcept;
/// Allocations made since the last setAllocFailure.
std::uint64_t allocationCount() noexcept;
/// Allocations refused since the last setAllocFailure.
std::uint64_t failedAllocationCount() noexcept;
/// The call site of the first allocation refused since the last setAllocFailure; a null
/// file when none was refused.
struct AllocSite {
    const char* file;
    int line;
};
AllocSite firstRefusedSite() noexcept;
/// Blocks currently live (allocated and not yet freed), over the module's lifetime.
std::int64_t liveAllocationCount() noexcept;

}  // namespace tarnix
