// The module allocator: every record and array of the module comes from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

/// Zero-filled room for `count` entries of `size` bytes, or null when memory runs out
/// (or the product overflows). Never throws. Zero entries is a valid, non-null empty array.
void* allocZeroed(std::size_t count, std::size_t size) noexcept;

/// Releases what allocZeroed gave; null is ignored.
void freeMemory(void* memory) noexcept;

template <typename T>
T* allocArray(std::size_t count) noexcept {
    return static_cast<T*>(allocZeroed(count, sizeof(T)));
}

template <typename T>
T* allocRecord() noexcept {
    return allocArray<T>(1);
}

/// Test hook: how allocations fail.
enum class AllocFailureMode : std::uint8_t {
    Never,   ///< every allocation is served
    Once,    ///< only the Nth allocation fails
    FromNth  ///< the Nth and every later allocation fail
};

/// Counts allocations from now on and fails them as `mode` says, with `nth` counted from 1.
void setAllocFailure(AllocFailureMode mode, std::uint64_t nth) noexcept;
/// Allocations made since the last setAllocFailure.
std::uint64_t allocationCount() noexcept;
/// Allocations refused since the last setAllocFailure.
std::uint64_t failedAllocationCount() noexcept;
/// Blocks currently live (allocated and not yet freed), over the module's lifetime.
std::int64_t liveAllocationCount() noexcept;

}  // namespace tarnix
