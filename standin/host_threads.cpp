// SPDX-License-Identifier: Apache-2.0
// The stand-in host's "MultiThreading Utilities 3": lock handles and thread indices.
#include <algorithm>  // std::max

#include "standin/host_state.h"

namespace standin {

namespace {

// Hands out lock handles that each own an array of mutexes, locks and unlocks those by index, and
// keeps an index per thread. Creating and destroying go through the current host, which lists its
// live handles in mtHandles under its own mutex. Locking needs no host: it checks the handle and
// index and works on the handle's own mutexes. The thread index is thread_local, so setThreadIndex
// affects the calling thread alone, and a thread that has not set one reads 0.
thread_local std::int32_t currentThreadIndex = 0;

// "MultiThreading Utilities 3"

void countMtCall(Host::Impl* host) {
    // Only mtCalls depends on the counting switch; mtCreates, mtDestroys and lockCalls move
    // whether it is on or off.
    if (host != nullptr && countsRenderCalls()) {
        host->mtCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

HostMtUtil mtCreate(std::int32_t mutexCount) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return nullptr;
    countMtCall(host);
    auto* util = new HostMtUtilTy;
    // Mutex 0 always exists.
    util->mutexCount = std::max(mutexCount, 1);
    util->mutexes = std::make_unique<std::mutex[]>(static_cast<std::size_t>(util->mutexCount));
    std::lock_guard lock(host->mutex);
    host->mtHandles.insert(util);
    host->mtCreates.fetch_add(1, std::memory_order_relaxed);
    // Stores the count as asked for, not as raised: mtCreate(0) makes one mutex but records 0.
    host->lastMtMutexCount.store(mutexCount, std::memory_order_relaxed);
    return util;
}

void mtDestroy(HostMtUtil util) {
    Host::Impl* host = currentImpl();
    countMtCall(host);
    if (util == nullptr || host == nullptr) return;
    std::lock_guard lock(host->mutex);
    if (host->mtHandles.erase(util) == 0) return;  // not ours, or destroyed twice
    host->mtDestroys.fetch_add(1, std::memory_order_relaxed);
    delete util;
}

bool validMutex(HostMtUtil util, std::int32_t mutex) {
    // With a mutexCount of 2, indices 0 and 1 pass and 2 is refused.
    return util != nullptr && mutex >= 0 && mutex < util->mutexCount;
}

std::int32_t mtLock(HostMtUtil util, std::int32_t mutex) {
    Host::Impl* host = currentImpl();
    countMtCall(host);
    if (host != nullptr) host->lockCalls.fetch_add(1, std::memory_order_relaxed);
    if (!validMutex(util, mutex)) return 0;
    // May block for long, so the host's mutex is not held here.
    util->mutexes[static_cast<std::size_t>(mutex)].lock();
    return 1;
}

std::int32_t mtUnlock(HostMtUtil util, std::int32_t mutex) {
    countMtCall(currentImpl());
    if (!validMutex(util, mutex)) return 0;
    util->mutexes[static_cast<std::size_t>(mutex)].unlock();
    return 1;
}

// Asked on every evaluation: the host is looked up only when calls are counted.
std::int32_t mtThreadIndex() {
    if (countsRenderCalls()) countMtCall(currentImpl());
    return currentThreadIndex;
}

}  // namespace

const HostMtUtilFuncs MT_UTIL_FUNCS = {mtCreate, mtDestroy, mtLock, mtUnlock, mtThreadIndex};

// Threads

void setThreadIndex(std::int32_t index) noexcept { currentThreadIndex = index; }

std::int32_t threadIndex() noexcept { return currentThreadIndex; }

// Lock handles

std::int32_t Host::mtCreates() const { return impl_->mtCreates.load(); }
std::int32_t Host::mtDestroys() const { return impl_->mtDestroys.load(); }

std::int32_t Host::liveMtHandles() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::int32_t>(impl_->mtHandles.size());
}

std::int32_t Host::lastMtMutexCount() const { return impl_->lastMtMutexCount.load(); }
std::uint64_t Host::lockCalls() const { return impl_->lockCalls.load(); }
std::uint64_t Host::mtCalls() const { return impl_->mtCalls.load(); }

}  // namespace standin
