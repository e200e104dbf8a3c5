// SPDX-License-Identifier: Apache-2.0
// A stand-in host with the "NodeHandler" activated and one node instance (a LinkedNode), for
// the shading tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "node/node_instance.h"
#include "shading/evaluate.h"
#include "standin/standin.h"
#include "testkit/linked_node.h"

namespace tarnix::testing {

class ShadingFixture : public ::testing::Test {
  protected:
    /// Withhold services before SetUp activates (e.g. "MultiThreading Utilities 3").
    virtual void prepareHost() {}

    void SetUp() override {
        host = std::make_unique<standin::Host>();
        host->makeCurrent();
        prepareHost();
        ASSERT_EQ(linked.start(*host), "");
    }

    void TearDown() override {
        linked.stop();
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
    LinkedNode linked;
    // The linked node's own fields: a test that replaces the instance leaves the new one to
    // TearDown.
    HostNode& node = linked.node;
    NodeInstance*& instance = linked.instance;
};

}  // namespace tarnix::testing
