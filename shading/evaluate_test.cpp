// SPDX-License-Identifier: Apache-2.0
// Output evaluation: the thread slot, the set lookup, every output and the scratch release.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/alloc.h"
#include "base/services.h"
#include "cache/edge_cache.h"
#include "cache/slot_cell.h"
#include "cache/thread_slot.h"
#include "meshfile/mesh_builders.h"
#include "testkit/shading_fixture.h"

namespace tarnix::testing {
namespace {

// Evaluates single outputs of one node instance at chosen spots and checks the written values,
// mostly bit for bit, against masks worked out by hand. An evaluation finds or builds the object's
// edge set, computes the mask or takes it from the calling thread's slot cell, and mixes the base
// and tarnix values by it. The tests observe this path from outside, through counts and logs of
// input evaluations, a replaced blend function, the slot cells and the count of live allocations.
// Since a slot remembers its last spot, a test that needs a fresh mask has to move the spot.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

class EvaluateTest : public ShadingFixture {
  protected:
    void SetUp() override {
        ShadingFixture::SetUp();
        // With no mesh behind it, this object's mask depends on x alone under the settings below,
        // so expected values can be worked out without a search over edges.
        preview = host->addObjectWithoutMesh();
        // Linear falloff on |x| alone, reach 0.5.
        storeSetting(instance->innerEdges, 1);
        storeSetting(instance->outerEdges, 0);
        storeSetting(instance->perimeterEdges, 0);
        storeSetting(instance->falloff, 2);
    }

    // Returns the first set of the object that is not stale, or null if there is none. Skipping
    // stale sets matters after a rebuild, when the old set still stands earlier in the list.
    ObjectEdgeSet* setOf(HostItemId object) {
        for (ObjectEdgeSet* set = instance->edgeSets; set != nullptr; set = set->next) {
            if (set->objectId == object && !isStale(*set)) return set;
        }
        return nullptr;
    }

    // The expected mask of this fixture's settings at |x| = d.
    static double linearMask(double d) { return d <= 0.5 ? (0.5 - d) / 0.5 : 0.0; }

    HostItemId preview = 0;
};

TEST_F(EvaluateTest, AlphaIsTheMaskAndSharesItWithColor) {
    HostSpot spot = spotAt(preview, -0.125, 3.0, 4.0);
    host->resetEvaluationCounts();
    const standin::OutputValue alpha = evaluate(spot, instance->alphaOutput);
    ASSERT_TRUE(alpha.written);
    EXPECT_EQ(alpha.count, 1);
    // At |x| = 0.125 the mask is (0.5 - 0.125) / 0.5 = 0.75. These numbers are exact in binary,
    // which is why a comparison of bits can hold.
    EXPECT_TRUE(sameBits(alpha.values[0], 0.75));
    ObjectEdgeSet* set = setOf(preview);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(sameBits(slotCell(set, 0).cachedMask, 0.75));
    evaluate(spot, instance->colorOutput);
    EXPECT_EQ(host->evaluationCount(input("Distance")), 1u);  // one mask for both
}

TEST_F(EvaluateTest, NegativeThreadIndexUsesSlotZero) {
    standin::setThreadIndex(-1);
    EXPECT_EQ(threadSlot(), 0);
    HostSpot spot = spotAt(preview, 0.25, 0.0, 0.0);
    evaluate(spot, instance->alphaOutput);
    // A slot cell keeps the spot it was last used for, so finding x = 0.25 here shows which slot
    // the evaluation took.
    EXPECT_EQ(slotCell(setOf(preview), 0).cachedSpot.x, 0.25);
}

TEST_F(EvaluateTest, ThreadIndexBeyondTheSlotsUsesNoSlot) {
    HostSpot spot = spotAt(preview, 0.375, 0.0, 0.0);
    const double slotted = evaluate(spot, instance->alphaOutput).values[0];
    for (std::int32_t index : {64, 65, 1000}) {
        standin::setThreadIndex(index);
        EXPECT_EQ(threadSlot(), NO_THREAD_SLOT);
        // The mirrored spot has the same mask, (0.5 - 0.375) / 0.5 = 0.25, but another x, so the
        // value cannot be the one cached in slot 0.
        HostSpot other = spotAt(preview, -0.375, 0.0, 0.0);
        const standin::OutputValue value = evaluate(other, instance->alphaOutput);
        ASSERT_TRUE(value.written);
        EXPECT_TRUE(sameBits(value.values[0], slotted));
    }
    // The highest index that still has a slot. Nothing is evaluated under it, so the loop below
    // can expect cell 63 to be unused too.
    standin::setThreadIndex(63);
    EXPECT_EQ(threadSlot(), 63);
    // Only slot 0 ever stored.
    const ObjectEdgeSet* set = setOf(preview);
    for (std::int32_t slot = 1; slot < MAX_THREAD_SLOTS; ++slot) {
        // An unused cell holds NaN as its x. NaN equals no number, so such a cell cannot be
        // mistaken for a cached spot.
        EXPECT_TRUE(std::isnan(slotCell(set, slot).cachedSpot.x)) << slot;
    }
}

// One row per scalar channel. The pointers to members let a single loop set and read the fields of
// every channel on whichever instance the fixture holds.
struct ScalarOutput {
    const char* name;
    HostOutput NodeInstance::*output;
    double NodeInstance::*base;
    double NodeInstance::*tarnix;
    const char* baseInput;
    const char* tarnixInput;
};

const ScalarOutput SCALARS[] = {
    {"Luminosity", &NodeInstance::luminosityOutput, &NodeInstance::baseLuminosity,
     &NodeInstance::tarnixLuminosity, "Base Luminosity", "Tarnix Luminosity"},
    {"Diffuse", &NodeInstance::diffuseOutput, &NodeInstance::baseDiffuse,
     &NodeInstance::tarnixDiffuse, "Base Diffuse", "Tarnix Diffuse"},
    {"Specular", &NodeInstance::specularOutput, &NodeInstance::baseSpecular,
     &NodeInstance::tarnixSpecular, "Base Specular", "Tarnix Specular"},
    {"Glossiness", &NodeInstance::glossinessOutput, &NodeInstance::baseGlossiness,
     &NodeInstance::tarnixGlossiness, "Base Glossiness", "Tarnix Glossiness"},
    {"Reflection", &NodeInstance::reflectionOutput, &NodeInstance::baseReflection,
     &NodeInstance::tarnixReflection, "Base Reflection", "Tarnix Reflection"},
    {"Transparency", &NodeInstance::transparencyOutput, &NodeInstance::baseTransparency,
     &NodeInstance::tarnixTransparency, "Base Transparency", "Tarnix Transparency"},
    {"Refraction Index", &NodeInstance::refractionIndexOutput, &NodeInstance::baseRefractionIndex,
     &NodeInstance::tarnixRefractionIndex, "Base Refraction Index", "Tarnix Refraction Index"},
    {"Translucency", &NodeInstance::translucencyOutput, &NodeInstance::baseTranslucency,
     &NodeInstance::tarnixTranslucency, "Base Translucency", "Tarnix Translucency"},
};

TEST_F(EvaluateTest, ScalarChannelsMixBaseAndTarnixUnclamped) {
    // Distinct values per channel, outside [0, 1], so a crossed channel shows.
    for (std::size_t i = 0; i < std::size(SCALARS); ++i) {
        // Channel 0 gets -1.5 and 2.25, channel 7 gets -8.5 and 9.25. At mask 0.75 channel 0 must
        // give 0.75 * 2.25 + 0.25 * -1.5 = 1.3125, above 1 and not clamped.
        instance->*SCALARS[i].base = -1.5 - double(i);
        instance->*SCALARS[i].tarnix = 2.25 + double(i);
    }
    struct Spot {
        double x;
        double mask;
    };
    // One spot outside the reach, one on the plane and one between, with masks that are exact in
    // binary.
    const Spot spots[] = {{0.75, 0.0}, {0.0, 1.0}, {0.125, 0.75}};
    for (const Spot& s : spots) {
        for (const ScalarOutput& channel : SCALARS) {
            SCOPED_TRACE(channel.name);
            HostSpot spot = spotAt(preview, s.x, 0.0, 0.0);
            const standin::OutputValue value = evaluate(spot, instance->*channel.output);
            ASSERT_TRUE(value.written);
            EXPECT_EQ(value.count, 1);
            const double base = instance->*channel.base;
            const double tarnix = instance->*channel.tarnix;
            // The order of the operations counts, because the result is compared by its bits.
            // Rewriting this as base + mask * (tarnix - base) could round differently.
            const double want = s.mask * tarnix + (1.0 - s.mask) * base;
            EXPECT_TRUE(sameBits(value.values[0], want)) << value.values[0] << " vs " << want;
            if (s.mask == 0.0) {
                EXPECT_EQ(value.values[0], base);
            }
            if (s.mask == 1.0) {
                EXPECT_EQ(value.values[0], tarnix);
            }
        }
    }
}

TEST_F(EvaluateTest, ScalarInputsReplaceTheSettings) {
    host->connectConstant(input("Base Specular"), 10.0);
    host->connectConstant(input("Tarnix Specular"), -6.0);
    HostSpot spot = spotAt(preview, 0.125, 0.0, 0.0);
    const standin::OutputValue value = evaluate(spot, instance->specularOutput);
    // The connected values win over the settings: -4.5 + 2.5 = -2.
    EXPECT_TRUE(sameBits(value.values[0], 0.75 * -6.0 + (1.0 - 0.75) * 10.0));
    // The glossiness inputs are not connected: the settings stand.
    const standin::OutputValue gloss = evaluate(spot, instance->glossinessOutput);
    EXPECT_TRUE(sameBits(gloss.values[0], 0.75 * instance->tarnixGlossiness +
                                              (1.0 - 0.75) * instance->baseGlossiness));
}

// Records what the module hands to the blend, then blends as the stand-in does.
struct BlendCall {
    // The colours are copied, since the pointers handed to the blend need not stay valid after the
    // call.
    std::array<double, 3> first, second;
    double opacity;
    std::int32_t mode;
};
// Global because the host's function table takes a plain function, which has no place for a
// pointer to the fixture. Each test must therefore start with it empty.
std::vector<BlendCall> blendCalls;

void recordingBlend(double result[3], const double first[3], const double second[3], double opacity,
                    std::int32_t mode) {
    blendCalls.push_back(
        {{first[0], first[1], first[2]}, {second[0], second[1], second[2]}, opacity, mode});
    // Passing the call on keeps the output values real, so a test can check both the arguments and
    // the result.
    standin::blendColors(result, first, second, opacity, mode);
}

class BlendRecordingTest : public EvaluateTest {
  protected:
    void SetUp() override {
        EvaluateTest::SetUp();
        blendCalls.clear();
        // The services table is shared by all tests in the process. The old pointer is saved
        // before it is replaced, and TearDown must put it back, because the replacement is a
        // member of this fixture and dies with it.
        saved = services.nodeUtility;
        services.nodeUtility = &recording;
    }
    void TearDown() override {
        services.nodeUtility = saved;
        EvaluateTest::TearDown();
    }
    const HostNodeUtilityFuncs* saved = nullptr;
    HostNodeUtilityFuncs recording{recordingBlend};
};

TEST_F(BlendRecordingTest, ColorPassesTarnixFirst) {
    instance->baseColor = Vec3d{0.9, 0.8, 0.7};
    instance->tarnixColor = Vec3d{0.1, 0.2, 0.3};
    storeSetting(instance->blend, 3);
    HostSpot spot = spotAt(preview, 0.125, 0.0, 0.0);
    const standin::OutputValue value = evaluate(spot, instance->colorOutput);
    ASSERT_EQ(blendCalls.size(), 1u);
    const BlendCall& call = blendCalls[0];
    // The tarnix colour is the first argument and the base colour the second, so an opacity of
    // 0.75 belongs to the tarnix side. Swapping them would change the picture without any error.
    EXPECT_EQ(call.first, (std::array<double, 3>{0.1, 0.2, 0.3}));
    EXPECT_EQ(call.second, (std::array<double, 3>{0.9, 0.8, 0.7}));
    EXPECT_TRUE(sameBits(call.opacity, 0.75));
    EXPECT_EQ(call.mode, 3);
    ASSERT_TRUE(value.written);
    EXPECT_EQ(value.count, 3);
    double want[3];
    standin::blendColors(want, call.first.data(), call.second.data(), 0.75, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sameBits(value.values[i], want[i])) << i;

    // Connected inputs replace the colours and the mode.
    host->connectConstant(input("Base Color"), 0.5, 0.25, 0.125);
    host->connectConstant(input("Tarnix Color"), 1.0, 2.0, 3.0);
    host->connectInteger(input("Blend"), 7);
    // A new x forces a new mask, (0.5 - 0.25) / 0.5 = 0.5, so the opacity of the second call
    // differs from that of the first.
    HostSpot next = spotAt(preview, 0.25, 0.0, 0.0);
    evaluate(next, instance->colorOutput);
    ASSERT_EQ(blendCalls.size(), 2u);
    EXPECT_EQ(blendCalls[1].first, (std::array<double, 3>{1.0, 2.0, 3.0}));
    EXPECT_EQ(blendCalls[1].second, (std::array<double, 3>{0.5, 0.25, 0.125}));
    EXPECT_TRUE(sameBits(blendCalls[1].opacity, 0.5));
    EXPECT_EQ(blendCalls[1].mode, 7);
}

TEST_F(BlendRecordingTest, BumpWithZeroAmplitudeTakesNoSamples) {
    host->connectConstant(input("Base Bump"), 0.5, -0.25, 1.0);
    host->connectConstant(input("Tarnix Bump"), -2.0, 4.0, 0.125);
    for (bool byInput : {false, true}) {
        SCOPED_TRACE(byInput);
        if (byInput) {
            // The setting is made non-zero here, so that only the connected zero can be what turns
            // the samples off.
            instance->bumpAmplitude = 3.0;
            host->connectConstant(input("BumpAmp"), 0.0);
        } else {
            instance->bumpAmplitude = 0.0;
        }
        blendCalls.clear();
        host->resetEvaluationCounts();
        // The second round uses another x; at the same one the mask would come from the slot and
        // Distance would be counted 0 times instead of once.
        HostSpot spot = spotAt(preview, byInput ? 0.25 : 0.125, 0.0, 0.0);
        const standin::OutputValue value = evaluate(spot, instance->bumpOutput);
        EXPECT_EQ(host->evaluationCount(input("Distance")), 1u);  // the spot's mask only
        EXPECT_EQ(host->evaluationCount(input("BumpAmp")), 1u);
        ASSERT_EQ(blendCalls.size(), 1u);
        EXPECT_EQ(blendCalls[0].first, (std::array<double, 3>{-2.0, 4.0, 0.125}));
        EXPECT_EQ(blendCalls[0].second, (std::array<double, 3>{0.5, -0.25, 1.0}));
        // The bump blend uses mode 0, whatever the setting for the colour blend is.
        EXPECT_EQ(blendCalls[0].mode, 0);
        ASSERT_TRUE(value.written);
        double blended[3];
        standin::blendColors(blended, blendCalls[0].first.data(), blendCalls[0].second.data(),
                             blendCalls[0].opacity, 0);
        for (int i = 0; i < 3; ++i) {
            // The zero slope is still added. That addition turns a blended -0.0 into 0.0, so the
            // expected value needs it for the bits to agree.
            EXPECT_TRUE(sameBits(value.values[i], 0.0 + blended[i])) << i;
        }
    }
}

TEST_F(EvaluateTest, BumpAddsTheMaskSlope) {
    instance->bumpAmplitude = 2.5;
    host->connectConstant(input("Base Bump"), 0.5, -0.25, 1.0);
    host->connectConstant(input("Tarnix Bump"), -2.0, 4.0, 0.125);
    host->logSpots(input("Distance"), true);
    const double x = 0.3, y = 0.1, z = -0.7;
    HostSpot spot = spotAt(preview, x, y, z);
    host->resetEvaluationCounts();
    const standin::OutputValue value = evaluate(spot, instance->bumpOutput);
    ASSERT_TRUE(value.written);
    EXPECT_EQ(value.count, 3);
    // One mask at the spot itself and two for each of the three axes: 1 + 2 * 3 = 7.
    EXPECT_EQ(host->evaluationCount(input("Distance")), 7u);

    // The samples move one coordinate at a time, and the connected input sees each move.
    const double s = BUMP_STEP;
    // The order is part of the check: the spot, then the three forward moves, then the three
    // backward ones. A coordinate is back at its start before the next one moves.
    const std::vector<std::array<double, 3>> moved = {{x, y, z},     {x + s, y, z}, {x, y + s, z},
                                                      {x, y, z + s}, {x - s, y, z}, {x, y - s, z},
                                                      {x, y, z - s}};
    EXPECT_EQ(host->spotLog(input("Distance")), moved);

    const double mask = linearMask(x);
    double blended[3];
    const double base[3] = {0.5, -0.25, 1.0};
    const double tarnix[3] = {-2.0, 4.0, 0.125};
    standin::blendColors(blended, tarnix, base, mask, 0);
    // Only x moves the mask here; y and z give a zero slope.
    const double slope[3] = {(linearMask(x + s) - linearMask(x - s)) * 2.5, 0.0, 0.0};
    ASSERT_NE(slope[0], 0.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(sameBits(value.values[i], slope[i] + blended[i])) << i;
    }
}

TEST_F(EvaluateTest, BumpRestoresTheSpotAndKeepsTheCache) {
    // Coordinates that a step forth and back, either way, does not give back.
    const double p[3] = {1e-5, 3e-6, -7e-6};
    for (double c : p) {
        // Floating-point rounding makes a step and its reverse end beside the start for these
        // small values. The spot can therefore only come back exact if its coordinates are saved
        // and copied back, not if the step is subtracted again.
        ASSERT_NE((c + BUMP_STEP) - BUMP_STEP, c);
        ASSERT_NE((c - BUMP_STEP) + BUMP_STEP, c);
    }
    HostSpot spot = spotAt(preview, p[0], p[1], p[2]);
    HostSpot before = spot;
    const double alpha = alphaAt(spot);
    evaluate(spot, instance->bumpOutput);
    EXPECT_EQ(std::memcmp(&spot, &before, sizeof spot), 0);
    const ObjectEdgeSet* set = setOf(preview);
    // The six samples must not replace the cached entry: after the bump, the slot still holds the
    // centre spot together with its own mask, ready for the next output there.
    EXPECT_EQ(std::memcmp(&slotCell(set, 0).cachedSpot, p, sizeof p), 0);
    EXPECT_TRUE(sameBits(slotCell(set, 0).cachedMask, alpha));
}

TEST_F(EvaluateTest, NaNAmplitudeSamples) {
    host->connectConstant(input("BumpAmp"), NaN);
    HostSpot spot = spotAt(preview, 0.2, 0.0, 0.0);
    host->resetEvaluationCounts();
    const standin::OutputValue value = evaluate(spot, instance->bumpOutput);
    // NaN compares unequal to zero, so the shortcut for a zero amplitude does not apply and all
    // seven masks are computed.
    EXPECT_EQ(host->evaluationCount(input("Distance")), 7u);
    // The y and z slopes are zero, but 0 * NaN is NaN, so all three components are lost and not
    // just x.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(value.values[i])) << i;
}

TEST_F(EvaluateTest, UnknownOutputWritesNothing) {
    HostSpot spot = spotAt(preview, 0.125, 0.0, 0.0);
    // Its address serves as a handle that equals none of the instance's outputs.
    int foreign = 0;
    standin::OutputValue value(instance->alphaOutput);
    host->resetEvaluationCounts();
    evaluateOutput(instance, &spot, reinterpret_cast<HostOutput>(&foreign), value.handle());
    EXPECT_FALSE(value.written);
    EXPECT_EQ(value.writes, 0);
    // The output is recognised before any mask work, so an unknown one costs no input evaluation.
    EXPECT_EQ(host->evaluationCount(input("Distance")), 0u);
}

TEST_F(EvaluateTest, FailedBuildWritesNothingAndIsRetried) {
    const HostItemId object = host->addObject(meshfile::gridMesh(3, 3.0f));
    HostSpot spot = spotAt(object, 0.5, 0.5, 0.0);
    // Taken before the failure is switched on, so that a partly built set which was not given back
    // would show as a higher count.
    const std::int64_t live = liveAllocationCount();
    setAllocFailure(AllocFailureMode::FromNth, 1);
    const standin::OutputValue failed = evaluate(spot, instance->alphaOutput);
    // The failure mode outlasts the call and must be switched off here, or the retry below would
    // fail as well.
    setAllocFailure(AllocFailureMode::Never, 0);
    EXPECT_FALSE(failed.written);
    // A set that could not be built is not linked into the list, which is what lets the next
    // request try again.
    EXPECT_EQ(instance->edgeSets, nullptr);
    EXPECT_EQ(liveAllocationCount(), live);
    const standin::OutputValue retried = evaluate(spot, instance->alphaOutput);
    EXPECT_TRUE(retried.written);
    EXPECT_EQ(setCount(), 1u);
}

TEST_F(EvaluateTest, SetsAreFoundAgainAndAppendedPerObject) {
    const HostItemId first = host->addObject(meshfile::gridMesh(2, 2.0f));
    const HostItemId second = host->addObject(meshfile::gridMesh(3, 3.0f));
    HostSpot a = spotAt(first, 0.5, 0.5, 0.0);
    HostSpot b = spotAt(second, 0.5, 0.5, 0.0);
    evaluate(a, instance->alphaOutput);
    evaluate(a, instance->colorOutput);
    evaluate(b, instance->alphaOutput);
    // Going back to the first object after the second shows that the lookup searches the whole
    // list and not only the set used last.
    evaluate(a, instance->bumpOutput);
    ASSERT_EQ(setCount(), 2u);
    // New sets go to the end of the list, so the order of first use is the order of the list.
    EXPECT_EQ(instance->edgeSets->objectId, first);
    EXPECT_EQ(instance->edgeSets->next->objectId, second);
    EXPECT_EQ(host->meshCalls(first).meshInfo, 1u);
}

// A set that becomes stale while a thread uses it gives back that thread's scratch only.
TEST_F(EvaluateTest, StaleSetFreesOnlyTheCallingThreadsScratch) {
    storeSetting(instance->perimeterEdges, 1);
    const HostItemId object =
        host->addObject(meshfile::gridMesh(30, 30.0f));  // 120 edges: clusters
    // A spot beyond the fast query's range: the cluster search answers it and makes the
    // slot's scratch array.
    for (std::int32_t index : {3, 5}) {
        standin::setThreadIndex(index);
        HostSpot spot = spotAt(object, 1e39, 0.25, 0.0);
        evaluate(spot, instance->alphaOutput);
    }
    ObjectEdgeSet* set = setOf(object);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(slotCell(set, 3).query.scratch, nullptr);
    ASSERT_NE(slotCell(set, 5).query.scratch, nullptr);

    // The set turns stale in the middle of thread 3's evaluation.
    bool marked = false;
    host->connectFunction(input("Distance"), [&](const HostSpot&, double* out) {
        // Only the first call may mark. Without the flag, the last evaluation of this test would
        // make its fresh set stale too.
        if (!marked) markEdgeSetsStale(instance->edgeSets);
        marked = true;
        *out = 0.5;
    });
    standin::setThreadIndex(3);
    // Counted after both scratch arrays exist, so the evaluation below can only lower it by what
    // it frees.
    const std::int64_t live = liveAllocationCount();
    HostSpot spot = spotAt(object, 7.5, 0.25, 0.0);
    const standin::OutputValue value = evaluate(spot, instance->alphaOutput);
    EXPECT_TRUE(value.written);
    EXPECT_TRUE(isStale(*set));
    EXPECT_EQ(slotCell(set, 3).query.scratch, nullptr);
    EXPECT_NE(slotCell(set, 5).query.scratch, nullptr);
    // Exactly one allocation is gone, the array of slot 3. The stale set itself stays allocated
    // and linked, as other threads may still be reading it.
    EXPECT_EQ(liveAllocationCount(), live - 1);

    // The next request builds a fresh set behind the stale one.
    evaluate(spot, instance->alphaOutput);
    ASSERT_EQ(setCount(), 2u);
    // The rebuilt set follows the stale one directly, and setOf finds it because it passes over
    // stale sets.
    EXPECT_EQ(set->next, setOf(object));
    EXPECT_EQ(host->meshCalls(object).meshInfo, 2u);
}

}  // namespace
}  // namespace tarnix::testing
