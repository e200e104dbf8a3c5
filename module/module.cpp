// SPDX-License-Identifier: Apache-2.0
// The server records, their tag list and the activation of both servers.
#include "module/module.h"

#include "base/services.h"
#include "node/node_instance.h"
#include "node/persistence.h"
#include "panel/node_panel.h"
#include "shading/evaluate.h"

namespace tarnix {

namespace {

const char NODE_NAME[] = "Tarnixer";
const char NODE_GROUP[] = "Hollowmark";
// The value startup answers: not null, and no state behind it.
constexpr std::uintptr_t STARTUP_RESULT = 4;

template <typename Service>
const Service* lookUp(HostGlobalFunc global, const char* name) noexcept {
    return static_cast<const Service*>(global(name, 0));
}

void lookUpHandlerServices(HostGlobalFunc global) noexcept {
    services.nodeInput = lookUp<HostNodeInputFuncs>(global, HOST_NODE_INPUT_FUNCS);
    services.nodeOutput = lookUp<HostNodeOutputFuncs>(global, HOST_NODE_OUTPUT_FUNCS);
    services.nodeFuncs = lookUp<HostNodeFuncs>(global, HOST_NODE_FUNCS);
    services.nodeUtility = lookUp<HostNodeUtilityFuncs>(global, HOST_NODE_UTILITY_FUNCS);
    services.itemInfo = lookUp<HostItemInfo>(global, HOST_ITEM_INFO);
    services.objectInfo = lookUp<HostObjectInfo>(global, HOST_OBJECT_INFO);
    services.mtUtil = lookUp<HostMtUtilFuncs>(global, HOST_MT_UTIL);
    services.envelopes = lookUp<HostEnvelopeFuncs>(global, HOST_ENVELOPE_FUNCS);
    services.vparm = lookUp<HostVParmFuncs>(global, HOST_VPARM_FUNCS);
}

// Item Info, Object Info and MultiThreading Utilities are optional: their users test them.
bool hasRequiredHandlerServices() noexcept {
    return services.nodeInput != nullptr && services.nodeOutput != nullptr &&
           services.nodeFuncs != nullptr && services.nodeUtility != nullptr &&
           services.envelopes != nullptr && services.vparm != nullptr;
}

void fillHandlerRecord(HostNodeHandler* handler, HostGlobalFunc global) noexcept {
    HostInstanceFuncs* inst = handler->inst;
    // The private-data slot carries the lookup itself; no callback reads it back.
    inst->priv = reinterpret_cast<void*>(global);
    inst->create = createInstance;
    inst->destroy = destroyInstance;
    inst->copy = copyInstance;
    inst->load = loadInstance;
    inst->save = saveInstance;
    HostRenderFuncs* rend = handler->rend;
    rend->init = renderInit;
    rend->cleanup = renderCleanup;
    rend->newTime = newTime;
    handler->evaluate = evaluateOutput;
}

}  // namespace

// Server records

const HostServerTag serverTags[2] = {
    {NODE_GROUP, HOST_SERVER_NODE_GROUP},
    {"", 0},
};

HostServerRecord serverRecords[3] = {
    {HOST_NODE_HANDLER_CLASS, NODE_NAME, activateNodeHandler, serverTags},
    {HOST_NODE_INTERFACE_CLASS, NODE_NAME, activateNodeInterface, serverTags},
    {nullptr, nullptr, nullptr, nullptr},
};

// Start and stop

void* moduleStartup() noexcept { return reinterpret_cast<void*>(STARTUP_RESULT); }

void moduleShutdown(void* /*startupResult*/) noexcept {}

// Activation

std::int32_t activateNodeHandler(std::int32_t version, HostGlobalFunc global, void* local,
                                 void* /*serverData*/) noexcept {
    if (version != HOST_NODE_INTERFACE_VERSION) return HOST_AFUNC_BADVERSION;
    // A record (or a callbacks record in it) that is missing has nothing to be filled:
    // answer before any lookup, so such a call changes nothing, as a wrong version does.
    auto* handler = static_cast<HostNodeHandler*>(local);
    if (handler == nullptr || handler->inst == nullptr || handler->rend == nullptr) {
        return HOST_AFUNC_BADLOCAL;
    }
    if (global == nullptr) return HOST_AFUNC_BADGLOBAL;
    lookUpHandlerServices(global);
    if (!hasRequiredHandlerServices()) return HOST_AFUNC_BADGLOBAL;
    fillHandlerRecord(handler, global);
    return HOST_AFUNC_OK;
}

std::int32_t activateNodeInterface(std::int32_t /*version*/, HostGlobalFunc global, void* local,
                                   void* /*serverData*/) noexcept {
    auto* record = static_cast<HostNodeInterface*>(local);
    if (record == nullptr) return HOST_AFUNC_BADLOCAL;
    if (global == nullptr) return HOST_AFUNC_BADGLOBAL;
    services.instanceUpdate = lookUp<HostInstanceUpdateFuncs>(global, HOST_INSTANCE_UPDATE);
    services.xpanel = lookUp<HostXPanelFuncs>(global, HOST_XPANEL_FUNCS);
    if (services.instanceUpdate == nullptr || services.xpanel == nullptr) {
        return HOST_AFUNC_BADGLOBAL;
    }
    auto* instance = static_cast<NodeInstance*>(record->instance);
    record->panel = instance != nullptr ? buildNodePanel(instance) : nullptr;
    record->options = nullptr;
    record->command = nullptr;
    return HOST_AFUNC_OK;
}

}  // namespace tarnix
