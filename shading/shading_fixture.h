// A stand-in host with the "NodeHandler" activated and one node instance, for the
// shading tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "module/module.h"
#include "base/services.h"
#include "node/node_instance.h"
#include "shading/evaluate.h"
#include "standin/standin.h"

namespace tarnix::testing {

/// A flat n x n grid of unit quads in the plane z = 0 from (0, 0) to (n, n): its only
/// selected edges are the 4n perimeter edges.
inline standin::Mesh gridMesh(std::uint32_t n) {
    standin::Mesh mesh;
    for (std::uint32_t j = 0; j <= n; ++j) {
        for (std::uint32_t i = 0; i <= n; ++i) {
            mesh.points.push_back({float(i), float(j), 0.0f});
        }
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i;
            mesh.polygons.push_back({a, a + 1, a + n + 2, a + n + 1});
        }
    }
    return mesh;
}

class ShadingFixture : public ::testing::Test {
  protected:
    /// Withhold services before SetUp activates (e.g. "MultiThreading Utilities 3").
    virtual void prepareHost() {}

    void SetUp() override {
        host = std::make_unique<standin::Host>();
        host->makeCurrent();
        prepareHost();
        HostNodeHandler handler{};
        handler.inst = &instanceFuncs;
        handler.rend = &renderFuncs;
        ASSERT_EQ(activateNodeHandler(4, standin::Host::globalLookup(), &handler, nullptr), 0);
        node = host->createNode("Tarnixer");
        const char* error = nullptr;
        instance = static_cast<NodeInstance*>(createInstance(nullptr, node, &error));
        ASSERT_NE(instance, nullptr) << (error ? error : "");
        host->bindInstance(node, instance);
        standin::setThreadIndex(0);
    }

    void TearDown() override {
        if (instance != nullptr) destroyInstance(instance);
        host.reset();
    }

    HostSpot spotAt(HostItemId object, double x, double y, double z) const {
        HostSpot spot{};
        spot.objectId = object;
        spot.position[0] = x;
        spot.position[1] = y;
        spot.position[2] = z;
        return spot;
    }

    /// Evaluates one output; `written` tells whether the module set a value.
    standin::OutputValue evaluate(HostSpot& spot, HostOutput output) {
        standin::OutputValue value(output);
        evaluateOutput(instance, &spot, output, value.handle());
        return value;
    }

    double alphaAt(HostSpot& spot) {
        const standin::OutputValue value = evaluate(spot, instance->alphaOutput);
        EXPECT_TRUE(value.written);
        return value.values[0];
    }

    HostInput input(const char* name) const {
        HostInput handle = host->findInput(node, name);
        EXPECT_NE(handle, nullptr) << name;
        return handle;
    }

    std::size_t setCount() const {
        std::size_t count = 0;
        for (const ObjectEdgeSet* set = instance->edgeSets; set != nullptr; set = set->next) {
            ++count;
        }
        return count;
    }

    std::unique_ptr<standin::Host> host;
    HostInstanceFuncs instanceFuncs{};
    HostRenderFuncs renderFuncs{};
    HostNode node = nullptr;
    NodeInstance* instance = nullptr;
};

}  // namespace tarnix::testing
