// SPDX-License-Identifier: Apache-2.0
// The inline cache test of computeEdgeMask against the mask computed afresh: on many spots
// of a ready set and of the preview planes, with a connected input that moves the reach, the
// cached answer is the fresh one bit for bit, and only a miss evaluates the inputs.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cache/edge_cache.h"
#include "cache/slot_cell.h"
#include "meshfile/mesh_builders.h"
#include "shading/edge_mask.h"
#include "testkit/shading_fixture.h"

namespace tarnix::testing {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

class MaskCacheTest : public ShadingFixture {
  protected:
    ObjectEdgeSet* setFor(HostItemId object) {
        HostSpot spot = spotAt(object, 0.0, 0.0, 0.0);
        return findOrBuildEdgeSet(instance->edgeSets, edgeSelectionSettings(*instance), &spot);
    }

    // Spots on a grid over the object and a little beyond, with odd steps so that no two
    // share a coordinate's bits by accident; each is also taken nudged by one ulp on x.
    static std::vector<std::array<double, 3>> spots() {
        std::vector<std::array<double, 3>> out;
        for (int i = 0; i < 13; ++i) {
            for (int j = 0; j < 11; ++j) {
                for (int k = 0; k < 3; ++k) {
                    const double x = -0.6 + 0.3071 * i, y = -0.55 + 0.2917 * j, z = -0.1 + 0.1 * k;
                    out.push_back({x, y, z});
                    out.push_back({std::nextafter(x, 10.0), y, z});
                }
            }
        }
        return out;
    }

    // For each spot: the fresh mask (stored nowhere), then computeEdgeMask storing it, then
    // computeEdgeMask again, which must hit and evaluate nothing.
    void compareOn(ObjectEdgeSet* set, HostItemId object, std::int32_t slot) {
        std::size_t hits = 0;
        for (const auto& p : spots()) {
            HostSpot spot = spotAt(object, p[0], p[1], p[2]);
            const double fresh = computeFreshEdgeMask(instance, set, &spot, slot, 0);
            host->resetEvaluationCounts();
            const double stored = computeEdgeMask(instance, set, &spot, slot, 1);
            EXPECT_EQ(bits(stored), bits(fresh)) << p[0] << " " << p[1] << " " << p[2];
            EXPECT_EQ(host->evaluationCount(input("Distance")), 1u);
            host->resetEvaluationCounts();
            const double again = computeEdgeMask(instance, set, &spot, slot, 1);
            EXPECT_EQ(bits(again), bits(fresh));
            const std::uint64_t calls = host->evaluationCount(input("Distance")) +
                                        host->evaluationCount(input("Noise")) +
                                        host->evaluationCount(input("Include Alpha"));
            if (hasThreadSlot(slot)) {
                EXPECT_EQ(calls, 0u);
                ++hits;
            } else {
                EXPECT_EQ(calls, 3u);  // no slot, no cache: computed afresh each time
            }
        }
        EXPECT_EQ(hits, hasThreadSlot(slot) ? spots().size() : 0u);
    }

    void connectInputs() {
        storeSetting(instance->falloff, 1);  // Radial: the cosine
        instance->distance = 0.4;
        host->connectFunction(input("Noise"), [](const HostSpot& s, double* out) {
            *out = 1.0 + 0.5 * std::sin(7.0 * s.position[0] + 3.0 * s.position[1]);
        });
    }
};

TEST_F(MaskCacheTest, CachedMaskIsTheFreshMaskOnAReadySet) {
    connectInputs();
    for (int n : {2, 30}) {  // searched edge by edge, and by clusters
        SCOPED_TRACE(n);
        const HostItemId object = host->addObject(meshfile::gridMesh(n, 3.0f));
        ObjectEdgeSet* set = setFor(object);
        ASSERT_NE(set, nullptr);
        ASSERT_NE(set->ready, 0);
        for (std::int32_t slot : {0, 5, NO_THREAD_SLOT}) {
            SCOPED_TRACE(slot);
            compareOn(set, object, slot);
        }
    }
}

TEST_F(MaskCacheTest, CachedMaskIsTheFreshMaskOnThePreviewPlanes) {
    connectInputs();
    storeSetting(instance->invert, 1);
    const HostItemId preview = host->addObjectWithoutMesh();
    ObjectEdgeSet* set = setFor(preview);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->ready, 0);
    for (std::int32_t slot : {0, 63, NO_THREAD_SLOT}) {
        SCOPED_TRACE(slot);
        compareOn(set, preview, slot);
    }
}

}  // namespace
}  // namespace tarnix::testing
