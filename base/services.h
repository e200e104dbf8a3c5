// SPDX-License-Identifier: Apache-2.0
// The module-wide host service pointers: null until an activation stores what the host
// returned for each service; never released.
#pragma once

#include "host/host_services.h"

namespace tarnix {

struct HostServices {
    // Stored by "NodeHandler" activation.
    const HostNodeInputFuncs* nodeInput = nullptr;
    const HostNodeOutputFuncs* nodeOutput = nullptr;
    const HostNodeFuncs* nodeFuncs = nullptr;
    const HostNodeUtilityFuncs* nodeUtility = nullptr;
    const HostItemInfo* itemInfo = nullptr;
    const HostObjectInfo* objectInfo = nullptr;
    const HostMtUtilFuncs* mtUtil = nullptr;
    const HostEnvelopeFuncs* envelopes = nullptr;
    const HostVParmFuncs* vparm = nullptr;
    // Stored by "NodeInterface" activation.
    const HostInstanceUpdateFuncs* instanceUpdate = nullptr;
    const HostXPanelFuncs* xpanel = nullptr;
};

/// The one set of service pointers of the module.
extern HostServices services;

}  // namespace tarnix
