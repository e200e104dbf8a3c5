// SPDX-License-Identifier: Apache-2.0
// The module linked into a test, activated against a stand-in host, with one node instance
// bound to its node: where the tests of the module's inner operations start.
#pragma once

#include <string>

#include "module/module.h"
#include "node/node_instance.h"
#include "standin/standin.h"

namespace tarnix::testing {

class LinkedNode {
  public:
    LinkedNode() = default;
    LinkedNode(const LinkedNode&) = delete;
    LinkedNode& operator=(const LinkedNode&) = delete;
    ~LinkedNode() { stop(); }

    /// Makes `host` current, activates "NodeHandler" against it, creates the instance on a
    /// new node called `nodeName` and binds it there. Empty on success, else what failed.
    std::string start(standin::Host& host, const char* nodeName = "Tarnixer") {
        host.makeCurrent();
        handler = HostNodeHandler{&instanceFuncs, nullptr, &renderFuncs, nullptr};
        if (activateNodeHandler(4, standin::Host::globalLookup(), &handler, nullptr) != 0) {
            return "activation failed";
        }
        node = host.createNode(nodeName);
        const char* error = nullptr;
        instance = static_cast<NodeInstance*>(createInstance(nullptr, node, &error));
        if (instance == nullptr) return error != nullptr ? error : "no instance";
        host.bindInstance(node, instance);
        standin::setThreadIndex(0);
        return {};
    }

    /// Destroys the instance; call it before the host goes.
    void stop() {
        if (instance != nullptr) destroyInstance(instance);
        instance = nullptr;
    }

    HostInstanceFuncs instanceFuncs{};
    HostRenderFuncs renderFuncs{};
    HostNodeHandler handler{};
    HostNode node = nullptr;
    NodeInstance* instance = nullptr;
};

}  // namespace tarnix::testing
