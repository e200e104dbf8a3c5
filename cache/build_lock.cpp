// The serialisation of edge-set builds: the host's lock, or a module-wide one.
#include "cache/build_lock.h"

#include <atomic>

#include "base/services.h"
#include "node/node_instance.h"

namespace tarnix {
namespace {

// The module-wide build lock: waits in the kernel, never throws.
std::atomic_flag fallbackBuildLock;

bool usesHostLock(const NodeInstance* instance) noexcept {
    return services.mtUtil != nullptr && instance->mtUtil != nullptr;
}

}  // namespace

bool lockEdgeSetBuilds(NodeInstance* instance) noexcept {
    if (usesHostLock(instance)) {
        services.mtUtil->lock(instance->mtUtil, 0);
        return true;
    }
    while (fallbackBuildLock.test_and_set(std::memory_order_acquire)) {
        fallbackBuildLock.wait(true, std::memory_order_relaxed);
    }
    return false;
}

void unlockEdgeSetBuilds(NodeInstance* instance, bool hostLock) noexcept {
    if (hostLock) {
        services.mtUtil->unlock(instance->mtUtil, 0);
        return;
    }
    fallbackBuildLock.clear(std::memory_order_release);
    fallbackBuildLock.notify_one();
}

}  // namespace tarnix
