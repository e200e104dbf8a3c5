// SPDX-License-Identifier: Apache-2.0
#include "panel/node_panel.h"

#include <array>
#include <cstdint>
#include <cstring>  // std::memcpy
#include <utility>  // std::index_sequence

#include "base/services.h"
#include "node/node_instance.h"
#include "node/settings.h"

namespace tarnix {

namespace {

// Row identifiers

enum RowId : std::uint32_t {
    // The host hands these ids back to panelGet and panelSet, and the hint list names rows by
    // them, so they must not be renumbered when rows move; panel order comes from PANEL_ROWS
    // alone. Zero is barred, as it ends the host's tables. The gap at 0x8621 does no harm, since
    // ids are looked up by value.
    BASE_COLOR_ID = 0x8601,
    TARNIX_COLOR_ID = 0x8602,
    NOISE_ID = 0x8603,
    OPACITY_ID = 0x8604,
    PERIMETER_EDGES_ID = 0x8605,
    INNER_EDGES_ID = 0x8606,
    OUTER_EDGES_ID = 0x8607,
    EDGE_ANGLE_ID = 0x8608,
    FALLOFF_ID = 0x8609,
    DISTANCE_ID = 0x860A,
    BLEND_ID = 0x860B,
    INVERT_ID = 0x860C,
    INFO_X_ID = 0x860D,
    INFO_Y_ID = 0x860E,
    INFO_Z_ID = 0x860F,
    BUMP_AMPLITUDE_ID = 0x8610,
    BASE_SPECULAR_ID = 0x8611,
    TARNIX_SPECULAR_ID = 0x8612,
    BASE_GLOSSINESS_ID = 0x8613,
    TARNIX_GLOSSINESS_ID = 0x8614,
    BASE_LUMINOSITY_ID = 0x8615,
    TARNIX_LUMINOSITY_ID = 0x8616,
    BASE_REFLECTION_ID = 0x8617,
    TARNIX_REFLECTION_ID = 0x8618,
    BASE_TRANSPARENCY_ID = 0x8619,
    TARNIX_TRANSPARENCY_ID = 0x861A,
    BASE_REFRACTION_INDEX_ID = 0x861B,
    TARNIX_REFRACTION_INDEX_ID = 0x861C,
    BASE_TRANSLUCENCY_ID = 0x861D,
    TARNIX_TRANSLUCENCY_ID = 0x861E,
    BASE_DIFFUSE_ID = 0x861F,
    TARNIX_DIFFUSE_ID = 0x8620,
    INCLUDE_ALPHA_BLEND_ID = 0x8622,
    CONTACT_EDGES_ID = 0x8623,
};

// Rows

/// What a row exchanges with the host: a vparm, an integer setting or an info text.
/// `input` is the input whose connection withholds the row, or none.
struct PanelRow {
    std::uint32_t id;
    const char* label;
    const char* controlClass;
    const char* dataType;
    // Exactly one of parm, field and info is set, which the three row builders below see to.
    // panelGet tests info and field and then uses parm untested, so a row with none of them would
    // apply a null member pointer.
    HostVParm NodeInstance::*parm;
    std::int32_t NodeInstance::*field;
    const char* info;
    HostInput NodeInstance::*input;
};

using N = NodeInstance;

constexpr PanelRow envRow(std::uint32_t id, Setting setting, const char* control, const char* type,
                          HostVParm N::*parm, HostInput N::*input) {
    return {id, settingLabels[setting], control, type, parm, nullptr, nullptr, input};
}

constexpr PanelRow intRow(std::uint32_t id, Setting setting, const char* control,
                          std::int32_t N::*field, HostInput N::*input) {
    return {id,   settingLabels[setting], control, HOST_PANEL_INTEGER, nullptr, field, nullptr,
            input};
}

// With no input the text is never withheld. It must not be null, since a non-null info is what
// marks the row as read-only to panelGet and panelSet.
constexpr PanelRow infoRow(std::uint32_t id, const char* text) {
    return {id, "", HOST_PANEL_INFO, HOST_PANEL_STRING, nullptr, nullptr, text, nullptr};
}

// Display order, which the host's tables copy. An extra row fails to compile, but a missing one
// would leave a zeroed row at the end, whose id 0 findRow would then match, so PANEL_ROW_COUNT
// must change along with the rows. A null input means that the row is shown whatever is connected,
// as for Falloff and Edge Angle.
constexpr PanelRow PANEL_ROWS[PANEL_ROW_COUNT] = {
    envRow(BASE_COLOR_ID, SETTING_BASE_COLOR, HOST_PANEL_COLOR_ENV, HOST_PANEL_COLOR_ENV,
           &N::baseColorParm, &N::baseColorInput),
    envRow(TARNIX_COLOR_ID, SETTING_TARNIX_COLOR, HOST_PANEL_COLOR_ENV, HOST_PANEL_COLOR_ENV,
           &N::tarnixColorParm, &N::tarnixColorInput),
    intRow(BLEND_ID, SETTING_BLEND, HOST_PANEL_POPUP_CHOICE, &N::blend, &N::blendInput),
    envRow(OPACITY_ID, SETTING_OPACITY, HOST_PANEL_PERCENT_ENV, HOST_PANEL_FLOAT_ENV,
           &N::opacityParm, &N::opacityInput),
    intRow(INVERT_ID, SETTING_INVERT, HOST_PANEL_BOOLEAN, &N::invert, &N::invertInput),
    envRow(NOISE_ID, SETTING_NOISE, HOST_PANEL_PERCENT_ENV, HOST_PANEL_FLOAT_ENV, &N::noiseParm,
           &N::noiseInput),
    intRow(FALLOFF_ID, SETTING_FALLOFF, HOST_PANEL_POPUP_CHOICE, &N::falloff, nullptr),
    envRow(DISTANCE_ID, SETTING_DISTANCE, HOST_PANEL_DISTANCE_ENV, HOST_PANEL_DISTANCE_ENV,
           &N::distanceParm, &N::distanceInput),
    envRow(EDGE_ANGLE_ID, SETTING_EDGE_ANGLE, HOST_PANEL_ANGLE_ENV, HOST_PANEL_ANGLE_ENV,
           &N::edgeAngleParm, nullptr),
    intRow(INCLUDE_ALPHA_BLEND_ID, SETTING_INCLUDE_ALPHA_BLEND, HOST_PANEL_POPUP_CHOICE,
           &N::includeAlphaBlend, nullptr),
    envRow(BUMP_AMPLITUDE_ID, SETTING_BUMP_AMPLITUDE, HOST_PANEL_PERCENT_ENV, HOST_PANEL_FLOAT_ENV,
           &N::bumpAmplitudeParm, &N::bumpAmpInput),
    infoRow(INFO_X_ID, "Previews on X-axis."),
    intRow(INNER_EDGES_ID, SETTING_INNER_EDGES, HOST_PANEL_BOOLEAN, &N::innerEdges, nullptr),
    infoRow(INFO_Y_ID, "Previews on Y-axis."),
    intRow(OUTER_EDGES_ID, SETTING_OUTER_EDGES, HOST_PANEL_BOOLEAN, &N::outerEdges, nullptr),
    infoRow(INFO_Z_ID, "Previews on the Z-axis."),
    intRow(PERIMETER_EDGES_ID, SETTING_PERIMETER_EDGES, HOST_PANEL_BOOLEAN, &N::perimeterEdges,
           nullptr),
    intRow(CONTACT_EDGES_ID, SETTING_CONTACT_EDGES, HOST_PANEL_BOOLEAN, &N::contactEdges, nullptr),
    envRow(BASE_LUMINOSITY_ID, SETTING_BASE_LUMINOSITY, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::baseLuminosityParm, &N::baseLuminosityInput),
    envRow(TARNIX_LUMINOSITY_ID, SETTING_TARNIX_LUMINOSITY, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::tarnixLuminosityParm, &N::tarnixLuminosityInput),
    envRow(BASE_DIFFUSE_ID, SETTING_BASE_DIFFUSE, HOST_PANEL_PERCENT_ENV, HOST_PANEL_FLOAT_ENV,
           &N::baseDiffuseParm, &N::baseDiffuseInput),
    envRow(TARNIX_DIFFUSE_ID, SETTING_TARNIX_DIFFUSE, HOST_PANEL_PERCENT_ENV, HOST_PANEL_FLOAT_ENV,
           &N::tarnixDiffuseParm, &N::tarnixDiffuseInput),
    envRow(BASE_SPECULAR_ID, SETTING_BASE_SPECULAR, HOST_PANEL_PERCENT_ENV, HOST_PANEL_FLOAT_ENV,
           &N::baseSpecularParm, &N::baseSpecularInput),
    envRow(TARNIX_SPECULAR_ID, SETTING_TARNIX_SPECULAR, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::tarnixSpecularParm, &N::tarnixSpecularInput),
    envRow(BASE_GLOSSINESS_ID, SETTING_BASE_GLOSSINESS, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::baseGlossinessParm, &N::baseGlossinessInput),
    envRow(TARNIX_GLOSSINESS_ID, SETTING_TARNIX_GLOSSINESS, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::tarnixGlossinessParm, &N::tarnixGlossinessInput),
    envRow(BASE_REFLECTION_ID, SETTING_BASE_REFLECTION, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::baseReflectionParm, &N::baseReflectionInput),
    envRow(TARNIX_REFLECTION_ID, SETTING_TARNIX_REFLECTION, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::tarnixReflectionParm, &N::tarnixReflectionInput),
    envRow(BASE_TRANSPARENCY_ID, SETTING_BASE_TRANSPARENCY, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::baseTransparencyParm, &N::baseTransparencyInput),
    envRow(TARNIX_TRANSPARENCY_ID, SETTING_TARNIX_TRANSPARENCY, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::tarnixTransparencyParm, &N::tarnixTransparencyInput),
    envRow(BASE_REFRACTION_INDEX_ID, SETTING_BASE_REFRACTION_INDEX, HOST_PANEL_FLOAT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::baseRefractionIndexParm, &N::baseRefractionIndexInput),
    envRow(TARNIX_REFRACTION_INDEX_ID, SETTING_TARNIX_REFRACTION_INDEX, HOST_PANEL_FLOAT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::tarnixRefractionIndexParm, &N::tarnixRefractionIndexInput),
    envRow(BASE_TRANSLUCENCY_ID, SETTING_BASE_TRANSLUCENCY, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::baseTranslucencyParm, &N::baseTranslucencyInput),
    envRow(TARNIX_TRANSLUCENCY_ID, SETTING_TARNIX_TRANSLUCENCY, HOST_PANEL_PERCENT_ENV,
           HOST_PANEL_FLOAT_ENV, &N::tarnixTranslucencyParm, &N::tarnixTranslucencyInput),
};

// Returns the first match, so ids must be unique; the pointer leads into the constant table and
// stays valid.
const PanelRow* findRow(std::uint32_t id) {
    for (const PanelRow& row : PANEL_ROWS) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

/// A null input handle cannot be connected; without the input service nothing is.
bool isConnected(HostInput input) {
    return input != nullptr && services.nodeInput != nullptr &&
           services.nodeInput->check(input) != 0;
}

// Expands the row indices 0 to 33 into one initializer each, so control i describes PANEL_ROWS[i];
// index 2, for example, gives the Blend row. The added last entry, with id 0 and null texts, marks
// the end, as create gets no count.
template <std::size_t... I>
constexpr auto controlTable(std::index_sequence<I...>) {
    return std::array<HostPanelControl, PANEL_ROW_COUNT + 1>{
        {{PANEL_ROWS[I].id, PANEL_ROWS[I].label, PANEL_ROWS[I].controlClass}...,
         {0, nullptr, nullptr}}};
}

template <std::size_t... I>
constexpr auto dataTable(std::index_sequence<I...>) {
    return std::array<HostPanelData, PANEL_ROW_COUNT + 1>{
        {{PANEL_ROWS[I].id, PANEL_ROWS[I].label, PANEL_ROWS[I].dataType}...,
         {0, nullptr, nullptr}}};
}

// Popups

/// One entry of a popup: the code the setting stores and the text shown for it.
struct PopupEntry {
    // Doubles as the index into the finished list, so the codes of a popup must run from 0 without
    // gaps.
    std::int32_t code;
    const char* text;
};

constexpr PopupEntry FALLOFF_POPUP[] = {
    {FALLOFF_ABSOLUTE, "Absolute"},
    {FALLOFF_RADIAL, "Radial"},
    {FALLOFF_LINEAR, "Linear"},
    {FALLOFF_INV_RADIAL, "Inv Radial"},
};

// The number of entries must equal HOST_BLEND_MODE_COUNT: popupList sizes its result by them, and
// an array of another size does not convert to blendEntries.
constexpr PopupEntry BLEND_POPUP[] = {
    {HOST_BLEND_NORMAL, "Normal"},
    {HOST_BLEND_ADDITIVE, "Additive"},
    {HOST_BLEND_SUBTRACTIVE, "Subtractive"},
    {HOST_BLEND_MULTIPLY, "Multiply"},
    {HOST_BLEND_SCREEN, "Screen"},
    {HOST_BLEND_DARKEN, "Darken"},
    {HOST_BLEND_LIGHTEN, "Lighten"},
    {HOST_BLEND_DIFFERENCE, "Difference"},
    {HOST_BLEND_NEGATIVE, "Negative"},
    {HOST_BLEND_COLOR_DODGE, "Color Dodge"},
    {HOST_BLEND_COLOR_BURN, "Color Burn"},
    {HOST_BLEND_RED, "Red"},
    {HOST_BLEND_GREEN, "Green"},
    {HOST_BLEND_BLUE, "Blue"},
};

constexpr PopupEntry ALPHA_BLEND_POPUP[] = {
    {ALPHA_ADDITIVE, "Additive"}, {ALPHA_SUBTRACTIVE, "Subtractive"},
    {ALPHA_MULTIPLY, "Multiply"}, {ALPHA_MAX, "Max"},
    {ALPHA_MIN, "Min"},
};

/// A popup's list: each entry's text at its code, ended by null. A code out of range does
/// not compile; a code given twice leaves a hole that hasEveryCode finds.
template <std::size_t N>
constexpr std::array<const char*, N + 1> popupList(const PopupEntry (&entries)[N]) {
    std::array<const char*, N + 1> list{};
    for (const PopupEntry& entry : entries) {
        // With four entries the slots are 0 to 4. Code 3 fills slot 3; code 4 would still land
        // inside the array, on the terminator, and is caught by hasEveryCode; code 5 or a negative
        // one, which the cast turns into a huge index, stops the constant evaluation and so the
        // build.
        list[static_cast<std::size_t>(entry.code)] = entry.text;
    }
    return list;
}

// Here N counts the terminator too, unlike in popupList: for the four falloffs it is 5, so slots 0
// to 3 must be filled and slot 4 null.
template <std::size_t N>
constexpr bool hasEveryCode(const std::array<const char*, N>& list) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (list[i] == nullptr) {
            return false;
        }
    }
    return list[N - 1] == nullptr;
}

// The word holds only the address, so whatever it points at must live for as long as the host uses
// it.
HostPanelHint textWord(const void* text) {
    return static_cast<HostPanelHint>(reinterpret_cast<std::uintptr_t>(text));
}

}  // namespace

// Tables

constexpr std::array<const char*, FALLOFF_COUNT + 1> falloffEntries = popupList(FALLOFF_POPUP);
// The extern declarations in the header give these constants external linkage. Their static
// storage keeps the addresses in the hint list valid after fillPanelHints returns.
constexpr std::array<const char*, HOST_BLEND_MODE_COUNT + 1> blendEntries = popupList(BLEND_POPUP);
constexpr std::array<const char*, ALPHA_BLEND_COUNT + 1> includeAlphaBlendEntries =
    popupList(ALPHA_BLEND_POPUP);
// Two entries with the same code would leave another slot null, and a reader would take that hole
// for the end.
static_assert(hasEveryCode(falloffEntries) && hasEveryCode(blendEntries) &&
              hasEveryCode(includeAlphaBlendEntries));

constexpr std::array<HostPanelControl, PANEL_ROW_COUNT + 1> panelControls =
    controlTable(std::make_index_sequence<PANEL_ROW_COUNT>{});
constexpr std::array<HostPanelData, PANEL_ROW_COUNT + 1> panelData =
    dataTable(std::make_index_sequence<PANEL_ROW_COUNT>{});

// Hints differ in length, so a miscounted one would shift the reading of those after it. The total
// is 2 words for the callback, 4 for the label, 6 x 3 for the group ends, 3 x 4 for the popups, 4
// x 3 for the limits and the ending 0, which makes 49. Too many words fail to compile; too few are
// padded with zeros. The label word is the address of name itself, which must live until the host
// has taken the list.
void fillPanelHints(HostPanelHint (&hints)[PANEL_HINT_WORDS], const char* name) noexcept {
    // One hint per line: the tag, then its words.
    // clang-format off
    const HostPanelHint words[PANEL_HINT_WORDS] = {
        HOST_PANEL_HINT_CHANGE_NOTIFY, textWord(reinterpret_cast<const void*>(&panelChangeNotify)),
        HOST_PANEL_HINT_LABEL, 0, textWord(name), 0,
        HOST_PANEL_HINT_GROUP_END, INVERT_ID, 0,
        HOST_PANEL_HINT_GROUP_END, BUMP_AMPLITUDE_ID, 0,
        HOST_PANEL_HINT_GROUP_END, TARNIX_DIFFUSE_ID, 0,
        HOST_PANEL_HINT_GROUP_END, TARNIX_REFLECTION_ID, 0,
        HOST_PANEL_HINT_GROUP_END, TARNIX_TRANSLUCENCY_ID, 0,
        HOST_PANEL_HINT_GROUP_END, PERIMETER_EDGES_ID, 0,
        HOST_PANEL_HINT_POPUP, FALLOFF_ID, textWord(falloffEntries.data()), 0,
        HOST_PANEL_HINT_POPUP, INCLUDE_ALPHA_BLEND_ID, textWord(includeAlphaBlendEntries.data()), 0,
        HOST_PANEL_HINT_POPUP, BLEND_ID, textWord(blendEntries.data()), 0,
        HOST_PANEL_HINT_MIN, BASE_REFRACTION_INDEX_ID, 1,
        HOST_PANEL_HINT_MAX, BASE_REFRACTION_INDEX_ID, 3,
        HOST_PANEL_HINT_MIN, TARNIX_REFRACTION_INDEX_ID, 1,
        HOST_PANEL_HINT_MAX, TARNIX_REFRACTION_INDEX_ID, 3,
        0,
    };
    // clang-format on
    std::memcpy(hints, words, sizeof(words));
}

// Callbacks

HostPanel buildNodePanel(NodeInstance* instance) noexcept {
    if (instance == nullptr) {
        return nullptr;
    }
    // One panel per instance. Its title is the node's name at the time of the build; later calls
    // do not refresh it.
    if (instance->panel != nullptr) {
        return instance->panel;
    }
    const HostXPanelFuncs* xpanel = services.xpanel;
    if (xpanel == nullptr) {
        return nullptr;
    }
    const char* name = nullptr;
    if (services.nodeFuncs != nullptr) {
        name = services.nodeFuncs->nodeName(instance->node);
    }
    // The hint list lives only for this call: the host takes its words when they are
    // applied, and a per-call list keeps two instances' titles apart.
    HostPanelHint hints[PANEL_HINT_WORDS];
    // A missing service or a null name gives an empty title, so the label word is never a null
    // address.
    fillPanelHints(hints, name != nullptr ? name : "");

    HostPanel panel = xpanel->create(1, panelControls.data());
    // Stored even when creation failed: the null left in instance->panel makes the next call try
    // again.
    instance->panel = panel;
    if (panel == nullptr) {
        return nullptr;
    }
    xpanel->describe(panel, panelData.data(), panelGet, panelSet);
    xpanel->hint(panel, 0, hints);
    // This pointer comes back as the first argument of panelGet and panelSet.
    xpanel->viewInstance(panel, instance);
    // Slot 0 must match the one panelChangeNotify reads, as that callback receives the panel but
    // not the instance.
    xpanel->setUserData(panel, 0, instance);
    return panel;
}

void* panelGet(void* instance, std::uint32_t id) noexcept {
    const PanelRow* row = findRow(id);
    if (instance == nullptr || row == nullptr) {
        return nullptr;
    }
    NodeInstance& node = *static_cast<NodeInstance*>(instance);
    if (row->info != nullptr) {
        // The const_cast only fits the void* return type; the text is a string literal and must
        // not be written through.
        return const_cast<char*>(row->info);
    }
    // row->input is read first and then applied to node. The connection is asked for on each call,
    // so nothing has to be reset after a disconnect.
    if (row->input != nullptr && isConnected(node.*row->input)) {
        return nullptr;
    }
    if (row->field != nullptr) {
        return &(node.*row->field);
    }
    return node.*row->parm;
}

std::int32_t panelSet(void* instance, std::uint32_t id, void* value) noexcept {
    const PanelRow* row = findRow(id);
    if (instance == nullptr || row == nullptr || row->info != nullptr) {
        return 0;
    }
    // Tested before value, so an envelope row reports 1 even when value is null.
    if (row->field == nullptr) {
        return 1;  // an envelope row: the host has changed the vparm itself
    }
    if (value == nullptr) {
        return 0;
    }
    std::int32_t newValue;
    // memcpy reads the four bytes without assuming that value is aligned or points at an int32
    // object.
    std::memcpy(&newValue, value, sizeof(newValue));
    // There is no range test here: -5 for Falloff goes into the field unchanged. Telling the host
    // is left to panelChangeNotify.
    storeSetting(static_cast<NodeInstance*>(instance)->*row->field, newValue);
    return 1;
}

void panelChangeNotify(HostPanel panel, std::uint32_t /*controlId*/, std::uint32_t /*valueId*/,
                       std::int32_t event) noexcept {
    if (panel == nullptr || services.xpanel == nullptr) {
        return;
    }
    auto* instance = static_cast<NodeInstance*>(services.xpanel->getUserData(panel, 0));
    if (instance == nullptr) {
        return;
    }
    // A preview event takes the node handle, while a changed event reports the instance itself
    // under the handler class. Other events do nothing, and each call is dropped when its service
    // is absent.
    if (event == HOST_PANEL_EVENT_PREVIEW) {
        if (services.nodeFuncs != nullptr) {
            services.nodeFuncs->updatePreview(instance->node);
        }
    } else if (event == HOST_PANEL_EVENT_CHANGED) {
        if (services.instanceUpdate != nullptr) {
            services.instanceUpdate->update(HOST_NODE_HANDLER_CLASS, instance);
        }
    }
}

}  // namespace tarnix
