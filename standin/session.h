// SPDX-License-Identifier: Apache-2.0
// A module driven as a host drives it: load the file, check `_mod_descrip`, activate the
// servers with the current Host's lookup, and create, copy, destroy, move in time and
// evaluate instances through the records the activations filled.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_module.h"
#include "host/host_services.h"
#include "standin/standin.h"

namespace standin {

class ModuleSession {
  public:
    /// Uses `host` (made current) for every activation; the host outlives the session.
    explicit ModuleSession(Host& host);
    ~ModuleSession();  // destroys no instances: callers destroy what they made
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    /// Loads the module file, checks the descriptor's sync word and version, calls its
    /// startup. False with error() set on any failure.
    bool load(const std::string& modulePath);
    /// Activates the "NodeHandler" server (interface version 4 unless given); false with
    /// error() naming the activation result.
    bool activateHandler(std::int32_t version = HOST_NODE_INTERFACE_VERSION);
    /// Activates the "NodeInterface" server for an instance and answers the panel it
    /// handed over (null when none); false with error() naming the activation result.
    bool activateInterface(void* instance, void** panel,
                           std::int32_t version = HOST_NODE_INTERFACE_VERSION);
    /// Calls shutdown with the startup result and closes the library (also on destruction).
    void unload();

    const std::string& error() const { return error_; }
    const HostModuleDescriptor* descriptor() const { return descriptor_; }
    /// The server record of that class, or null.
    const HostServerRecord* findServer(const char* className) const;
    /// The handler record the "NodeHandler" activation filled.
    const HostNodeHandler& handler() const { return handler_; }
    bool isActivated() const { return activated_; }

    // Instances, through the handler record

    /// Creates an instance for a node (binding it to the node for input events); null
    /// with error() set to the module's error text on failure.
    void* createInstance(HostNode node);
    void destroyInstance(void* instance);
    /// The module's error text, or null.
    const char* copyInstance(void* to, void* from);
    const char* newTime(void* instance, std::int32_t frame, double time);
    const char* renderInit(void* instance, std::int32_t mode);
    void renderCleanup(void* instance);
    const char* saveInstance(void* instance, const HostSaveState* state);
    const char* loadInstance(void* instance, const HostLoadState* state);
    /// Evaluates one output at a spot into `value`.
    void evaluate(void* instance, HostSpot* spot, HostOutput output, OutputValue& value);

    /// The text of an activation result ("0 (activated)", "1 (wrong version)", ...).
    static std::string activationResultText(std::int32_t result);

  private:
    Host& host_;
    void* library_ = nullptr;
    const HostModuleDescriptor* descriptor_ = nullptr;
    void* startupResult_ = nullptr;
    bool started_ = false;
    bool activated_ = false;
    HostInstanceFuncs instanceFuncs_{};
    HostRenderFuncs renderFuncs_{};
    HostNodeHandler handler_{};
    std::string error_;
};

}  // namespace standin
