// SPDX-License-Identifier: Apache-2.0
// The stand-in host's global lookup: which Host is current, and the service records it
// answers by name.
#include <utility>  // std::pair

#include "standin/host_state.h"
#include "standin/panel_recorder.h"

namespace standin {

namespace {

// Does not own the host. It is kept in step with currentHostImpl, which the service functions
// read.
std::atomic<Host*> currentHost{nullptr};

// The function carries no context, so it finds its host at each call. A pointer obtained once
// therefore follows whichever host is current, and answers null when there is none.
void* globalLookupFunc(const char* serviceName, std::int32_t /*useMode*/) {
    Host* host = Host::current();
    return host != nullptr ? host->lookup(serviceName) : nullptr;
}

// Records shared by all hosts. The panel service is absent because each host has its own record in
// xpanel.
const std::pair<const char*, const void*> SERVICES[] = {
    {HOST_NODE_INPUT_FUNCS, &NODE_INPUT_FUNCS},
    {HOST_NODE_OUTPUT_FUNCS, &NODE_OUTPUT_FUNCS},
    {HOST_NODE_FUNCS, &NODE_FUNCS},
    {HOST_NODE_UTILITY_FUNCS, &NODE_UTILITY_FUNCS},
    {HOST_ITEM_INFO, &ITEM_INFO},
    {HOST_OBJECT_INFO, &OBJECT_INFO},
    {HOST_MT_UTIL, &MT_UTIL_FUNCS},
    {HOST_ENVELOPE_FUNCS, &ENVELOPE_FUNCS},
    {HOST_VPARM_FUNCS, &VPARM_FUNCS},
    {HOST_INSTANCE_UPDATE, &INSTANCE_UPDATE_FUNCS},
};

}  // namespace

Host::Host() : xpanel(panelRecorderFuncs()), impl_(std::make_unique<Impl>()) { makeCurrent(); }

Host::~Host() {
    // The exchange clears the pointers only if this host is still current: with A created, then B,
    // destroying A leaves B current. A local is needed because a failed exchange overwrites it.
    Host* self = this;
    if (currentHost.compare_exchange_strong(self, nullptr)) {
        currentHostImpl.store(nullptr, std::memory_order_release);
    }
}

Host* Host::current() { return currentHost.load(std::memory_order_acquire); }

void Host::makeCurrent() {
    // The Impl is published first, so a thread that sees the new host through current() also sees
    // its Impl.
    currentHostImpl.store(impl_.get(), std::memory_order_release);
    currentHost.store(this, std::memory_order_release);
}

// Global lookup

HostGlobalFunc Host::globalLookup() { return globalLookupFunc; }

void* Host::lookup(const char* serviceName) {
    std::string name = serviceName != nullptr ? serviceName : "";
    {
        std::lock_guard lock(impl_->mutex);
        // Noted before the withheld check, so lookups() also lists requests that were refused or
        // unknown. A null name is noted as an empty string.
        impl_->lookups.push_back(name);
        if (impl_->withheld.count(name) != 0) return nullptr;
    }
    if (name == HOST_XPANEL_FUNCS) return const_cast<HostXPanelFuncs*>(xpanel);
    for (const auto& [serviceNameOf, record] : SERVICES) {
        if (name == serviceNameOf) return const_cast<void*>(record);
    }
    return nullptr;
}

// Affects later lookups only; a record already handed out keeps working.
void Host::withhold(const std::string& serviceName) {
    std::lock_guard lock(impl_->mutex);
    impl_->withheld.insert(serviceName);
}

void Host::provide(const std::string& serviceName) {
    std::lock_guard lock(impl_->mutex);
    impl_->withheld.erase(serviceName);
}

void Host::provideAll() {
    std::lock_guard lock(impl_->mutex);
    impl_->withheld.clear();
}

std::vector<std::string> Host::lookups() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lookups;
}

void Host::clearLookups() {
    std::lock_guard lock(impl_->mutex);
    impl_->lookups.clear();
}

// These accessors bypass lookup(): they add nothing to lookups() and answer even for a withheld
// service.
const HostNodeInputFuncs* Host::nodeInputFuncs() const { return &NODE_INPUT_FUNCS; }
const HostNodeOutputFuncs* Host::nodeOutputFuncs() const { return &NODE_OUTPUT_FUNCS; }
const HostNodeFuncs* Host::nodeFuncs() const { return &NODE_FUNCS; }
const HostNodeUtilityFuncs* Host::nodeUtilityFuncs() const { return &NODE_UTILITY_FUNCS; }
const HostItemInfo* Host::itemInfo() const { return &ITEM_INFO; }
const HostObjectInfo* Host::objectInfo() const { return &OBJECT_INFO; }
const HostMtUtilFuncs* Host::mtUtilFuncs() const { return &MT_UTIL_FUNCS; }
const HostEnvelopeFuncs* Host::envelopeFuncs() const { return &ENVELOPE_FUNCS; }
const HostVParmFuncs* Host::vparmFuncs() const { return &VPARM_FUNCS; }
const HostInstanceUpdateFuncs* Host::instanceUpdateFuncs() const { return &INSTANCE_UPDATE_FUNCS; }

}  // namespace standin
