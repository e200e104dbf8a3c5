// SPDX-License-Identifier: Apache-2.0
#include "panel/node_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/services.h"
#include "module/module.h"
#include "node/node_instance.h"
#include "shading/evaluate.h"
#include "standin/panel_recorder.h"
#include "standin/standin.h"
#include "testkit/linked_node.h"

namespace tarnix {
namespace {

using N = NodeInstance;

/// One row as the panel must present it.
struct ExpectedRow {
    // Written in decimal and apart from the panel's own enum, which is local to its file, so a
    // changed id fails here: 34305 is 0x8601.
    std::uint32_t id;
    const char* label;
    const char* control;
    const char* dataType;
    HostVParm N::*parm;      // envelope rows
    std::int32_t N::*field;  // integer rows
    const char* info;        // info rows
    // The tests below only ask whether this is null; the text is the input's name, which can
    // differ from the label, as BumpAmp does.
    const char* input;       // the input that withholds the row, or null
};

// Order is part of the expectation, since line i is compared with entry i of the recorded tables.
// Labels, control classes and data types are spelled out instead of taken from the shared
// constants, so a change to those shows up.
const ExpectedRow ROWS[] = {
    {34305, "Base Color", "color-env", "color-env", &N::baseColorParm, nullptr, nullptr,
     "Base Color"},
    {34306, "Tarnix Color", "color-env", "color-env", &N::tarnixColorParm, nullptr, nullptr,
     "Tarnix Color"},
    {34315, "Blend", "iPopChoice", "integer", nullptr, &N::blend, nullptr, "Blend"},
    {34308, "Opacity", "percent-env", "float-env", &N::opacityParm, nullptr, nullptr, "Opacity"},
    {34316, "Invert", "iBoolean", "integer", nullptr, &N::invert, nullptr, "Invert"},
    {34307, "Noise", "percent-env", "float-env", &N::noiseParm, nullptr, nullptr, "Noise"},
    {34313, "Falloff", "iPopChoice", "integer", nullptr, &N::falloff, nullptr, nullptr},
    {34314, "Distance", "distance-env", "distance-env", &N::distanceParm, nullptr, nullptr,
     "Distance"},
    {34312, "Edge Angle", "angle-env", "angle-env", &N::edgeAngleParm, nullptr, nullptr, nullptr},
    {34338, "Include Alpha Blend", "iPopChoice", "integer", nullptr, &N::includeAlphaBlend, nullptr,
     nullptr},
    {34320, "Bump Amplitude", "percent-env", "float-env", &N::bumpAmplitudeParm, nullptr, nullptr,
     "BumpAmp"},
    {34317, "", "sInfo", "string", nullptr, nullptr, "Previews on X-axis.", nullptr},
    {34310, "Inner Edges", "iBoolean", "integer", nullptr, &N::innerEdges, nullptr, nullptr},
    {34318, "", "sInfo", "string", nullptr, nullptr, "Previews on Y-axis.", nullptr},
    {34311, "Outer Edges", "iBoolean", "integer", nullptr, &N::outerEdges, nullptr, nullptr},
    {34319, "", "sInfo", "string", nullptr, nullptr, "Previews on the Z-axis.", nullptr},
    {34309, "Perimeter Edges", "iBoolean", "integer", nullptr, &N::perimeterEdges, nullptr,
     nullptr},
    {34339, "Contact Edges", "iBoolean", "integer", nullptr, &N::contactEdges, nullptr, nullptr},
    {34325, "Base Luminosity", "percent-env", "float-env", &N::baseLuminosityParm, nullptr, nullptr,
     "Base Luminosity"},
    {34326, "Tarnix Luminosity", "percent-env", "float-env", &N::tarnixLuminosityParm, nullptr,
     nullptr, "Tarnix Luminosity"},
    {34335, "Base Diffuse", "percent-env", "float-env", &N::baseDiffuseParm, nullptr, nullptr,
     "Base Diffuse"},
    {34336, "Tarnix Diffuse", "percent-env", "float-env", &N::tarnixDiffuseParm, nullptr, nullptr,
     "Tarnix Diffuse"},
    {34321, "Base Specular", "percent-env", "float-env", &N::baseSpecularParm, nullptr, nullptr,
     "Base Specular"},
    {34322, "Tarnix Specular", "percent-env", "float-env", &N::tarnixSpecularParm, nullptr, nullptr,
     "Tarnix Specular"},
    {34323, "Base Glossiness", "percent-env", "float-env", &N::baseGlossinessParm, nullptr, nullptr,
     "Base Glossiness"},
    {34324, "Tarnix Glossiness", "percent-env", "float-env", &N::tarnixGlossinessParm, nullptr,
     nullptr, "Tarnix Glossiness"},
    {34327, "Base Reflection", "percent-env", "float-env", &N::baseReflectionParm, nullptr, nullptr,
     "Base Reflection"},
    {34328, "Tarnix Reflection", "percent-env", "float-env", &N::tarnixReflectionParm, nullptr,
     nullptr, "Tarnix Reflection"},
    {34329, "Base Transparency", "percent-env", "float-env", &N::baseTransparencyParm, nullptr,
     nullptr, "Base Transparency"},
    {34330, "Tarnix Transparency", "percent-env", "float-env", &N::tarnixTransparencyParm, nullptr,
     nullptr, "Tarnix Transparency"},
    {34331, "Base Refraction Index", "float-env", "float-env", &N::baseRefractionIndexParm, nullptr,
     nullptr, "Base Refraction Index"},
    {34332, "Tarnix Refraction Index", "float-env", "float-env", &N::tarnixRefractionIndexParm,
     nullptr, nullptr, "Tarnix Refraction Index"},
    {34333, "Base Translucency", "percent-env", "float-env", &N::baseTranslucencyParm, nullptr,
     nullptr, "Base Translucency"},
    {34334, "Tarnix Translucency", "percent-env", "float-env", &N::tarnixTranslucencyParm, nullptr,
     nullptr, "Tarnix Translucency"},
};
// A row added to the panel alone stops the build here, before the loops could compare tables of
// different length.
static_assert(std::size(ROWS) == PANEL_ROW_COUNT);

class NodePanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before the start so that panels recorded by an earlier test cannot enter the
        // counts.
        standin::resetPanelRecorder();
        // start returns an error text, empty on success. A fatal failure here makes GoogleTest
        // skip the test body, so the null node and instance are not used; TearDown still runs.
        ASSERT_EQ(linked.start(host, "Tarnixer (1)"), "");
        node = linked.node;
        instance = linked.instance;
    }
    void TearDown() override {
        // Reverse order of SetUp: the node ends while the recorder still knows its panels.
        linked.stop();
        standin::resetPanelRecorder();
    }

    HostPanel activate(NodeInstance* which) {
        // The two &record values are only non-null markers: activation must overwrite them, and
        // the null checks on options and command would prove nothing if they had started as null.
        HostNodeInterface record{which, nullptr, &record, &record};
        EXPECT_EQ(activateNodeInterface(4, standin::Host::globalLookup(), &record, nullptr), 0);
        EXPECT_EQ(record.options, nullptr);
        EXPECT_EQ(record.command, nullptr);
        return static_cast<HostPanel>(record.panel);
    }

    /// What the row should give right now with nothing connected.
    void* expectedValue(const ExpectedRow& row) {
        // Same choice as panelGet makes: the vparm handle itself, but the address of an integer
        // field. Info rows give null here, and the tests compare their text instead.
        if (row.parm != nullptr) return instance->*row.parm;
        if (row.field != nullptr) return &(instance->*row.field);
        return nullptr;
    }

    // Declared before linked, so it is destroyed after it; the node was started on this host.
    standin::Host host;
    testing::LinkedNode linked;
    HostNode node = nullptr;
    NodeInstance* instance = nullptr;
};

TEST_F(NodePanelTest, TablesListTheRowsInPanelOrder) {
    HostPanel panel = activate(instance);
    ASSERT_NE(panel, nullptr);
    const standin::PanelRecord record = standin::panelRecord(panel);
    EXPECT_EQ(record.type, 1);
    // The recorded lists leave out the ending row, 34 against 35 table entries, so that row is
    // checked on the tables themselves further down.
    ASSERT_EQ(record.controls.size(), std::size(ROWS));
    ASSERT_EQ(record.data.size(), std::size(ROWS));
    for (std::size_t i = 0; i < std::size(ROWS); ++i) {
        SCOPED_TRACE(ROWS[i].id);
        EXPECT_EQ(record.controls[i].id, ROWS[i].id);
        EXPECT_EQ(record.controls[i].label, ROWS[i].label);
        EXPECT_EQ(record.controls[i].kind, ROWS[i].control);
        EXPECT_EQ(record.data[i].id, ROWS[i].id);
        EXPECT_EQ(record.data[i].label, ROWS[i].label);
        EXPECT_EQ(record.data[i].kind, ROWS[i].dataType);
    }
    EXPECT_EQ(panelControls[PANEL_ROW_COUNT].id, 0u);
    EXPECT_EQ(panelControls[PANEL_ROW_COUNT].label, nullptr);
    EXPECT_EQ(panelData[PANEL_ROW_COUNT].dataType, nullptr);
    EXPECT_EQ(record.get, &panelGet);
    EXPECT_EQ(record.set, &panelSet);
    EXPECT_EQ(record.instance, instance);
    EXPECT_EQ(record.userData.at(0), instance);
    EXPECT_EQ(record.hintId, 0u);
}

// Fifteen hints and the ending 0. Decoding depends on each tag having its right number of words,
// so a miscounted hint would show up as an error or as wrong tags after it.
TEST_F(NodePanelTest, HintListDecodesToItsSixteenEntries) {
    HostPanel panel = activate(instance);
    const standin::PanelRecord record = standin::panelRecord(panel);
    EXPECT_EQ(record.hintError, "");
    EXPECT_EQ(record.hintCalls, 1);
    using W = std::vector<HostPanelHint>;
    struct Entry {
        HostPanelHint tag;
        W words;  // checked for the entries that carry no pointer
    };
    // The position in this list matters: entry 1 is the title, 2 to 7 the group ends and 8 to 10
    // the popups, and later checks use these numbers.
    const Entry expected[] = {
        {0x3D000F01, {}},         {0x3D000B03, {}},
        {0x3D021481, {34316}},    {0x3D021481, {34320}},
        {0x3D021481, {34336}},    {0x3D021481, {34328}},
        {0x3D021481, {34334}},    {0x3D021481, {34309}},
        {0x3D014503, {}},         {0x3D014503, {}},
        {0x3D014503, {}},         {0x3D014002, {34331, 1}},
        {0x3D014102, {34331, 3}}, {0x3D014002, {34332, 1}},
        {0x3D014102, {34332, 3}}, {0, {}},
    };
    ASSERT_EQ(record.hints.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record.hints[i].tag, expected[i].tag);
        // Entries with pointers are compared by tag alone, as addresses differ between runs; their
        // contents are checked below through the decoded text and items.
        if (!expected[i].words.empty()) {
            EXPECT_EQ(record.hints[i].words, expected[i].words);
        }
    }
    EXPECT_EQ(record.notify, &panelChangeNotify);
    EXPECT_EQ(record.hints[1].words[0], 0u);
    EXPECT_EQ(record.hints[1].text, "Tarnixer (1)");
    struct Popup {
        std::size_t entry;
        std::uint32_t id;
        std::vector<std::string> items;
    };
    // Item order pins the stored codes: the text at index i is shown for code i, so Inv Radial
    // must be code 3.
    const Popup popups[] = {
        {8, 34313, {"Absolute", "Radial", "Linear", "Inv Radial"}},
        {9, 34338, {"Additive", "Subtractive", "Multiply", "Max", "Min"}},
        {10,
         34315,
         {"Normal", "Additive", "Subtractive", "Multiply", "Screen", "Darken", "Lighten",
          "Difference", "Negative", "Color Dodge", "Color Burn", "Red", "Green", "Blue"}},
    };
    for (const Popup& p : popups) {
        EXPECT_EQ(record.hints[p.entry].words[0], p.id);
        EXPECT_EQ(record.hints[p.entry].popupEntries, p.items);
    }

    // The word count, ending 0 included, is what fillPanelHints writes.
    HostPanelHint words[PANEL_HINT_WORDS];
    fillPanelHints(words, "x");
    EXPECT_EQ(words[PANEL_HINT_WORDS - 1], 0u);
    EXPECT_EQ(words[1],
              static_cast<HostPanelHint>(reinterpret_cast<std::uintptr_t>(&panelChangeNotify)));
}

TEST_F(NodePanelTest, OnePanelPerInstanceAndARefusedPanelIsTriedAgain) {
    // Makes the next panel creation fail. The instance must then hold no panel, as a stored one
    // would end further tries.
    standin::failPanelCreate(1);
    EXPECT_EQ(activate(instance), nullptr);  // still activation result 0
    EXPECT_EQ(instance->panel, nullptr);
    HostPanel first = activate(instance);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(instance->panel, first);
    EXPECT_EQ(activate(instance), first);
    EXPECT_EQ(standin::recordedPanels().size(), 1u);
    EXPECT_EQ(standin::panelRecord(first).hintCalls, 1);
    EXPECT_EQ(buildNodePanel(nullptr), nullptr);

    // A second node gets its own panel with its own title.
    HostNode other = host.createNode("Tarnixer (2)");
    const char* error = nullptr;
    // Made outside linked, so the test destroys it itself below.
    auto* second = static_cast<NodeInstance*>(createInstance(nullptr, other, &error));
    HostPanel secondPanel = activate(second);
    ASSERT_NE(secondPanel, nullptr);
    EXPECT_NE(secondPanel, first);
    EXPECT_EQ(standin::panelRecord(secondPanel).hints[1].text, "Tarnixer (2)");
    // The first title is read again after the second panel was built, to show that the two do not
    // share a hint list.
    EXPECT_EQ(standin::panelRecord(first).hints[1].text, "Tarnixer (1)");
    destroyInstance(second);
    // destroyInstance takes the panel with it; the record stays readable, and the one panel still
    // alive is the first.
    EXPECT_TRUE(standin::panelRecord(secondPanel).destroyed);
    EXPECT_EQ(standin::livePanelCount(), 1);
}

TEST_F(NodePanelTest, RowsAreWithheldWhileTheirInputIsConnected) {
    HostPanel panel = activate(instance);
    for (const ExpectedRow& row : ROWS) {
        SCOPED_TRACE(row.id);
        if (row.info != nullptr) {
            EXPECT_STREQ(static_cast<const char*>(standin::panelGetValue(panel, row.id)), row.info);
            continue;
        }
        // Without this a null expectation would match a null result, and a withheld row would pass
        // as shown.
        ASSERT_NE(expectedValue(row), nullptr);
        EXPECT_EQ(standin::panelGetValue(panel, row.id), expectedValue(row));
    }
    // Connect every input: the rows with inputs go, Edge Angle and the switches stay.
    for (const standin::InputRecord& input : host.inputs(node)) {
        // An integer input gets an integer source; the others take a constant, whose value does
        // not matter, as panelGet only asks whether something is connected.
        if (input.type == HOST_NODE_INTEGER) {
            host.connectInteger(input.handle, 1);
        } else {
            host.connectConstant(input.handle, 0.5, 0.5, 0.5);
        }
    }
    EXPECT_GT(standin::panelRecord(panel).refreshes, 0);  // input events refresh the view
    for (const ExpectedRow& row : ROWS) {
        SCOPED_TRACE(row.id);
        void* got = standin::panelGetValue(panel, row.id);
        if (row.input != nullptr) {
            EXPECT_EQ(got, nullptr);
        } else if (row.info == nullptr) {
            EXPECT_EQ(got, expectedValue(row));
        } else {
            EXPECT_NE(got, nullptr);
        }
    }
    const std::string text = standin::renderPanel(panel, nullptr, nullptr);
    EXPECT_NE(text.find("(connected)"), std::string::npos) << text;
    // Disconnect one at a time: only that row comes back.
    HostInput noise = host.findInput(node, "Noise");
    host.disconnect(noise);
    EXPECT_EQ(standin::panelGetValue(panel, 34307), instance->noiseParm);
    EXPECT_EQ(standin::panelGetValue(panel, 34308), nullptr);  // Opacity still connected
    EXPECT_EQ(panelGet(instance, 0x8621), nullptr);            // not a row
    EXPECT_EQ(panelGet(instance, 0), nullptr);
    EXPECT_EQ(panelGet(nullptr, 34307), nullptr);
}

TEST_F(NodePanelTest, SetStoresTheIntegerRowsOnly) {
    HostPanel panel = activate(instance);
    // Taken after the panel exists, as instance->panel is part of the bytes compared. The memcmp
    // below then shows that the refused sets and the envelope sets changed no member at all.
    const NodeInstance before = *instance;
    for (const ExpectedRow& row : ROWS) {
        if (row.field != nullptr) continue;
        SCOPED_TRACE(row.id);
        EXPECT_EQ(standin::panelSetInteger(panel, row.id, 7), row.info != nullptr ? 0 : 1);
    }
    EXPECT_EQ(standin::panelSetInteger(panel, 0x8621, 7), 0);
    EXPECT_EQ(standin::panelSetInteger(panel, 0, 7), 0);
    EXPECT_EQ(std::memcmp(&before, instance, sizeof(NodeInstance)), 0);

    // Each integer row gets its own number, 100 to 107 for the eight of them, so a value left by
    // another row cannot pass. None is a popup code, which shows that no range is tested.
    std::int32_t value = 100;
    for (const ExpectedRow& row : ROWS) {
        if (row.field == nullptr) continue;
        SCOPED_TRACE(row.id);
        EXPECT_EQ(standin::panelSetInteger(panel, row.id, value), 1);
        EXPECT_EQ(instance->*row.field, value);
        ++value;
    }
    EXPECT_EQ(standin::panelSetInteger(panel, 34313, 3), 1);
    EXPECT_EQ(instance->falloff, 3);
    EXPECT_EQ(standin::panelSetInteger(panel, 34313, -5), 1);  // the range is not tested
    EXPECT_EQ(instance->falloff, -5);
    // Calls panelSet directly to pass a null value: it is refused and the -5 set before stays.
    EXPECT_EQ(panelSet(instance, 34313, nullptr), 0);
    EXPECT_EQ(instance->falloff, -5);
}

// Carries a panel edit through to the evaluated output, so the popup and the evaluator must agree
// on what codes 0 and 3 mean.
TEST_F(NodePanelTest, AFalloffSetThroughThePanelShapesTheMask) {
    HostPanel panel = activate(instance);
    // No mesh: the distance to the nearest coordinate plane, here 0.25 from x = 0, with a
    // reach of 0.5 (Distance 0.5 times Noise 1).
    HostSpot spot{host.addObjectWithoutMesh(), {0.25, 5.0, 5.0}};
    auto alpha = [&] {
        standin::OutputValue value(instance->alphaOutput);
        // Only y moves, from 5 to 6 and then 7, so x = 0 stays the nearest plane at 0.25 and the
        // expected mask does not change.
        spot.position[1] += 1.0;  // a new position each time, past the per-thread cache
        evaluateOutput(instance, &spot, instance->alphaOutput, value.handle());
        EXPECT_TRUE(value.written);
        return value.values[0];
    };
    ASSERT_EQ(standin::panelSetInteger(panel, 34313, 0), 1);
    EXPECT_EQ(alpha(), 1.0);  // Absolute: a step at the reach
    ASSERT_EQ(standin::panelSetInteger(panel, 34313, 3), 1);
    // acos(0) is pi/2 and the distance is 0.25 / 0.5 = 0.5 of the reach, so this is 1 - sin(pi/4),
    // about 0.293.
    EXPECT_NEAR(alpha(), 1.0 - std::sin(0.5 * std::acos(0.0)), 1e-12);  // Inv Radial
}

TEST_F(NodePanelTest, ChangeNotificationsReachTheHost) {
    HostPanel panel = activate(instance);
    // Counted after activation, so whatever starting the node and building the panel caused does
    // not matter.
    const std::int32_t previews = host.previewUpdates(node);
    const std::size_t updates = host.instanceUpdates().size();
    ASSERT_TRUE(standin::panelNotify(panel, 34307, 0, 1));
    EXPECT_EQ(host.previewUpdates(node), previews + 1);
    EXPECT_EQ(host.instanceUpdates().size(), updates);
    // Event 1 above raised the preview count alone; event 2 adds one instance update, and the last
    // checks show that it left the previews as they were.
    ASSERT_TRUE(standin::panelNotify(panel, 34307, 0, 2));
    ASSERT_EQ(host.instanceUpdates().size(), updates + 1);
    EXPECT_EQ(host.instanceUpdates().back().className, "NodeHandler");
    EXPECT_EQ(host.instanceUpdates().back().instance, instance);
    // Other event numbers and a null panel must leave both counters alone.
    for (std::int32_t event : {0, 3, -1}) standin::panelNotify(panel, 34307, 0, event);
    panelChangeNotify(nullptr, 34307, 0, 1);
    EXPECT_EQ(host.previewUpdates(node), previews + 1);
    EXPECT_EQ(host.instanceUpdates().size(), updates + 1);
}

TEST_F(NodePanelTest, RenderingShowsValuesPopupsAndLimits) {
    HostPanel panel = activate(instance);
    // Two keys make the vparm vary over time. The value 0.25 on a percent control is expected as
    // 25 %, marked as animated.
    host.setKeys(instance->noiseParm, 0, {{0.0, 0.25}, {1.0, 1.0}});
    const std::string text = standin::renderPanel(panel, standin::formatHostVParm, &host);
    // Apart from Noise the values are those of a fresh instance, such as falloff code 3. The parts
    // are searched one by one, so their order here is free.
    for (const char* part :
         {"[Tarnixer (1)]", "Inv Radial (3)", "Normal (0)", "Additive (0)", "limits 1 to 3",
          "Previews on the Z-axis.", "0.5 m", "30 deg", "(1, 1, 1)", "25 % (animated)",
          "0 Absolute | 1 Radial | 2 Linear | 3 Inv Radial", "off", "on"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_LT(text.find("Base Color"), text.find("Tarnix Translucency"));
}

}  // namespace
}  // namespace tarnix
