// SPDX-License-Identifier: Apache-2.0
// The stand-in host's "Instance Update": the changed instances the module reports.
#include "standin/host_state.h"

namespace standin {

namespace {

std::int32_t instanceUpdate(const char* className, void* instance) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return 0;
    std::lock_guard lock(host->mutex);
    host->instanceUpdates.push_back({className != nullptr ? className : "", instance});
    return 1;
}

}  // namespace

const HostInstanceUpdateFuncs INSTANCE_UPDATE_FUNCS = {instanceUpdate};

std::vector<Host::InstanceUpdate> Host::instanceUpdates() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->instanceUpdates;
}

}  // namespace standin
