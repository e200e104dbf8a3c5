// SPDX-License-Identifier: Apache-2.0
#include "bench/module_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "module/module.h"

namespace bench {

// Sets up one node instance against an in-process host and serves edge sets from it to benchmarks.
// The constructor activates the handler, creates a node and its instance, binds the two and sends
// a first newTime; the destructor destroys the instance. A failed check ends in fail, which
// flushes its message and exits, so callers get no error to handle.
void fail(const std::string& message) {
    std::fprintf(stderr, "benchmark failed: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(1);
}

ModuleFixture::ModuleFixture() {
    host_.makeCurrent();
    // Render threads must not meet on the stand-in's call counters.
    host_.setRenderCallCounting(false);
    // Activation fills these member tables through the handler's pointers, and the calls below go
    // through them, so they are attached first.
    handler_.inst = &instanceFuncs_;
    handler_.rend = &renderFuncs_;
    std::int32_t result = tarnix::activateNodeHandler(
        HOST_NODE_INTERFACE_VERSION, standin::Host::globalLookup(), &handler_, nullptr);
    if (result != HOST_AFUNC_OK) fail("NodeHandler activation answered " + std::to_string(result));
    node_ = host_.createNode("Tarnixer");
    const char* error = nullptr;
    void* created = instanceFuncs_.create(instanceFuncs_.priv, node_, &error);
    if (!created) fail(std::string("instance creation: ") + (error ? error : "no error text"));
    instance_ = static_cast<tarnix::NodeInstance*>(created);
    host_.bindInstance(node_, instance_);
    // A null answer means success; otherwise it is the error text.
    if (const char* e = renderFuncs_.newTime(instance_, 0, 0.0)) fail(e);
}

ModuleFixture::~ModuleFixture() {
    if (instance_) instanceFuncs_.destroy(instance_);
}

HostItemId ModuleFixture::addObject(const meshfile::Mesh& mesh) { return host_.addObject(mesh); }

tarnix::ObjectEdgeSet* ModuleFixture::edgeSet(HostItemId object) {
    // Only the object id is set; the rest of the spot stays zero.
    HostSpot spot{};
    spot.objectId = object;
    tarnix::ObjectEdgeSet* set = tarnix::findEdgeSet(instance_->edgeSets, &spot);
    if (!set) {
        set = tarnix::findOrBuildEdgeSet(instance_->edgeSets,
                                         tarnix::edgeSelectionSettings(*instance_), &spot);
    }
    if (!set || !set->ready) fail("the edge set could not be built");
    return set;
}

void ModuleFixture::releaseEdgeSets() { tarnix::releaseEdgeSets(instance_->edgeSets); }

}  // namespace bench
