// SPDX-License-Identifier: Apache-2.0
// The stand-in's render-thread path from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "meshfile/mesh_builders.h"
#include "standin/standin.h"

namespace {

// Together with ROUNDS this fixes the totals checked at the end: 8 * 2000 = 16000 scalar
// evaluations, logged spots and lock calls.
constexpr int THREADS = 8;
constexpr int ROUNDS = 2000;

TEST(StandinConcurrencyTest, RenderThreadServicesRunTogether) {
    standin::Host host;
    HostNode node = host.createNode("Node");
    const HostNodeInputFuncs* inputs = host.nodeInputFuncs();
    const HostNodeOutputFuncs* outputs = host.nodeOutputFuncs();
    const HostMtUtilFuncs* mt = host.mtUtilFuncs();
    HostInput scalar = inputs->create(node, HOST_NODE_SCALAR, "Scalar", nullptr);
    HostInput color = inputs->create(node, HOST_NODE_COLOR, "Color", nullptr);
    HostOutput output = outputs->create(node, HOST_NODE_COLOR, "Out");
    host.connectFunction(scalar, [](const HostSpot& s, double* out) { out[0] = s.position[0]; });
    host.connectConstant(color, 0.5, 0.25, 0.125);
    host.logSpots(scalar, true);
    HostItemId object = host.addObject(meshfile::gridMesh(4), {standin::IdMode::Scrambled, {}});
    HostMtUtil util = mt->create(1);
    // A plain long on purpose: only the lock service keeps the increments apart, so a lock that
    // fails to exclude can lose updates and leave the sum below 16000.
    long shared = 0;  // guarded by mutex 0 of util
    std::atomic<int> wrongIndex{0}, wrongValue{0};

    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            standin::setThreadIndex(t);
            HostMeshInfo* mesh = host.objectInfo()->meshInfo(object, 1);
            for (int i = 0; i < ROUNDS; ++i) {
                // The position is unique to a thread and round (t = 3, i = 5 gives 6005), so a
                // value computed from another thread's spot cannot pass as this one's.
                HostSpot spot = {object, {double(t * ROUNDS + i), 0.0, 0.0}};
                double x = -1.0;
                double rgb[3];
                inputs->evaluate(scalar, &spot, &x);
                inputs->evaluate(color, &spot, rgb);
                if (x != spot.position[0] || rgb[1] != 0.25) wrongValue.fetch_add(1);
                double blended[3];
                // With 8 threads, t % 14 selects modes 0 to 7, one per thread. The blended colour
                // is not compared; the call is here to run beside the others.
                host.nodeUtilityFuncs()->blend(blended, rgb, rgb, 0.5, t % 14);
                standin::OutputValue value(output);
                outputs->setValue(value.handle(), blended);
                if (mt->threadIndex() != t) wrongIndex.fetch_add(1);
                mt->lock(util, 0);
                ++shared;
                mt->unlock(util, 0);
                float p[3];
                mesh->basePosition(mesh, host.pointIds(object)[0], p);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // The handle may go only after the join, because workers lock it until their last round.
    mt->destroy(util);
    EXPECT_EQ(shared, long{THREADS} * ROUNDS);
    EXPECT_EQ(wrongIndex.load(), 0);
    EXPECT_EQ(wrongValue.load(), 0);
    // Counts belong to one input, so the color evaluations made in the same rounds do not add to
    // this number.
    EXPECT_EQ(host.evaluationCount(scalar), std::uint64_t{THREADS} * ROUNDS);
    EXPECT_EQ(host.spotLog(scalar).size(), std::size_t{THREADS} * ROUNDS);
    EXPECT_EQ(host.lockCalls(), std::uint64_t{THREADS} * ROUNDS);
}

}  // namespace
