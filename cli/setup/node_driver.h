// SPDX-License-Identifier: Apache-2.0
// One node instance of the module, driven as a host drives it: the stand-in host with its
// panel service, the module's servers activated through their records, an instance
// created through the handler record, its panel from the "NodeInterface" server.
//
// A driver may hold several instances in its host, as a host holds a node per surface: the
// first is made with the driver, more by addInstance. The set-up calls act on the selected
// one (the first unless select chose another); evaluation names its instance.
//
// The servers come either from the module linked into tarnix (the inspection commands,
// which also reach into the module's edge sets) or from tarnixer.so loaded with dlopen
// (evaluation and rendering, exactly as a host loads it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    HostNode node() const { return instances_[selected_].node; }
    void* instance() const { return instances_[selected_].instance; }
    /// The instance's panel as the "NodeInterface" server handed it over.
    HostPanel panel() const { return instances_[selected_].panel; }

    /// Makes another instance of the module in the same host, with its own node and panel;
    /// answers its number (the first instance's is 0). The selection is left as it was.
    std::size_t addInstance();
    std::size_t instanceCount() const { return instances_.size(); }
    /// The instance the set-up calls act on (node, instance, panel, loadScene, saveScene,
    /// output); not while evaluation runs.
    void select(std::size_t index) { selected_ = index; }
    std::size_t selected() const { return selected_; }

    /// Loads the instance's settings from a scene file through the module's load callback.
    void loadScene(const std::string& path);
    /// Saves them through the module's save callback, replacing the file whole; a missing
    /// folder of the file is made. A path that cannot be written is refused as checkWritable
    /// refuses it; a write failing after that (a full disk) is a CliError with EXIT_RETRY.
    void saveScene(const std::string& path);
    /// The render callback for a new time, to every instance in turn: vparms are read into
    /// the plain values.
    void newTime(std::int32_t frame, double time);

    /// The node's output of that name ("Alpha", "Color", ...), or a CliError.
    HostOutput output(const std::string& name) const;
    /// One evaluation call of the first instance, as a render thread makes it.
    void evaluate(HostSpot* spot, HostOutput output, standin::OutputValue* value) const {
        handler_->evaluate(first_, spot, output, value->handle());
    }
    /// One evaluation call of instance `index`: `output` is the first instance's, and the
    /// instance's own output of its name is asked for.
    void evaluate(std::size_t index, HostSpot* spot, HostOutput output,
                  standin::OutputValue* value) const {
        if (index == 0) return evaluate(spot, output, value);
        const Instance& own = instances_[index];
        handler_->evaluate(own.instance, spot, own.outputOf(output), value->handle());
    }

  private:
    NodeDriver();
    void activateLinked();
    void activateLoaded(const std::string& modulePath);
    struct Instance {
        HostNode node = nullptr;
        void* instance = nullptr;
        HostPanel panel = nullptr;
        // The first instance's outputs and this one's of the same name, in the node's order.
        std::vector<HostOutput> firstOutputs, outputs;
        HostOutput outputOf(HostOutput first) const {
            for (std::size_t k = 0; k < firstOutputs.size(); ++k) {
                if (firstOutputs[k] == first) return outputs[k];
            }
            return nullptr;
        }
    };

    void createInstance();
    void activateInterface(std::int32_t (*activate)(std::int32_t, HostGlobalFunc, void*, void*));
    std::int32_t (*interfaceActivate_)(std::int32_t, HostGlobalFunc, void*, void*) = nullptr;

    standin::Host host_;
    std::unique_ptr<standin::ModuleSession> session_;  // when loaded
    HostInstanceFuncs instanceFuncs_{};                // when linked
    HostRenderFuncs renderFuncs_{};
    HostNodeHandler linkedHandler_{};
    const HostNodeHandler* handler_ = nullptr;
    std::vector<Instance> instances_;
    std::size_t selected_ = 0;
    void* first_ = nullptr;  // the first instance's, read by every evaluation
};

}  // namespace tarnixcli
