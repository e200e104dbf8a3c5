// SPDX-License-Identifier: Apache-2.0
// One node instance of the module, driven as a host drives it: the stand-in host with its
// panel service, the module's servers activated through their records, an instance
// created through the handler record, its panel from the "NodeInterface" server.
//
// The servers come either from the module linked into tarnix (the inspection commands,
// which also reach into the module's edge sets) or from tarnixer.so loaded with dlopen
// (evaluation and rendering, exactly as a host loads it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_module.h"
#include "standin/session.h"
#include "standin/standin.h"

namespace tarnixcli {

class NodeDriver {
  public:
    /// Activates the module linked into this program.
    static std::unique_ptr<NodeDriver> linked();
    /// Loads and activates the module file; a CliError naming the file and the failure
    /// (the activation result included) when that fails.
    static std::unique_ptr<NodeDriver> loaded(const std::string& modulePath);

    ~NodeDriver();
    NodeDriver(const NodeDriver&) = delete;
    NodeDriver& operator=(const NodeDriver&) = delete;

    standin::Host& host() { return host_; }
    HostNode node() const { return node_; }
    void* instance() const { return instance_; }
    /// The instance's panel as the "NodeInterface" server handed it over.
    HostPanel panel() const { return panel_; }

    /// Loads the instance's settings from a scene file through the module's load callback.
    void loadScene(const std::string& path);
    /// Saves them through the module's save callback, replacing the file whole; a missing
    /// folder of the file is made. A path that cannot be written is refused as checkWritable
    /// refuses it; a write failing after that (a full disk) is a CliError with EXIT_RETRY.
    void saveScene(const std::string& path);
    /// The render callback for a new time: vparms are read into the plain values.
    void newTime(std::int32_t frame, double time);

    /// The node's output of that name ("Alpha", "Color", ...), or a CliError.
    HostOutput output(const std::string& name) const;
    /// One evaluation call, as a render thread makes it.
    void evaluate(HostSpot* spot, HostOutput output, standin::OutputValue* value) const {
        handler_->evaluate(instance_, spot, output, value->handle());
    }

  private:
    NodeDriver();
    void activateLinked();
    void activateLoaded(const std::string& modulePath);
    void createInstance();
    void activateInterface(std::int32_t (*activate)(std::int32_t, HostGlobalFunc, void*, void*));

    standin::Host host_;
    std::unique_ptr<standin::ModuleSession> session_;  // when loaded
    HostInstanceFuncs instanceFuncs_{};                // when linked
    HostRenderFuncs renderFuncs_{};
    HostNodeHandler linkedHandler_{};
    const HostNodeHandler* handler_ = nullptr;
    HostNode node_ = nullptr;
    void* instance_ = nullptr;
    HostPanel panel_ = nullptr;
};

}  // namespace tarnixcli
