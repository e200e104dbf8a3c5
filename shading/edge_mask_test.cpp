// SPDX-License-Identifier: Apache-2.0
// The edge mask: falloffs, Invert, Opacity, Include Alpha, the clamp, the preview planes,
// the input evaluations and the per-thread cache.
#include "shading/edge_mask.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cache/edge_cache.h"
#include "cache/slot_cell.h"
#include "meshfile/mesh_builders.h"
#include "testkit/shading_fixture.h"

namespace tarnix::testing {
namespace {

// This is the same literal as HALF_PI in the mask code. The expected cosines must start from the
// same double, because they are compared bit for bit.
constexpr double H = 1.5707963267948966;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Bit-for-bit equality; any NaN equals any NaN.
::testing::AssertionResult sameBits(double actual, double expected) {
    // NaNs are settled first because two of them can differ in sign or payload bits and so fail
    // the comparison below.
    if (std::isnan(actual) && std::isnan(expected)) return ::testing::AssertionSuccess();
    // Comparing the bit patterns tells -0.0 from 0.0, which == would treat as equal. The negative
    // zero row of the table depends on this.
    if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << std::hexfloat << actual << " (" << std::defaultfloat << actual << "), want "
           << std::hexfloat << expected << " (" << std::defaultfloat << expected << ")";
}

// The codes are written as numbers, not taken from the FALLOFF_ and ALPHA_ constants, so
// renumbering a constant makes the table fail. The table also passes codes outside both ranges (4
// and -1, 5 and -1) to reach the default branches of the two switches.
enum : std::int32_t { ABS = 0, RAD = 1, LIN = 2, INV = 3 };
enum : std::int32_t { ADD = 0, SUB = 1, MUL = 2, MAX = 3, MIN = 4 };

// One row of the table. Rows are filled by position and stop at the last value that differs from
// its default, so a member added or moved in the middle silently changes what the rows mean.
struct MaskCase {
    const char* name;
    std::int32_t falloff;
    double d;  // the spot's distance to the plane x = 0
    // The final mask after Invert, Opacity, Include Alpha and the clamp, not the bare falloff.
    double expected;
    // The reach is distance * noise, so the defaults give 0.5 * 1.0 = 0.5.
    double distance = 0.5;
    double noise = 1.0;
    std::int32_t invert = 0;
    double opacity = 1.0;
    std::int32_t alphaBlend = ADD;
    // When false, the input stays unconnected and alpha goes unused; the blend then works on the
    // preset of includeAlpha, 1 for MUL and MIN, otherwise 0.
    bool alphaConnected = false;
    double alpha = 0.0;
};

// Runs the mask on an object without a mesh, whose set is not ready. The distance then comes from
// the coordinate planes, so a test picks d simply by placing the spot.
class EdgeMaskTest : public ShadingFixture {
  protected:
    void SetUp() override {
        // The base set-up comes first because the lines after it already use host and instance.
        ShadingFixture::SetUp();
        preview = host->addObjectWithoutMesh();
        HostSpot spot = spotAt(preview, 0.0, 0.0, 0.0);
        set = findOrBuildEdgeSet(instance->edgeSets, edgeSelectionSettings(*instance), &spot);
        ASSERT_NE(set, nullptr);
        // The distances expected of this set rest on ready being 0: a ready set would send
        // edgeDistance to the nearest-edge query instead of the planes.
        ASSERT_EQ(set->ready, 0);
    }

    // Only the inner edges stand in: d is |x|.
    void innerEdgesOnly() {
        // A switched-off kind answers NO_DISTANCE, which loses the minimum to an ordinary x, so
        // tests may put anything in y and z.
        storeSetting(instance->innerEdges, 1);
        storeSetting(instance->outerEdges, 0);
        storeSetting(instance->perimeterEdges, 0);
    }

    // Writes each setting a row can vary, so nothing carries over from the row before.
    void apply(const MaskCase& c) {
        // The mask code reads these three as plain doubles; the integer settings below go through
        // storeSetting to pair with its loadSetting.
        instance->distance = c.distance;
        instance->noise = c.noise;
        instance->opacity = c.opacity;
        storeSetting(instance->falloff, c.falloff);
        storeSetting(instance->invert, c.invert);
        storeSetting(instance->includeAlphaBlend, c.alphaBlend);
        if (c.alphaConnected) {
            host->connectConstant(input("Include Alpha"), c.alpha);
        } else {
            // Needed because an earlier row may have left a constant connected, which would
            // replace the preset.
            host->disconnect(input("Include Alpha"));
        }
    }

    // A mask that reads the cache but never stores, so every call computes afresh.
    double maskAt(double x, double y, double z) {
        // Fresh results hold only while nothing has stored in slot 0 of this set: an entry there
        // at the same position would be returned instead.
        HostSpot spot = spotAt(preview, x, y, z);
        return computeEdgeMask(instance, set, &spot, 0, 0);
    }

    HostItemId preview = 0;
    ObjectEdgeSet* set = nullptr;
};

TEST_F(EdgeMaskTest, FalloffInvertOpacityAndIncludeAlphaTable) {
    // Values such as 0.125 and 0.5 are exact in binary, so the linear results are exact too: (0.5
    // - 0.125) / 0.5 = 0.75. The negative zero row needs SUB: beyond the reach 0 * -1 gives -0.0,
    // and -0.0 - 0.0 stays -0.0, whereas adding the preset 0.0 would turn it into +0.0. The clamp
    // lets it through because -0.0 < 0.0 is false.
    const MaskCase cases[] = {
        // Falloffs within, at and beyond the reach.
        {"absolute inside", ABS, 0.25, 1.0},
        {"absolute at reach", ABS, 0.5, 1.0},
        {"absolute just beyond", ABS, 0.5000000000000001, 0.0},
        {"radial at reach is cos(pi/2), not 0", RAD, 0.5, std::cos(H)},
        {"linear at reach", LIN, 0.5, 0.0},
        {"inv radial at reach", INV, 0.5, 0.0},
        {"absolute on the edge", ABS, 0.0, 1.0},
        {"radial on the edge", RAD, 0.0, 1.0},
        {"linear on the edge", LIN, 0.0, 1.0},
        {"inv radial on the edge", INV, 0.0, 1.0},
        {"radial halfway", RAD, 0.25, std::cos(0.5 * H)},
        {"linear a quarter in", LIN, 0.125, 0.75},
        {"inv radial halfway", INV, 0.25, std::cos(H + 0.5 * H) + 1.0},
        {"radial beyond", RAD, 0.75, 0.0},
        {"noise scales the reach", LIN, 0.125, 0.75, 0.25, 2.0},
        // Zero and negative reach.
        {"zero reach, spot off the edge", ABS, 0.1, 0.0, 0.0},
        {"zero reach inverted", ABS, 0.1, 1.0, 0.0, 1.0, 1},
        {"negative reach on the edge", ABS, 0.0, 0.0, 0.5, -1.0},
        {"negative reach inverted", INV, 0.25, 1.0, 0.5, -1.0, 1},
        {"zero reach on the edge, absolute", ABS, 0.0, 1.0, 0.0},
        {"zero reach on the edge, radial", RAD, 0.0, 1.0, 0.0},
        {"zero reach on the edge, linear", LIN, 0.0, 1.0, 0.0},
        {"zero reach on the edge, inv radial", INV, 0.0, 1.0, 0.0},
        {"negative zero reach on the edge", LIN, 0.0, 1.0, -0.0},
        {"zero noise on the edge", RAD, 0.0, 1.0, 0.5, 0.0},
        {"zero reach on the edge inverted", INV, 0.0, 0.0, 0.0, 1.0, 1},
        // Unknown falloff codes.
        {"falloff 4", 4, 0.25, 0.0},
        {"falloff -1 inverted", -1, 0.25, 1.0, 0.5, 1.0, 1},
        // Invert and Opacity.
        {"inverted linear", LIN, 0.125, 0.25, 0.5, 1.0, 1},
        {"inverted beyond", RAD, 0.75, 1.0, 0.5, 1.0, 1},
        {"half opacity", ABS, 0.25, 0.5, 0.5, 1.0, 0, 0.5},
        {"opacity above 100 % is cut to 1", ABS, 0.25, 1.0, 0.5, 1.0, 0, 2.0},
        {"negative opacity is cut to 0", ABS, 0.25, 0.0, 0.5, 1.0, 0, -1.0},
        {"negative zero passes the clamp", ABS, 0.75, -0.0, 0.5, 1.0, 0, -1.0, SUB},
        {"NaN opacity passes the clamp", ABS, 0.25, NaN, 0.5, 1.0, 0, NaN},
        // Include Alpha, connected.
        {"additive", LIN, 0.125, 0.875, 0.5, 1.0, 0, 1.0, ADD, true, 0.125},
        {"subtractive", LIN, 0.125, 0.625, 0.5, 1.0, 0, 1.0, SUB, true, 0.125},
        {"multiply", LIN, 0.125, 0.09375, 0.5, 1.0, 0, 1.0, MUL, true, 0.125},
        {"max keeps the mask", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, MAX, true, 0.125},
        {"max takes the alpha", LIN, 0.125, 0.875, 0.5, 1.0, 0, 1.0, MAX, true, 0.875},
        {"min takes the alpha", LIN, 0.125, 0.125, 0.5, 1.0, 0, 1.0, MIN, true, 0.125},
        {"min keeps the mask", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, MIN, true, 0.875},
        {"additive is cut to 1", LIN, 0.125, 1.0, 0.5, 1.0, 0, 1.0, ADD, true, 0.5},
        {"subtractive is cut to 0", LIN, 0.125, 0.0, 0.5, 1.0, 0, 1.0, SUB, true, 1.0},
        {"blend code 5 ignores the alpha", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, 5, true, 0.5},
        {"blend code -1 ignores the alpha", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, -1, true, 0.5},
        // Include Alpha unconnected: the presets.
        {"additive preset", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, ADD},
        {"subtractive preset", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, SUB},
        {"multiply preset", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, MUL},
        {"max preset", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, MAX},
        {"min preset", LIN, 0.125, 0.75, 0.5, 1.0, 0, 1.0, MIN},
        {"max preset lifts a negative mask", LIN, 0.125, 0.0, 0.5, 1.0, 0, -1.0, MAX},
        {"min preset cuts a large mask", LIN, 0.125, 1.0, 0.5, 1.0, 0, 2.0, MIN},
    };
    innerEdgesOnly();
    const char* counted[] = {"Distance", "Invert", "Noise", "Opacity", "Include Alpha"};
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c);
        // Reset after apply, so that the counts cover just the one mask below.
        host->resetEvaluationCounts();
        EXPECT_TRUE(sameBits(maskAt(c.d, 7.0, -7.0), c.expected));
        // Every input is evaluated once, even where it cannot change the result.
        for (const char* name : counted) {
            // Unconnected inputs count as well, since freshMask calls evaluate for them too. A
            // count of 1 also proves a cache miss, as a hit evaluates nothing.
            EXPECT_EQ(host->evaluationCount(input(name)), 1u) << name;
        }
    }
}

TEST_F(EdgeMaskTest, InputsOverrideSettingsAndAreEvaluatedInOrder) {
    innerEdgesOnly();
    std::vector<std::string> order;
    auto scalar = [&](const char* name, double v) {
        // name and v are copied because they end with this call, while order is held by reference,
        // so the connected functions may run only while this test body is active.
        host->connectFunction(input(name), [&order, name, v](const HostSpot&, double* out) {
            order.push_back(name);
            *out = v;
        });
    };
    instance->distance = 100.0;  // the inputs below replace every one of these
    instance->noise = 100.0;
    instance->opacity = 100.0;
    storeSetting(instance->falloff, LIN);
    storeSetting(instance->includeAlphaBlend, SUB);
    scalar("Distance", 0.25);
    // Invert is read into a std::int32_t, not a double, so it needs the integer form; eight bytes
    // written there would overrun the variable.
    host->connectIntFunction(input("Invert"), [&order](const HostSpot&) {
        order.push_back("Invert");
        return 1;
    });
    scalar("Noise", 2.0);
    scalar("Opacity", 0.5);
    scalar("Include Alpha", 0.0625);
    // reach 0.5, d 0.125: linear 0.75, inverted 0.25, opacity 0.125, minus 0.0625.
    EXPECT_TRUE(sameBits(maskAt(-0.125, 0.0, 0.0), 0.0625));
    // freshMask measures the distance between Invert and Noise, but the query evaluates no input
    // and leaves no entry here. Comparing the whole list also catches an input called twice.
    const std::vector<std::string> expected = {"Distance", "Invert", "Noise", "Opacity",
                                               "Include Alpha"};
    EXPECT_EQ(order, expected);
}

TEST_F(EdgeMaskTest, PreviewPlanesStandInForTheEdgeKinds) {
    // Distance, Noise, Opacity and Invert stay as the fixture leaves them; the masks below rest on
    // a reach of 0.5, full opacity and no inversion.
    storeSetting(instance->falloff, LIN);
    struct PlaneCase {
        // A pointer to member lets the loop switch on one edge kind at a time through the same
        // code.
        std::int32_t NodeInstance::*edgeSwitch;
        int axis;
    };
    const PlaneCase planes[] = {{&NodeInstance::innerEdges, 0},
                                {&NodeInstance::outerEdges, 1},
                                {&NodeInstance::perimeterEdges, 2}};
    for (const PlaneCase& plane : planes) {
        SCOPED_TRACE(plane.axis);
        // All three go off first, or the kind of the previous round would still be on.
        storeSetting(instance->innerEdges, 0);
        storeSetting(instance->outerEdges, 0);
        storeSetting(instance->perimeterEdges, 0);
        storeSetting(instance->*plane.edgeSwitch, 1);
        // The other coordinates are 0 and must not count; the sign of this one must not.
        for (double v : {0.125, -0.125}) {
            double p[3] = {0.0, 0.0, 0.0};
            p[plane.axis] = v;
            // (0.5 - 0.125) / 0.5 = 0.75; a switched-off plane that still counted would give d = 0
            // and a mask of 1.
            EXPECT_TRUE(sameBits(maskAt(p[0], p[1], p[2]), 0.75));
        }
    }
    storeSetting(instance->innerEdges, 1);
    storeSetting(instance->outerEdges, 1);
    storeSetting(instance->perimeterEdges, 1);
    // Taken alone, x, y and z would give 0.25, 0.75 and 0.5. The smallest distance sits on the
    // middle axis, so it has to beat x and then hold against z.
    EXPECT_TRUE(sameBits(maskAt(0.375, 0.125, 0.25), 0.75));  // the nearest plane wins
}

TEST_F(EdgeMaskTest, PreviewWithEveryEdgeKindOffIsZeroBeforeInvert) {
    // The spot below lies on all three planes, yet with every kind off the minimum stays
    // NO_DISTANCE.
    storeSetting(instance->innerEdges, 0);
    storeSetting(instance->outerEdges, 0);
    storeSetting(instance->perimeterEdges, 0);
    storeSetting(instance->falloff, ABS);
    instance->distance = 1e300;  // a huge reach still does not reach 1e308
    EXPECT_TRUE(sameBits(maskAt(0.0, 0.0, 0.0), 0.0));
    // The same position is asked again under new settings, which works because maskAt stores
    // nothing.
    storeSetting(instance->invert, 1);
    // Invert comes before Opacity: (1 - 0) * 0.5 = 0.5, where the other order would give 1 - 0 *
    // 0.5 = 1.
    instance->opacity = 0.5;
    EXPECT_TRUE(sameBits(maskAt(0.0, 0.0, 0.0), 0.5));
    host->connectConstant(input("Include Alpha"), 0.75);
    EXPECT_TRUE(sameBits(maskAt(0.0, 0.0, 0.0), 1.0));  // 1.25 cut to 1
}

TEST_F(EdgeMaskTest, ReadySetUsesTheNearestEdge) {
    storeSetting(instance->falloff, LIN);
    for (int n : {2, 30}) {  // searched edge by edge, and by clusters
        SCOPED_TRACE(n);
        const HostItemId object = host->addObject(meshfile::gridMesh(n, float(n)));
        HostSpot spot = spotAt(object, 1.3, -0.125, 0.0);
        ObjectEdgeSet* grid =
            findOrBuildEdgeSet(instance->edgeSets, edgeSelectionSettings(*instance), &spot);
        ASSERT_NE(grid, nullptr);
        // Stops here if the set is not ready, since the masks below would then measure the planes.
        ASSERT_NE(grid->ready, 0);
        EXPECT_EQ(grid->edgeCount, 4 * n);
        EXPECT_TRUE(sameBits(computeEdgeMask(instance, grid, &spot, 0, 0), 0.75));
        // The planes do not count for a ready set: x = 0 would give d = 0 here.
        spot.position[0] = 0.0;
        spot.position[1] = 0.25;
        spot.position[2] = 0.25;
        // A mask of 0.5 means d = 0.25, as (0.5 - 0.25) / 0.5 = 0.5.
        EXPECT_TRUE(sameBits(computeEdgeMask(instance, grid, &spot, 0, 0), 0.5));
    }
}

// The cache

TEST_F(EdgeMaskTest, RepeatedPositionReturnsTheStoredMask) {
    innerEdgesOnly();
    storeSetting(instance->falloff, LIN);
    HostSpot spot = spotAt(preview, 0.125, 0.0, 0.0);
    const double first = computeEdgeMask(instance, set, &spot, 3, 1);
    EXPECT_TRUE(sameBits(first, 0.75));
    EXPECT_TRUE(sameBits(slotCell(set, 3).cachedMask, 0.75));
    EXPECT_EQ(slotCell(set, 3).cachedSpot.x, 0.125);

    // A changed setting and a newly connected input do not reach a cached spot.
    instance->distance = 0.25;
    host->connectConstant(input("Opacity"), 0.5);
    host->resetEvaluationCounts();
    EXPECT_TRUE(sameBits(computeEdgeMask(instance, set, &spot, 3, 1), first));
    EXPECT_EQ(host->evaluationCount(input("Distance")), 0u);
    EXPECT_EQ(host->evaluationCount(input("Opacity")), 0u);

    // Another slot, or a position differing in any one component, computes afresh.
    EXPECT_TRUE(sameBits(computeEdgeMask(instance, set, &spot, 4, 0), 0.25));
    for (int axis = 0; axis < 3; ++axis) {
        HostSpot moved = spot;
        // The smallest possible step, so a cache test with any tolerance would fail here. The y
        // and z steps do not alter d, but a fresh mask still shows, being near 0.25 and not 0.75.
        // Not storing keeps the entry of slot 3 for the next axis.
        moved.position[axis] = std::nextafter(moved.position[axis], 1.0);
        EXPECT_FALSE(sameBits(computeEdgeMask(instance, set, &moved, 3, 0), first)) << axis;
    }
}

TEST_F(EdgeMaskTest, NonStoringRequestLeavesTheCacheAlone) {
    innerEdgesOnly();
    HostSpot spot = spotAt(preview, 0.125, 0.5, 0.5);
    const double stored = computeEdgeMask(instance, set, &spot, 0, 1);
    HostSpot other = spotAt(preview, 0.25, 0.5, 0.5);
    EXPECT_FALSE(sameBits(computeEdgeMask(instance, set, &other, 0, 0), stored));
    // sampleMaskAround relies on this: its samples around a spot must not displace the spot's own
    // mask, which later outputs reuse.
    EXPECT_EQ(slotCell(set, 0).cachedSpot.x, 0.125);
    EXPECT_EQ(slotCell(set, 0).cachedSpot.y, 0.5);
    EXPECT_EQ(slotCell(set, 0).cachedSpot.z, 0.5);
    EXPECT_TRUE(sameBits(slotCell(set, 0).cachedMask, stored));
}

TEST_F(EdgeMaskTest, NaNPositionNeverHitsTheCache) {
    HostSpot spot = spotAt(preview, NaN, 0.0, 0.0);
    // This stores an entry whose x is NaN. As NaN == NaN is false, the second call misses it and
    // evaluates the inputs again.
    computeEdgeMask(instance, set, &spot, 0, 1);
    host->resetEvaluationCounts();
    computeEdgeMask(instance, set, &spot, 0, 1);
    EXPECT_EQ(host->evaluationCount(input("Distance")), 1u);
}

// A fresh slot holds nothing, so even a spot at the largest finite positions or at 1e308,
// the start of every running minimum, computes its mask.
TEST_F(EdgeMaskTest, EmptyCacheEntryMatchesNoSpot) {
    innerEdgesOnly();
    storeSetting(instance->invert, 1);
    const double max = std::numeric_limits<double>::max();
    // Incremented before use, so the four positions take slots 5 to 8, each still empty.
    std::int32_t slot = 4;
    // 0.0 would match an entry filled with zeros, and NO_DISTANCE one filled with the start value
    // of a minimum.
    for (double c : {NO_DISTANCE, max, -max, 0.0}) {
        HostSpot spot = spotAt(preview, c, c, c);
        ++slot;  // an entry nothing has stored in
        host->resetEvaluationCounts();
        const double mask = computeEdgeMask(instance, set, &spot, slot, 1);
        EXPECT_EQ(host->evaluationCount(input("Distance")), 1u) << c;
        // Beyond the reach the mask is 0, inverted 1; at 0 it is 1, inverted 0.
        EXPECT_TRUE(sameBits(mask, c == 0.0 ? 0.0 : 1.0)) << c;
        EXPECT_TRUE(sameBits(computeEdgeMask(instance, set, &spot, slot, 1), mask)) << c;
        // Still 1 after the second call: once stored, even these extreme positions are found
        // again.
        EXPECT_EQ(host->evaluationCount(input("Distance")), 1u) << c;
    }
}

TEST_F(EdgeMaskTest, ThreadWithoutSlotUsesNoCache) {
    innerEdgesOnly();
    HostSpot spot = spotAt(preview, 0.125, 0.0, 0.0);
    const double slotted = computeEdgeMask(instance, set, &spot, 0, 0);
    host->resetEvaluationCounts();
    // Storing is requested, but freshMask also requires a thread slot before it touches a cell.
    EXPECT_TRUE(sameBits(computeEdgeMask(instance, set, &spot, NO_THREAD_SLOT, 1), slotted));
    EXPECT_TRUE(sameBits(computeEdgeMask(instance, set, &spot, NO_THREAD_SLOT, 1), slotted));
    EXPECT_EQ(host->evaluationCount(input("Distance")), 2u);
    for (std::int32_t slot = 0; slot < MAX_THREAD_SLOTS; ++slot) {
        // A NaN x marks an empty entry. Slot 0 must be empty too, as its call above did not store,
        // so a stray write to any slot would show here.
        EXPECT_TRUE(std::isnan(slotCell(set, slot).cachedSpot.x)) << slot;
    }
}

}  // namespace
}  // namespace tarnix::testing
