// The calling render thread's slot in every edge set.
#pragma once

#include <cstdint>

namespace tarnix {

/// The calling render thread's slot, 0 to MAX_THREAD_SLOTS - 1, or NO_THREAD_SLOT.
std::int32_t threadSlot() noexcept;

}  // namespace tarnix
