// SPDX-License-Identifier: Apache-2.0
// The module driven in-process by the stand-in host, for benchmarks that reach inside it:
// the "NodeHandler" server activated, one node instance at its default settings, objects
// whose edge sets are built by the module's own findOrBuildEdgeSet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache/edge_cache.h"
#include "host/host_module.h"
#include "node/node_instance.h"
#include "standin/standin.h"

namespace bench {

class ModuleFixture {
  public:
    /// Activates the handler against a fresh stand-in host and creates one instance;
    /// aborts the benchmark run with a message when either fails.
    ModuleFixture();
    ~ModuleFixture();
    ModuleFixture(const ModuleFixture&) = delete;
    ModuleFixture& operator=(const ModuleFixture&) = delete;

    standin::Host& host() { return host_; }
    tarnix::NodeInstance* instance() { return instance_; }
    HostNode node() const { return node_; }
    const HostNodeHandler& handler() const { return handler_; }

    HostItemId addObject(const meshfile::Mesh& mesh);
    /// The object's current edge set, built if it has none (exits loudly on failure).
    tarnix::ObjectEdgeSet* edgeSet(HostItemId object);
    /// Drops every edge set of the instance, so the next edgeSet() builds anew.
    void releaseEdgeSets();

  private:
    standin::Host host_;
    HostInstanceFuncs instanceFuncs_{};
    HostRenderFuncs renderFuncs_{};
    HostNodeHandler handler_{};
    HostNode node_ = nullptr;
    tarnix::NodeInstance* instance_ = nullptr;
};

/// Prints the message to stderr and ends the process with status 1: a benchmark whose
/// set-up or answer check fails must not report figures.
[[noreturn]] void fail(const std::string& message);

}  // namespace bench
