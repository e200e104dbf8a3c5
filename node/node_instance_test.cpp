// SPDX-License-Identifier: Apache-2.0
#include "node/node_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/services.h"
#include "cache/edge_cache.h"
#include "meshfile/mesh_builders.h"
#include "module/module.h"
#include "standin/panel_recorder.h"
#include "standin/standin.h"

namespace {

using tarnix::NodeInstance;

// Checks the instance callbacks against a recording host: each test makes nodes and instances,
// drives a callback, then compares the host's call records with the instance's fields. The
// expected inputs, outputs, vparms and integer settings stand in tables of literals, written out
// apart from the tables under test so that a change on one side shows. The fixture clears the
// global services and fills them from its own host before each test. Instances made through it are
// destroyed at the end while those services are still in place.
struct InputCase {
    const char* name;
    std::int32_t type;
    HostInput NodeInstance::*field;
};

// Creation order.
const InputCase INPUT_CASES[] = {
    {"Base Color", 1, &NodeInstance::baseColorInput},
    {"Tarnix Color", 1, &NodeInstance::tarnixColorInput},
    {"Blend", 4, &NodeInstance::blendInput},
    {"Opacity", 2, &NodeInstance::opacityInput},
    {"Invert", 4, &NodeInstance::invertInput},
    {"Noise", 2, &NodeInstance::noiseInput},
    {"Distance", 2, &NodeInstance::distanceInput},
    {"Include Alpha", 2, &NodeInstance::includeAlphaInput},
    {"BumpAmp", 2, &NodeInstance::bumpAmpInput},
    {"Base Luminosity", 2, &NodeInstance::baseLuminosityInput},
    {"Base Diffuse", 2, &NodeInstance::baseDiffuseInput},
    {"Base Specular", 2, &NodeInstance::baseSpecularInput},
    {"Base Glossiness", 2, &NodeInstance::baseGlossinessInput},
    {"Base Reflection", 2, &NodeInstance::baseReflectionInput},
    {"Base Transparency", 2, &NodeInstance::baseTransparencyInput},
    {"Base Refraction Index", 2, &NodeInstance::baseRefractionIndexInput},
    {"Base Translucency", 2, &NodeInstance::baseTranslucencyInput},
    {"Base Bump", 3, &NodeInstance::baseBumpInput},
    {"Tarnix Luminosity", 2, &NodeInstance::tarnixLuminosityInput},
    {"Tarnix Diffuse", 2, &NodeInstance::tarnixDiffuseInput},
    {"Tarnix Specular", 2, &NodeInstance::tarnixSpecularInput},
    {"Tarnix Glossiness", 2, &NodeInstance::tarnixGlossinessInput},
    {"Tarnix Reflection", 2, &NodeInstance::tarnixReflectionInput},
    {"Tarnix Transparency", 2, &NodeInstance::tarnixTransparencyInput},
    {"Tarnix Refraction Index", 2, &NodeInstance::tarnixRefractionIndexInput},
    {"Tarnix Translucency", 2, &NodeInstance::tarnixTranslucencyInput},
    {"Tarnix Bump", 3, &NodeInstance::tarnixBumpInput},
};

// Like InputCase, with a member pointer to an output handle. There is no event to check, since
// outputs are created without a callback.
struct OutputCase {
    const char* name;
    std::int32_t type;
    HostOutput NodeInstance::*field;
};

// Creation order, so Bump is last although its field comes third among the outputs of the struct.
// The codes 1, 2 and 3 are the colour, scalar and vector types.
const OutputCase OUTPUT_CASES[] = {
    {"Color", 1, &NodeInstance::colorOutput},
    {"Alpha", 2, &NodeInstance::alphaOutput},
    {"Luminosity", 2, &NodeInstance::luminosityOutput},
    {"Diffuse", 2, &NodeInstance::diffuseOutput},
    {"Specular", 2, &NodeInstance::specularOutput},
    {"Glossiness", 2, &NodeInstance::glossinessOutput},
    {"Reflection", 2, &NodeInstance::reflectionOutput},
    {"Transparency", 2, &NodeInstance::transparencyOutput},
    {"Refraction Index", 2, &NodeInstance::refractionIndexOutput},
    {"Translucency", 2, &NodeInstance::translucencyOutput},
    {"Bump", 3, &NodeInstance::bumpOutput},
};

/// A vparm-backed setting: label, vparm type, vparm field and value field (one of them).
struct ParmCase {
    // The name the host must have recorded for the vparm, which checks the settingLabels entry as
    // well.
    const char* label;
    std::int32_t type;
    HostVParm NodeInstance::*parm;
    double NodeInstance::*scalar;
    tarnix::Vec3d NodeInstance::*color;
    // For a colour, the value expected in each of the three channels.
    double defaultValue;
    bool copiedAsValue;  // copyInstance takes the plain value over
};

// Fixes what the sixteen surface rows share: type 16, a scalar field, and false for copiedAsValue,
// because copySettings leaves the surface values out.
#define SURFACE(field, label, value) \
    { label, 16, &NodeInstance::field##Parm, &NodeInstance::field, nullptr, value, false }

// Creation order.
const ParmCase PARM_CASES[] = {
    {"Noise", 16, &NodeInstance::noiseParm, &NodeInstance::noise, nullptr, 1.0, true},
    {"Distance", 48, &NodeInstance::distanceParm, &NodeInstance::distance, nullptr, 0.5, true},
    {"Edge Angle", 64, &NodeInstance::edgeAngleParm, &NodeInstance::edgeAngle, nullptr,
     0.5235987755982988, true},
    {"Opacity", 16, &NodeInstance::opacityParm, &NodeInstance::opacity, nullptr, 1.0, true},
    {"Base Color", 85, &NodeInstance::baseColorParm, nullptr, &NodeInstance::baseColor, 1.0, true},
    {"Tarnix Color", 85, &NodeInstance::tarnixColorParm, nullptr, &NodeInstance::tarnixColor, 0.0,
     true},
    {"Bump Amplitude", 16, &NodeInstance::bumpAmplitudeParm, &NodeInstance::bumpAmplitude, nullptr,
     1.0, false},
    SURFACE(baseSpecular, "Base Specular", 0.4),
    SURFACE(tarnixSpecular, "Tarnix Specular", 0.4),
    SURFACE(baseGlossiness, "Base Glossiness", 0.4),
    SURFACE(tarnixGlossiness, "Tarnix Glossiness", 0.4),
    SURFACE(baseLuminosity, "Base Luminosity", 0.0),
    SURFACE(tarnixLuminosity, "Tarnix Luminosity", 0.0),
    SURFACE(baseReflection, "Base Reflection", 0.0),
    SURFACE(tarnixReflection, "Tarnix Reflection", 0.0),
    SURFACE(baseTransparency, "Base Transparency", 0.0),
    SURFACE(tarnixTransparency, "Tarnix Transparency", 0.0),
    SURFACE(baseRefractionIndex, "Base Refraction Index", 1.0),
    SURFACE(tarnixRefractionIndex, "Tarnix Refraction Index", 1.0),
    SURFACE(baseTranslucency, "Base Translucency", 0.0),
    SURFACE(tarnixTranslucency, "Tarnix Translucency", 0.0),
    SURFACE(baseDiffuse, "Base Diffuse", 1.0),
    SURFACE(tarnixDiffuse, "Tarnix Diffuse", 1.0),
};
#undef SURFACE

// A setting without a vparm: newTime must leave it alone, and copyInstance must carry it over as a
// plain integer.
struct IntCase {
    const char* name;
    std::int32_t NodeInstance::*field;
    std::int32_t defaultValue;
};

// Literal codes again: falloff 3 is FALLOFF_INV_RADIAL and includeAlphaBlend 0 is ALPHA_ADDITIVE.
const IntCase INT_CASES[] = {
    {"perimeterEdges", &NodeInstance::perimeterEdges, 1},
    {"innerEdges", &NodeInstance::innerEdges, 1},
    {"outerEdges", &NodeInstance::outerEdges, 1},
    {"falloff", &NodeInstance::falloff, 3},
    {"invert", &NodeInstance::invert, 0},
    {"includeAlphaBlend", &NodeInstance::includeAlphaBlend, 0},
    {"blend", &NodeInstance::blend, 0},
};

/// The value field's channels of a setting.
std::vector<double> fieldValue(const NodeInstance& instance, const ParmCase& c) {
    // Three values for a colour and one for a scalar, so callers can loop over either kind or
    // compare whole vectors.
    if (c.color != nullptr) {
        const tarnix::Vec3d& v = instance.*c.color;
        return {v.x, v.y, v.z};
    }
    return {instance.*c.scalar};
}

// Asks the host directly for the vparm's value and cuts the three channels down to the length
// fieldValue gives for the same row, so the two can be compared.
std::vector<double> parmValue(const standin::Host& host, HostVParm parm, const ParmCase& c,
                              double time) {
    std::array<double, 3> v = host.evaluateVParm(parm, time);
    if (c.color != nullptr) return {v[0], v[1], v[2]};
    return {v[0]};
}

// The host is a member and therefore new for each test, so its counters start fresh. The services,
// the panel recorder and the allocation failure mode live outside the fixture and have to be reset
// by hand.
class NodeInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before activate, so that no service left by another host can be taken for one of
        // this host.
        tarnix::services = {};
        standin::resetPanelRecorder();
        activate();
    }

    void TearDown() override {
        // Must come before the services are cleared: with a null table destroyInstance would skip
        // the host calls and leave vparms and lock handles undestroyed.
        for (NodeInstance* instance : made_) tarnix::destroyInstance(instance);
        // Without this a test that ends with a failure still armed would break the allocations of
        // the next one.
        tarnix::setAllocFailure(tarnix::AllocFailureMode::Never, 0);
        tarnix::services = {};
    }

    // Fills the services from this host's lookup. A test that withholds a service calls it a
    // second time, because SetUp has already run it with everything on offer.
    void activate() {
        handler_ = {&inst_, nullptr, &rend_, nullptr};
        ASSERT_EQ(tarnix::activateNodeHandler(4, host.globalLookup(), &handler_, nullptr), 0);
    }

    // Builds the panel into instance->panel. Until this has been called the field is null, which
    // is how tests tell the two states apart.
    void activateInterface(NodeInstance* instance) {
        HostNodeInterface ui = {instance, nullptr, nullptr, nullptr};
        ASSERT_EQ(tarnix::activateNodeInterface(4, host.globalLookup(), &ui, nullptr), 0);
    }

    // Also checks that a successful creation leaves the error text alone. The instance is
    // remembered for TearDown, so a test that destroys it early has to go through destroy below.
    NodeInstance* make(HostNode node) {
        const char* error = nullptr;
        auto* instance = static_cast<NodeInstance*>(tarnix::createInstance(nullptr, node, &error));
        EXPECT_EQ(error, nullptr);
        if (instance != nullptr) {
            // Ties the instance to its node in the host, so that events sent through the node's
            // inputs can be given the instance.
            host.bindInstance(node, instance);
            made_.push_back(instance);
        }
        return instance;
    }

    void destroy(NodeInstance* instance) {
        // Forgotten first, or TearDown would destroy the same instance a second time.
        std::erase(made_, instance);
        tarnix::destroyInstance(instance);
    }

    HostVParm parmOf(HostNode node, const char* label) {
        return host.findVParm(host.channelGroup(node), label);
    }

    standin::Host host;
    // The handler keeps the addresses of these two tables, so they live as long as the fixture
    // instead of inside activate.
    HostInstanceFuncs inst_{};
    HostRenderFuncs rend_{};
    HostNodeHandler handler_{};
    std::vector<NodeInstance*> made_;
};

// Creation

TEST_F(NodeInstanceTest, CreatesTheInputsInOrderWithTypesAndEventCallback) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    std::vector<standin::InputRecord> inputs = host.inputs(node);
    // A fatal check, because the loop indexes both lists with the same i.
    ASSERT_EQ(inputs.size(), std::size(INPUT_CASES));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputCase& c = INPUT_CASES[i];
        EXPECT_EQ(inputs[i].name, c.name) << i;
        EXPECT_EQ(inputs[i].type, c.type) << c.name;
        EXPECT_EQ(inputs[i].event, tarnix::inputEvent) << c.name;
        // Ties the handle to the right field. If two rows of the production table had their fields
        // swapped, the name and type checks above would still pass and only this one would fail.
        EXPECT_EQ(instance->*c.field, inputs[i].handle) << c.name;
    }
}

TEST_F(NodeInstanceTest, CreatesTheOutputsInOrderWithTypes) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    std::vector<standin::OutputRecord> outputs = host.outputs(node);
    // Fatal for the same reason as with the inputs: the loop reads OUTPUT_CASES at the host's
    // index.
    ASSERT_EQ(outputs.size(), std::size(OUTPUT_CASES));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OutputCase& c = OUTPUT_CASES[i];
        EXPECT_EQ(outputs[i].name, c.name) << i;
        EXPECT_EQ(outputs[i].type, c.type) << c.name;
        EXPECT_EQ(instance->*c.field, outputs[i].handle) << c.name;
    }
}

TEST_F(NodeInstanceTest, StartsWithEveryDefaultAndALockHandle) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    for (const ParmCase& c : PARM_CASES) {
        // A colour gives three values here, and each has to equal the default.
        for (double v : fieldValue(*instance, c)) EXPECT_EQ(v, c.defaultValue) << c.label;
    }
    for (const IntCase& c : INT_CASES) {
        EXPECT_EQ(tarnix::loadSetting(instance->*c.field), c.defaultValue) << c.name;
    }
    EXPECT_EQ(instance->panel, nullptr);
    EXPECT_EQ(instance->node, node);
    EXPECT_EQ(instance->edgeSets, nullptr);
    EXPECT_NE(instance->mtUtil, nullptr);
    // One lock handle for each instance, asked for with a count of 1.
    EXPECT_EQ(host.mtCreates(), 1);
    EXPECT_EQ(host.lastMtMutexCount(), 1);
}

TEST_F(NodeInstanceTest, MakesEveryVParmInOrderHoldingItsDefault) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    // The host lists its vparms in the order they were created, so position i must match row i of
    // PARM_CASES. This host has made no other instance, so all of them belong to this one.
    std::vector<HostVParm> parms = host.vparms();
    ASSERT_EQ(parms.size(), std::size(PARM_CASES));
    for (std::size_t i = 0; i < parms.size(); ++i) {
        const ParmCase& c = PARM_CASES[i];
        standin::VParmInfo info = host.vparmInfo(parms[i]);
        EXPECT_EQ(instance->*c.parm, parms[i]) << c.label;
        EXPECT_EQ(info.name, c.label) << i;
        EXPECT_EQ(info.type, c.type) << c.label;
        EXPECT_EQ(info.envelopeType, -1) << c.label;
        EXPECT_EQ(info.group, host.channelGroup(node)) << c.label;
        EXPECT_EQ(info.setupCalls, 1) << c.label;
        // The vparm has no keys yet, so evaluating it gives back the start value that createVParms
        // took from the field.
        for (double v : parmValue(host, parms[i], c, 0.0)) EXPECT_EQ(v, c.defaultValue) << c.label;
    }
}

TEST_F(NodeInstanceTest, AllocationFailureAnswersTheTextAndMakesNothing) {
    HostNode node = host.createNode("Tarnixer (1)");
    const std::int64_t live = tarnix::liveAllocationCount();
    // Arms a single failure for the next allocation, which is the instance record itself.
    tarnix::setAllocFailure(tarnix::AllocFailureMode::Once, 1);
    const char* error = nullptr;
    EXPECT_EQ(tarnix::createInstance(nullptr, node, &error), nullptr);
    EXPECT_STREQ(error, "Couldn't allocate memory for instance.");
    EXPECT_EQ(tarnix::failedAllocationCount(), 1u);
    // Armed again, because the first failure used up the single shot.
    tarnix::setAllocFailure(tarnix::AllocFailureMode::Once, 1);
    EXPECT_EQ(tarnix::createInstance(nullptr, node, nullptr), nullptr);  // no out-parameter
    EXPECT_EQ(tarnix::liveAllocationCount(), live);
    // The failure returns before any creation step, so the host must have seen no input, output,
    // vparm or lock handle call.
    EXPECT_TRUE(host.inputs(node).empty());
    EXPECT_TRUE(host.outputs(node).empty());
    EXPECT_EQ(host.vparmCreates(), 0);
    EXPECT_EQ(host.mtCreates(), 0);
    // Every allocation from the first on fails: the same.
    tarnix::setAllocFailure(tarnix::AllocFailureMode::FromNth, 1);
    error = nullptr;
    EXPECT_EQ(tarnix::createInstance(nullptr, node, &error), nullptr);
    EXPECT_STREQ(error, "Couldn't allocate memory for instance.");
    EXPECT_EQ(tarnix::liveAllocationCount(), live);
}

TEST_F(NodeInstanceTest, WithoutLockHandlesNoCallReachesThatService) {
    // The services filled by SetUp still hold the lock-handle service, so activation has to run
    // again for the withholding to take effect.
    host.withhold(HOST_MT_UTIL);
    activate();
    HostNode a = host.createNode("Tarnixer (1)");
    HostNode b = host.createNode("Tarnixer (2)");
    NodeInstance* first = make(a);
    NodeInstance* second = make(b);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(first->mtUtil, nullptr);
    // A copy would normally destroy the target's handle and make a new one; here it must do
    // neither.
    EXPECT_EQ(tarnix::copyInstance(second, first), nullptr);
    EXPECT_EQ(second->mtUtil, nullptr);
    // Both are destroyed here and not left to TearDown, so that the count below covers destruction
    // too.
    destroy(first);
    destroy(second);
    EXPECT_EQ(host.mtCalls(), 0u);
}

// Null vparms

TEST_F(NodeInstanceTest, AVParmTheHostDidNotMakeIsSkippedEverywhere) {
    // Counts from 1, since failVParmCreate(n) refuses the nth create and 0 turns refusal off. As
    // the table is in creation order, row n - 1 is the setting that goes without a vparm: n = 3
    // hits Edge Angle.
    for (std::size_t n = 1; n <= std::size(PARM_CASES); ++n) {
        const ParmCase& missing = PARM_CASES[n - 1];
        HostNode a = host.createNode("A");
        HostNode b = host.createNode("B");
        host.failVParmCreate(n);
        NodeInstance* first = make(a);
        // Turned off before the second instance is made, so that one has all 23 vparms.
        host.failVParmCreate(0);
        NodeInstance* second = make(b);
        ASSERT_TRUE(first != nullptr && second != nullptr);
        EXPECT_EQ(first->*missing.parm, nullptr) << missing.label;
        // The same host serves all rounds of the loop, so calls are counted as differences from
        // here.
        const std::uint64_t evaluations = host.vparmCalls("evaluate");
        const std::uint64_t copies = host.vparmCalls("copy");
        // If Edge Angle is the missing vparm, its comparison is skipped along with its read, which
        // makes 22 evaluations. For any other row the comparison adds one to the 22 reads, making
        // 23.
        EXPECT_EQ(tarnix::newTime(first, 0, 1.0), nullptr);
        // The Edge Angle comparison, then the 22 vparms that exist.
        const std::uint64_t expected = missing.parm == &NodeInstance::edgeAngleParm ? 22u : 23u;
        EXPECT_EQ(host.vparmCalls("evaluate") - evaluations, expected) << missing.label;
        // Copying both ways puts the null vparm once on the source side and once on the target
        // side. Each copy must skip that one row, so 22 and 22 give the 44 below.
        EXPECT_EQ(tarnix::copyInstance(second, first), nullptr);
        EXPECT_EQ(tarnix::copyInstance(first, second), nullptr);
        EXPECT_EQ(host.vparmCalls("copy") - copies, 44u) << missing.label;
        const std::uint64_t destroys = host.vparmCalls("destroy");
        destroy(first);
        EXPECT_EQ(host.vparmCalls("destroy") - destroys, 22u) << missing.label;
        destroy(second);
        // The second instance had its full set of vparms, and those must be gone as well.
        EXPECT_EQ(host.liveVParms(), 0) << missing.label;
    }
}

// Time

TEST_F(NodeInstanceTest, NewTimeReadsEveryVParmAtTheTime) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    // Keys at 0 and 10 with values i and i + 4: at time 2.5 the value is i + 1 exactly.
    double base = 2.0;
    // Every channel gets its own start value, so a value written to the wrong field or channel
    // can't go unnoticed. The 21 scalars and 2 colours have 27 channels, which takes base from 2
    // to 29.
    for (const ParmCase& c : PARM_CASES) {
        HostVParm parm = instance->*c.parm;
        const int channels = c.color != nullptr ? 3 : 1;
        for (int ch = 0; ch < channels; ++ch, base += 1.0) {
            host.setKeys(parm, ch, {{0.0, base}, {10.0, base + 4.0}});
        }
    }
    EXPECT_EQ(tarnix::newTime(instance, 77, 2.5), nullptr);
    // The first channel runs from 2 to 6 over ten units of time, so at 2.5 it is 2 + 4 * 0.25 = 3.
    double expected = 3.0;
    for (const ParmCase& c : PARM_CASES) {
        for (double v : fieldValue(*instance, c)) {
            EXPECT_EQ(v, expected) << c.label;
            expected += 1.0;
        }
    }
    // After the last key the last value holds; the frame number plays no part.
    EXPECT_EQ(tarnix::newTime(instance, 0, 50.0), nullptr);
    // Noise is the first row, with a last key of 2 + 4 = 6.
    EXPECT_EQ(instance->noise, 6.0);
    // Tarnix Diffuse is the last row and started at 28, so it ends at 32; base has moved on to 29
    // by now, hence base + 3.
    EXPECT_EQ(instance->tarnixDiffuse, base + 3.0);
    // Integer settings have no vparm and keep their values.
    for (const IntCase& c : INT_CASES) {
        EXPECT_EQ(tarnix::loadSetting(instance->*c.field), c.defaultValue) << c.name;
    }
}

TEST_F(NodeInstanceTest, AChangedEdgeAngleMarksOnlyReadySetsStale) {
    // The value a new instance starts with, so the first row is a new time that changes nothing.
    const double angle = 0.5235987755982988;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double stored;  // edgeAngle before the new time
        double next;    // the vparm's value at the new time
        bool stale;
    };
    // The neighbouring doubles show that the comparison has no tolerance. With NaN on both sides
    // the sets still go stale, because NaN is not equal to itself.
    const Case cases[] = {
        {"equal", angle, angle, false},
        {"one ulp up", angle, std::nextafter(angle, 1.0), true},
        {"one ulp down", angle, std::nextafter(angle, 0.0), true},
        {"larger", angle, 1.2, true},
        {"vparm NaN", angle, nan, true},
        {"stored NaN", nan, angle, true},
        {"both NaN", nan, nan, true},
    };
    // An item with a mesh gives a ready set and one without a mesh gives a set that is not ready,
    // which must never be marked stale.
    HostItemId cube = host.addObject(meshfile::cubeMesh());
    HostItemId noMesh = host.addObjectWithoutMesh();
    for (const Case& c : cases) {
        // A new node and instance for each row, so every row starts with an empty edge-set list.
        HostNode node = host.createNode(c.what);
        NodeInstance* instance = make(node);
        ASSERT_NE(instance, nullptr);
        HostSpot cubeSpot = {cube, {0.0, 0.0, 1.0}};
        HostSpot emptySpot = {noMesh, {0.0, 0.0, 0.0}};
        tarnix::ObjectEdgeSet* ready = tarnix::findOrBuildEdgeSet(
            instance->edgeSets, tarnix::edgeSelectionSettings(*instance), &cubeSpot);
        tarnix::ObjectEdgeSet* notReady = tarnix::findOrBuildEdgeSet(
            instance->edgeSets, tarnix::edgeSelectionSettings(*instance), &emptySpot);
        ASSERT_TRUE(ready != nullptr && notReady != nullptr);
        // Checks the starting point: without one ready and one unready set the results below would
        // prove nothing.
        ASSERT_EQ(ready->ready, 1);
        ASSERT_EQ(notReady->ready, 0);
        // The stored angle is overwritten after the sets were built, so only the comparison in
        // newTime can make them stale.
        instance->edgeAngle = c.stored;
        // Sets the vparm through the host's own functions. No keys are involved, so the value is
        // the same at time 1.0.
        host.vparmFuncs()->setValue(instance->edgeAngleParm, &c.next);
        EXPECT_EQ(tarnix::newTime(instance, 1, 1.0), nullptr);
        EXPECT_EQ(tarnix::isStale(*ready), c.stale) << c.what;
        EXPECT_FALSE(tarnix::isStale(*notReady)) << c.what;
        // The new angle is read in.
        EXPECT_EQ(std::isnan(instance->edgeAngle), std::isnan(c.next)) << c.what;
        // NaN never compares equal, so its arrival is checked with isnan above and equality is
        // kept for the other rows.
        if (!std::isnan(c.next)) {
            EXPECT_EQ(instance->edgeAngle, c.next) << c.what;
        }
    }
}

TEST_F(NodeInstanceTest, RenderCallbacksDoNothing) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    const std::uint64_t evaluations = host.vparmCalls("evaluate");
    // The vparm still holds 1.0. Had either callback evaluated the vparms, the 7.0 would have been
    // overwritten.
    instance->noise = 7.0;
    EXPECT_EQ(tarnix::renderInit(instance, 3), nullptr);
    // No edge set has been built, so the cleanup has nothing to release.
    tarnix::renderCleanup(instance);
    EXPECT_EQ(instance->noise, 7.0);
    EXPECT_EQ(host.vparmCalls("evaluate"), evaluations);
    EXPECT_EQ(tarnix::newTime(nullptr, 0, 0.0), nullptr);
}

// Copy

TEST_F(NodeInstanceTest, CopyTakesValuesAndVParmsButKeepsItsOwnSurfaceValues) {
    HostNode a = host.createNode("Source");
    HostNode b = host.createNode("Destination");
    NodeInstance* source = make(a);
    NodeInstance* target = make(b);
    ASSERT_TRUE(source != nullptr && target != nullptr);
    // Distinct source settings: plain values, vparm keys and integers.
    double value = 10.0;
    for (const ParmCase& c : PARM_CASES) {
        if (c.color != nullptr) {
            // The three channels differ, so a copy that mixed them up would show.
            source->*c.color = {value, value + 0.5, value + 0.25};
        } else {
            source->*c.scalar = value;
        }
        // Rises by 8 over four units of time, which is 2 per unit, and starts at the plain value.
        // The host must copy the keys and not just one value for the comparisons below to hold.
        host.setKeys(source->*c.parm, 0, {{0.0, value}, {4.0, value + 8.0}});
        value += 1.0;
    }
    std::int32_t setting = 20;
    // The numbers run upward from 20, beyond the popup codes, so each setting is distinct and the
    // copy is seen to carry values over without any range check.
    for (const IntCase& c : INT_CASES) tarnix::storeSetting(source->*c.field, setting++);
    // The destination has an edge set, a panel and a lock handle to lose.
    HostItemId cube = host.addObject(meshfile::cubeMesh());
    HostSpot spot = {cube, {0.0, 0.0, 1.0}};
    ASSERT_NE(
        tarnix::findOrBuildEdgeSet(target->edgeSets, tarnix::edgeSelectionSettings(*target), &spot),
        nullptr);
    activateInterface(target);
    // Kept aside because the copy clears target->panel, and the panel's record is looked up by
    // this handle.
    HostPanel panel = target->panel;
    ASSERT_NE(panel, nullptr);
    const std::int32_t creates = host.mtCreates();
    const std::int32_t destroys = host.mtDestroys();

    EXPECT_EQ(tarnix::copyInstance(target, source), nullptr);

    EXPECT_EQ(target->edgeSets, nullptr);
    EXPECT_EQ(target->panel, nullptr);
    EXPECT_TRUE(standin::panelRecord(panel).destroyed);
    EXPECT_NE(target->mtUtil, nullptr);
    // One create and one destroy: the old handle is replaced, and the source's is neither shared
    // nor released.
    EXPECT_EQ(host.mtCreates(), creates + 1);
    EXPECT_EQ(host.mtDestroys(), destroys + 1);
    for (const ParmCase& c : PARM_CASES) {
        std::vector<double> got = fieldValue(*target, c);
        // Noise, for example, becomes the source's 10.0, while Bump Amplitude stays at its default
        // 1.0 although the source holds 16.0.
        std::vector<double> expected =
            c.copiedAsValue ? fieldValue(*source, c) : std::vector<double>{c.defaultValue};
        EXPECT_EQ(got, expected) << c.label;
        // Covers the first key at 0, two times between the keys, and one past the last key at 4.
        for (double t : {0.0, 1.0, 3.0, 9.0}) {
            EXPECT_EQ(parmValue(host, target->*c.parm, c, t),
                      parmValue(host, source->*c.parm, c, t))
                << c.label << " at " << t;
        }
        // Copying a vparm's contents must not move it into the source's channel group.
        EXPECT_EQ(host.vparmInfo(target->*c.parm).group, host.channelGroup(b)) << c.label;
    }
    for (const IntCase& c : INT_CASES) {
        EXPECT_EQ(tarnix::loadSetting(target->*c.field), tarnix::loadSetting(source->*c.field))
            << c.name;
    }
    // The copy must leave the target tied to its own node, so its node, output and input handles
    // are still those of b.
    EXPECT_EQ(target->node, b);
    EXPECT_EQ(target->colorOutput, host.findOutput(b, "Color"));
    EXPECT_EQ(target->noiseInput, host.findInput(b, "Noise"));
    // The next new time brings the copied vparms in.
    EXPECT_EQ(tarnix::newTime(target, 0, 2.0), nullptr);
    // Time 2.0 is halfway between the keys, so the value is 16 + 4 = 20. It shows that the values
    // left out of the plain copy do arrive through the vparms.
    EXPECT_EQ(target->bumpAmplitude, source->bumpAmplitude + 4.0);
}

TEST_F(NodeInstanceTest, CopyWithANullSideDoesNothing) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    const std::uint64_t copies = host.vparmCalls("copy");
    const std::int32_t creates = host.mtCreates();
    // Comparing the handle itself, besides the create count, shows that the null check comes
    // before anything is released.
    HostMtUtil util = instance->mtUtil;
    EXPECT_EQ(tarnix::copyInstance(instance, nullptr), nullptr);
    EXPECT_EQ(tarnix::copyInstance(nullptr, instance), nullptr);
    EXPECT_EQ(tarnix::copyInstance(nullptr, nullptr), nullptr);
    EXPECT_EQ(host.vparmCalls("copy"), copies);
    EXPECT_EQ(host.mtCreates(), creates);
    EXPECT_EQ(instance->mtUtil, util);
}

// Destruction

TEST_F(NodeInstanceTest, DestroyReleasesEverythingItOwns) {
    // Taken before the instance exists, so that coming back to this number means the record and
    // its edge sets are all freed.
    const std::int64_t live = tarnix::liveAllocationCount();
    const int panels = static_cast<int>(standin::recordedPanels().size());
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    HostItemId cube = host.addObject(meshfile::lShapeMesh());
    HostSpot spot = {cube, {0.5, 0.5, 0.5}};
    ASSERT_NE(tarnix::findOrBuildEdgeSet(instance->edgeSets,
                                         tarnix::edgeSelectionSettings(*instance), &spot),
              nullptr);
    // The record alone accounts for one allocation; more than that shows the edge set is there to
    // be freed.
    EXPECT_GT(tarnix::liveAllocationCount(), live + 1);
    destroy(instance);
    EXPECT_EQ(tarnix::liveAllocationCount(), live);
    EXPECT_EQ(host.liveVParms(), 0);
    // One destroy for each vparm: none left out and none destroyed twice.
    EXPECT_EQ(host.vparmDestroys(), 23);
    EXPECT_EQ(host.liveMtHandles(), 0);
    // No panel was built, so the panel service saw nothing.
    EXPECT_EQ(static_cast<int>(standin::recordedPanels().size()), panels);
    tarnix::destroyInstance(nullptr);
}

TEST_F(NodeInstanceTest, DestroyReleasesTheBuiltPanel) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    activateInterface(instance);
    // Saved first, because the instance is freed by destroy and can't be read afterwards.
    HostPanel panel = instance->panel;
    ASSERT_NE(panel, nullptr);
    const int live = standin::livePanelCount();
    destroy(instance);
    EXPECT_EQ(standin::livePanelCount(), live - 1);
    EXPECT_TRUE(standin::panelRecord(panel).destroyed);
}

// Input events

TEST_F(NodeInstanceTest, EventsBeforeAnyPanelDoNothingAndAnswerOne) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    // Takes in codes that inputEvent does not treat specially, a negative one among them; the
    // answer has to be 1 for all.
    for (std::int32_t event : {0, 1, 2, 3, -1}) {
        EXPECT_EQ(tarnix::inputEvent(instance, instance->noiseInput, event, 0), 1) << event;
    }
    // inputEvent does not need a panel to report a change, so nothing being reported for event 2
    // means the update service is still absent before the interface is activated.
    EXPECT_TRUE(host.instanceUpdates().empty());
    EXPECT_EQ(tarnix::inputEvent(nullptr, nullptr, 2, 0), 1);
}

TEST_F(NodeInstanceTest, EventsRefreshThePanelAndEventTwoReportsTheInstance) {
    HostNode node = host.createNode("Tarnixer (1)");
    NodeInstance* instance = make(node);
    ASSERT_NE(instance, nullptr);
    activateInterface(instance);
    ASSERT_NE(instance->panel, nullptr);
    // Building the panel may have refreshed it already, so the three events are counted from here.
    const std::int32_t refreshes = standin::panelRecord(instance->panel).refreshes;
    HostInput noise = host.findInput(node, "Noise");
    host.connectConstant(noise, 0.25);  // connected
    host.disconnect(noise);             // disconnected
    // The only one of the three events with the changed code, so it alone leads to an instance
    // update.
    EXPECT_EQ(host.sendInputEvent(noise, HOST_INPUT_EVENT_CHANGED), 1);
    EXPECT_EQ(host.eventResults(), (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_EQ(standin::panelRecord(instance->panel).refreshes, refreshes + 3);
    std::vector<standin::Host::InstanceUpdate> updates = host.instanceUpdates();
    // Fatal, because the first entry is read next.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].className, "NodeHandler");
    EXPECT_EQ(updates[0].instance, instance);
}

// Inner operations

TEST_F(NodeInstanceTest, MakeVParmSetsUpAndGivesTheValue) {
    HostNode node = host.createNode("Tarnixer (1)");
    const double color[3] = {0.25, 0.5, 0.75};
    // Type 85 is the colour type, so all three doubles are used as the start value.
    HostVParm parm = tarnix::makeVParm(85, "Test Color", host.channelGroup(node), color);
    ASSERT_NE(parm, nullptr);
    standin::VParmInfo info = host.vparmInfo(parm);
    EXPECT_EQ(info.name, "Test Color");
    EXPECT_EQ(info.envelopeType, -1);
    // No keys were set, so the value holds at any time, 3.0 included.
    EXPECT_EQ(host.evaluateVParm(parm, 3.0), (std::array<double, 3>{0.25, 0.5, 0.75}));
    tarnix::destroyVParm(&parm);
    EXPECT_EQ(parm, nullptr);
    EXPECT_EQ(host.liveVParms(), 0);
    const std::uint64_t setups = host.vparmCalls("setup");
    // Refuses the next create, whatever was made before.
    host.failVParmCreate(1);
    EXPECT_EQ(tarnix::makeVParm(16, "Refused", nullptr, color), nullptr);
    // makeVParm has to stop at the refused create, so neither setup nor setValue is called with a
    // null vparm.
    EXPECT_EQ(host.vparmCalls("setup"), setups);
    // The one call comes from the first, successful vparm.
    EXPECT_EQ(host.vparmCalls("setValue"), 1u);
    tarnix::destroyVParm(&parm);  // null: no call
    tarnix::destroyVParm(nullptr);
    EXPECT_EQ(host.vparmCalls("destroy"), 1u);
}

}  // namespace
