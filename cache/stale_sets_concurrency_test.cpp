// SPDX-License-Identifier: Apache-2.0
// Render threads that stay alive across frames, as a host's render loop keeps them: every
// frame ends for all of them before the next frame's new time, which one of them runs at
// the frame barrier. The new time frees the sets the previous one made stale, so
// ThreadSanitizer sees every free against the reads of the earlier frames.
#include <barrier>
#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "cache/edge_cache.h"
#include "meshfile/mesh_builders.h"
#include "testkit/shading_fixture.h"

namespace tarnix::testing {
namespace {

constexpr int THREADS = 8;
constexpr int FRAMES = 24;
constexpr double ANGLES[2] = {0.3, 2.0};

class StaleSetsConcurrencyTest : public ShadingFixture {
  protected:
    void SetUp() override {
        ShadingFixture::SetUp();
        storeSetting(instance->falloff, 2);
        instance->distance = 1.5;
        objects = {host->addObject(meshfile::cubeMesh(1.0f)),
                   host->addObject(meshfile::lShapeMesh()),
                   host->addObject(meshfile::gridMesh(30, 30.0f)), host->addObjectWithoutMesh()};
    }

    // Every thread shades the same spots, each output on its own slot.
    std::vector<std::uint64_t> shadeFrame() {
        std::vector<std::uint64_t> bits;
        for (HostItemId object : objects) {
            for (int k = 0; k < 4; ++k) {
                HostSpot spot = spotAt(object, 0.3 * k - 0.2, 0.7 - 0.2 * k, 0.9 - 0.4 * k);
                const standin::OutputValue value = evaluate(spot, instance->alphaOutput);
                bits.push_back(value.written ? std::bit_cast<std::uint64_t>(value.values[0]) : 0);
            }
        }
        return bits;
    }

    std::size_t setCount() const {
        std::size_t count = 0;
        for (const ObjectEdgeSet* set = instance->edgeSets; set != nullptr; set = set->next) {
            ++count;
        }
        return count;
    }

    std::vector<HostItemId> objects;
};

TEST_F(StaleSetsConcurrencyTest, FramesOfManyThreadsFreeStaleSetsBetweenThem) {
    // results[frame][thread]; sets and live blocks seen at each frame's new time.
    std::vector<std::vector<std::vector<std::uint64_t>>> results(
        FRAMES, std::vector<std::vector<std::uint64_t>>(THREADS));
    std::vector<std::size_t> setsAtNewTime(FRAMES + 1, 0);
    std::vector<std::int64_t> liveAtNewTime(FRAMES + 1, 0);
    int frame = 0;
    auto startFrame = [&]() noexcept {
        // Runs on one thread once all have arrived: the frame that ended is over.
        ++frame;
        const double angle = ANGLES[frame % 2];
        host->vparmFuncs()->setValue(instance->edgeAngleParm, &angle);
        newTime(instance, frame, frame / 30.0);
        setsAtNewTime[frame] = setCount();
        liveAtNewTime[frame] = liveAllocationCount();
    };
    const double angle = ANGLES[0];
    host->vparmFuncs()->setValue(instance->edgeAngleParm, &angle);
    ASSERT_EQ(newTime(instance, 0, 0.0), nullptr);
    std::barrier frameEnd(THREADS, startFrame);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            standin::setThreadIndex(t);
            for (int f = 0; f < FRAMES; ++f) {
                results[f][t] = shadeFrame();
                frameEnd.arrive_and_wait();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    renderCleanup(instance);

    // Each new time leaves the previous frame's sets, the mesh ones just marked, and nothing
    // older; the cleanup after the last one leaves the set without mesh.
    for (int f = 1; f <= FRAMES; ++f) EXPECT_EQ(setsAtNewTime[f], objects.size()) << f;
    for (int f = 3; f <= FRAMES; ++f) EXPECT_EQ(liveAtNewTime[f], liveAtNewTime[f - 2]) << f;
    EXPECT_EQ(setCount(), 1u);
    // Every thread shades every frame as the first frame of the same angle.
    for (int f = 0; f < FRAMES; ++f) {
        for (int t = 0; t < THREADS; ++t) EXPECT_EQ(results[f][t], results[f % 2][0]) << f;
    }
    EXPECT_NE(results[0][0], results[1][0]);
}

}  // namespace
}  // namespace tarnix::testing
