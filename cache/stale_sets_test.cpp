// SPDX-License-Identifier: Apache-2.0
// Edge sets that a changed Edge Angle made stale are freed at the next new time and at render
// cleanup, never at the new time that marked them, and never while a set is still current.
#include <bit>
#include <cstdint>
#include <vector>

#include "base/alloc.h"
#include "cache/edge_cache.h"
#include "meshfile/mesh_builders.h"
#include "testkit/shading_fixture.h"

namespace tarnix::testing {
namespace {

class StaleSetsTest : public ShadingFixture {
  protected:
    void SetUp() override {
        ShadingFixture::SetUp();
        storeSetting(instance->falloff, 2);
        instance->distance = 1.5;
        objects = {host->addObject(meshfile::cubeMesh(1.0f)),
                   host->addObject(meshfile::lShapeMesh()),
                   host->addObject(meshfile::gridMesh(30, 30.0f))};
        bare = host->addObjectWithoutMesh();
    }

    // The render loop's new time, with the Edge Angle vparm at `angle` for that frame.
    void frameStart(std::int32_t frame, double angle) {
        host->vparmFuncs()->setValue(instance->edgeAngleParm, &angle);
        ASSERT_EQ(newTime(instance, frame, frame / 30.0), nullptr);
    }

    // The alpha of a few spots of every object, as raw bits.
    std::vector<std::uint64_t> shadeFrame() {
        std::vector<std::uint64_t> bits;
        for (HostItemId object : objects) {
            for (int k = 0; k < 3; ++k) {
                HostSpot spot = spotAt(object, 0.3 * k - 0.2, 0.7 - 0.2 * k, 0.9 - 0.4 * k);
                bits.push_back(std::bit_cast<std::uint64_t>(alphaAt(spot)));
            }
        }
        HostSpot spot = spotAt(bare, 0.25, 0.5, 0.75);
        bits.push_back(std::bit_cast<std::uint64_t>(alphaAt(spot)));
        return bits;
    }

    std::vector<ObjectEdgeSet*> sets() const {
        std::vector<ObjectEdgeSet*> list;
        for (ObjectEdgeSet* set = instance->edgeSets; set != nullptr; set = set->next) {
            list.push_back(set);
        }
        return list;
    }

    std::size_t staleCount() const {
        std::size_t count = 0;
        for (const ObjectEdgeSet* set : sets()) count += isStale(*set) ? 1 : 0;
        return count;
    }

    std::vector<HostItemId> objects;
    HostItemId bare = 0;
};

// Two angles in turn: every frame rebuilds every mesh's set, yet the list and the module's
// memory stay as they were two frames before, and each angle shades as it did the first time.
TEST_F(StaleSetsTest, AnAnimatedEdgeAngleKeepsMemoryFlatAndResultsUnchanged) {
    const double angles[2] = {0.3, 2.0};
    std::vector<std::uint64_t> first[2];
    std::int64_t liveAfter[2] = {0, 0};
    for (std::int32_t frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE(frame);
        frameStart(frame, angles[frame % 2]);
        // Right after a new time only the sets it marked are stale; older ones are gone.
        EXPECT_EQ(staleCount(), frame == 0 ? 0u : objects.size());
        EXPECT_LE(sets().size(), objects.size() + 1);
        const std::vector<std::uint64_t> bits = shadeFrame();
        EXPECT_EQ(sets().size(), frame == 0 ? objects.size() + 1 : 2 * objects.size() + 1);
        if (frame < 2) {
            first[frame] = bits;
        } else {
            EXPECT_EQ(bits, first[frame % 2]);
        }
        if (frame >= 2 && frame < 4) liveAfter[frame % 2] = liveAllocationCount();
        if (frame >= 4) {
            EXPECT_EQ(liveAllocationCount(), liveAfter[frame % 2]);
        }
    }
    EXPECT_NE(first[0], first[1]);  // the two angles select different edges
    EXPECT_EQ(host->meshCalls(objects[0]).meshInfo, 40u);
}

// A set marked at a new time stays whole through the rest of that frame; the next new time
// frees it whether or not the angle changes again; render cleanup frees what is stale and
// keeps the current sets and the set without mesh.
TEST_F(StaleSetsTest, AStaleSetLivesUntilTheNextNewTimeOrTheCleanup) {
    frameStart(0, 0.3);
    shadeFrame();
    const std::vector<ObjectEdgeSet*> frame0 = sets();
    ASSERT_EQ(frame0.size(), objects.size() + 1);
    ObjectEdgeSet* cube = frame0[0];
    const std::uint32_t cubeEdges = cube->edgeCount;
    ASSERT_GT(cubeEdges, 0u);

    frameStart(1, 2.0);  // marks the three mesh sets
    EXPECT_EQ(sets(), frame0);
    EXPECT_TRUE(isStale(*cube));
    EXPECT_EQ(cube->edgeCount, cubeEdges);  // still whole
    shadeFrame();
    const std::vector<ObjectEdgeSet*> frame1 = sets();
    ASSERT_EQ(frame1.size(), 2 * objects.size() + 1);

    std::vector<ObjectEdgeSet*> kept = frame1;
    std::erase_if(kept, [](const ObjectEdgeSet* set) { return isStale(*set); });
    EXPECT_EQ(kept.size(), objects.size() + 1);
    frameStart(2, 2.0);  // the same angle: nothing new is marked, the old stale sets go
    EXPECT_EQ(sets(), kept);
    EXPECT_EQ(staleCount(), 0u);

    frameStart(3, 0.3);  // marks the current mesh sets
    EXPECT_EQ(staleCount(), objects.size());
    const std::int64_t live = liveAllocationCount();
    renderCleanup(instance);
    ASSERT_EQ(sets().size(), 1u);
    EXPECT_EQ(sets()[0]->objectId, bare);
    EXPECT_EQ(sets()[0]->ready, 0);
    EXPECT_LT(liveAllocationCount(), live);
    renderCleanup(instance);  // nothing stale is left: nothing changes
    EXPECT_EQ(sets().size(), 1u);

    // The next frame builds afresh and shades as frame 0 did.
    frameStart(4, 0.3);
    const std::vector<std::uint64_t> again = shadeFrame();
    renderCleanup(instance);
    frameStart(5, 0.3);
    EXPECT_EQ(shadeFrame(), again);
    EXPECT_EQ(sets().size(), objects.size() + 1);
}

}  // namespace
}  // namespace tarnix::testing
