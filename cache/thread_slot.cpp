// SPDX-License-Identifier: Apache-2.0
// The calling render thread's slot: the host's thread index, or a slot claimed per thread.
#include "cache/thread_slot.h"

#include <atomic>
#include <bit>  // std::countr_one
#include <cstdint>

#include "base/services.h"
#include "cache/slot_cell.h"

namespace tarnix {

namespace {

// Without the host's thread index, each thread claims a free slot on first use and hands
// it back when it ends. The claim (acquire) after a release (release) orders what the
// earlier owner wrote into the slot's entries before what the new owner reads.
std::atomic<std::uint64_t> claimedSlots{0};

static_assert(MAX_THREAD_SLOTS == 64, "claimedSlots holds one bit per slot");

std::int32_t claimFallbackSlot() noexcept {
    std::uint64_t claimed = claimedSlots.load(std::memory_order_relaxed);
    while (claimed != ~std::uint64_t{0}) {
        const int free = std::countr_one(claimed);
        const std::uint64_t bit = std::uint64_t{1} << free;
        if (claimedSlots.compare_exchange_weak(claimed, claimed | bit, std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
            return free;
        }
    }
    return NO_THREAD_SLOT;
}

struct FallbackSlot {
    std::int32_t slot = NO_THREAD_SLOT;

    ~FallbackSlot() {
        if (slot != NO_THREAD_SLOT) {
            claimedSlots.fetch_and(~(std::uint64_t{1} << slot), std::memory_order_release);
        }
    }
};

thread_local FallbackSlot fallbackSlot;

// A thread that found every slot taken tries again on its next call, so it gets a slot as
// soon as one is handed back.
std::int32_t fallbackThreadSlot() noexcept {
    if (fallbackSlot.slot == NO_THREAD_SLOT) {
        fallbackSlot.slot = claimFallbackSlot();
    }
    return fallbackSlot.slot;
}

}  // namespace

std::int32_t threadSlot() noexcept {
    const HostMtUtilFuncs* mt = services.mtUtil;
    if (mt == nullptr || mt->threadIndex == nullptr) {
        return fallbackThreadSlot();
    }
    const std::int32_t index = mt->threadIndex();
    if (index < 0) {
        return 0;
    }
    return index < MAX_THREAD_SLOTS ? index : NO_THREAD_SLOT;
}

}  // namespace tarnix
