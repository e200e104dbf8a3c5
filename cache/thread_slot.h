// SPDX-License-Identifier: Apache-2.0
// The calling render thread's slot in every edge set: which of the sets' slot cells it uses.
#pragma once

#include <cstdint>

namespace tarnix {

/// The calling render thread's slot, 0 to MAX_THREAD_SLOTS - 1, or NO_THREAD_SLOT.
std::int32_t threadSlot() noexcept;

}  // namespace tarnix
