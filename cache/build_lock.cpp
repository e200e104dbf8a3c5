// SPDX-License-Identifier: Apache-2.0
// The serialisation of edge-set builds: the host's lock, or a module-wide one.
#include "cache/build_lock.h"

#include <atomic>

#include "base/services.h"

namespace tarnix {
namespace {

// The module-wide build lock: waits in the kernel, never throws.
std::atomic_flag fallbackBuildLock;

bool usesHostLock(HostMtUtil mtUtil) noexcept {
    return services.mtUtil != nullptr && mtUtil != nullptr;
}

}  // namespace

bool lockEdgeSetBuilds(HostMtUtil mtUtil) noexcept {
    if (usesHostLock(mtUtil)) {
        services.mtUtil->lock(mtUtil, 0);
        return true;
    }
    while (fallbackBuildLock.test_and_set(std::memory_order_acquire)) {
        fallbackBuildLock.wait(true, std::memory_order_relaxed);
    }
    return false;
}

void unlockEdgeSetBuilds(HostMtUtil mtUtil, bool hostLock) noexcept {
    if (hostLock) {
        services.mtUtil->unlock(mtUtil, 0);
        return;
    }
    fallbackBuildLock.clear(std::memory_order_release);
    fallbackBuildLock.notify_one();
}

}  // namespace tarnix
