#include "panel/node_panel.h"

#include <array>
#include <cstdint>
#include <cstring>  // std::memcpy
#include <utility>  // std::index_sequence

#include "base/services.h"
#include "node/node_instance.h"

namespace tarnix {

namespace {

// Row identifiers

enum RowId : std::uint32_t {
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
};

// Hint tags

constexpr HostPanelHint HINT_CHANGE_NOTIFY = 0x3D000F01;
constexpr HostPanelHint HINT_LABEL = 0x3D000B03;
constexpr HostPanelHint HINT_GROUP_END = 0x3D021481;
constexpr HostPanelHint HINT_POPUP = 0x3D014503;
constexpr HostPanelHint HINT_MIN = 0x3D014002;
constexpr HostPanelHint HINT_MAX = 0x3D014102;

constexpr const char* ENV_COLOR = "color-env";
constexpr const char* ENV_PERCENT = "percent-env";
constexpr const char* ENV_FLOAT = "float-env";
constexpr const char* ENV_DISTANCE = "distance-env";
constexpr const char* ENV_ANGLE = "angle-env";
constexpr const char* POPUP = "iPopChoice";
constexpr const char* BOOLEAN = "iBoolean";
constexpr const char* INFO = "sInfo";
constexpr const char* INTEGER = "integer";
constexpr const char* STRING = "string";

// Rows

/// What a row exchanges with the host: a vparm, an integer setting or an info text.
/// `input` is the input whose connection withholds the row, or none.
struct PanelRow {
    std::uint32_t id;
    const char* label;
    const char* controlClass;
    const char* dataType;
    HostVParm NodeInstance::*parm;
    std::int32_t NodeInstance::*field;
    const char* info;
    HostInput NodeInstance::*input;
};

using N = NodeInstance;

constexpr PanelRow envRow(std::uint32_t id, const char* label, const char* control,
                          const char* type, HostVParm N::*parm, HostInput N::*input) {
    return {id, label, control, type, parm, nullptr, nullptr, input};
}

constexpr PanelRow intRow(std::uint32_t id, const char* label, const char* control,
                          std::int32_t N::*field, HostInput N::*input) {
    return {id, label, control, INTEGER, nullptr, field, nullptr, input};
}

constexpr PanelRow infoRow(std::uint32_t id, const char* text) {
    return {id, "", INFO, STRING, nullptr, nullptr, text, nullptr};
}

constexpr PanelRow PANEL_ROWS[PANEL_ROW_COUNT] = {
    envRow(BASE_COLOR_ID, "Base Color", ENV_COLOR, ENV_COLOR, &N::baseColorParm,
           &N::baseColorInput),
    envRow(TARNIX_COLOR_ID, "Tarnix Color", ENV_COLOR, ENV_COLOR, &N::tarnixColorParm,
           &N::tarnixColorInput),
    intRow(BLEND_ID, "Blend", POPUP, &N::blend, &N::blendInput),
    envRow(OPACITY_ID, "Opacity", ENV_PERCENT, ENV_FLOAT, &N::opacityParm, &N::opacityInput),
    intRow(INVERT_ID, "Invert", BOOLEAN, &N::invert, &N::invertInput),
    envRow(NOISE_ID, "Noise", ENV_PERCENT, ENV_FLOAT, &N::noiseParm, &N::noiseInput),
    intRow(FALLOFF_ID, "Falloff", POPUP, &N::falloff, nullptr),
    envRow(DISTANCE_ID, "Distance", ENV_DISTANCE, ENV_DISTANCE, &N::distanceParm,
           &N::distanceInput),
    envRow(EDGE_ANGLE_ID, "Edge Angle", ENV_ANGLE, ENV_ANGLE, &N::edgeAngleParm, nullptr),
    intRow(INCLUDE_ALPHA_BLEND_ID, "Include Alpha Blend", POPUP, &N::includeAlphaBlend, nullptr),
    envRow(BUMP_AMPLITUDE_ID, "Bump Amplitude", ENV_PERCENT, ENV_FLOAT, &N::bumpAmplitudeParm,
           &N::bumpAmpInput),
    infoRow(INFO_X_ID, "Previews on X-axis."),
    intRow(INNER_EDGES_ID, "Inner Edges", BOOLEAN, &N::innerEdges, nullptr),
    infoRow(INFO_Y_ID, "Previews on Y-axis."),
    intRow(OUTER_EDGES_ID, "Outer Edges", BOOLEAN, &N::outerEdges, nullptr),
    infoRow(INFO_Z_ID, "Previews on the Z-axis."),
    intRow(PERIMETER_EDGES_ID, "Perimeter Edges", BOOLEAN, &N::perimeterEdges, nullptr),
    envRow(BASE_LUMINOSITY_ID, "Base Luminosity", ENV_PERCENT, ENV_FLOAT, &N::baseLuminosityParm,
           &N::baseLuminosityInput),
    envRow(TARNIX_LUMINOSITY_ID, "Tarnix Luminosity", ENV_PERCENT, ENV_FLOAT,
           &N::tarnixLuminosityParm, &N::tarnixLuminosityInput),
    envRow(BASE_DIFFUSE_ID, "Base Diffuse", ENV_PERCENT, ENV_FLOAT, &N::baseDiffuseParm,
           &N::baseDiffuseInput),
    envRow(TARNIX_DIFFUSE_ID, "Tarnix Diffuse", ENV_PERCENT, ENV_FLOAT, &N::tarnixDiffuseParm,
           &N::tarnixDiffuseInput),
    envRow(BASE_SPECULAR_ID, "Base Specular", ENV_PERCENT, ENV_FLOAT, &N::baseSpecularParm,
           &N::baseSpecularInput),
    envRow(TARNIX_SPECULAR_ID, "Tarnix Specular", ENV_PERCENT, ENV_FLOAT, &N::tarnixSpecularParm,
           &N::tarnixSpecularInput),
    envRow(BASE_GLOSSINESS_ID, "Base Glossiness", ENV_PERCENT, ENV_FLOAT, &N::baseGlossinessParm,
           &N::baseGlossinessInput),
    envRow(TARNIX_GLOSSINESS_ID, "Tarnix Glossiness", ENV_PERCENT, ENV_FLOAT,
           &N::tarnixGlossinessParm, &N::tarnixGlossinessInput),
    envRow(BASE_REFLECTION_ID, "Base Reflection", ENV_PERCENT, ENV_FLOAT, &N::baseReflectionParm,
           &N::baseReflectionInput),
    envRow(TARNIX_REFLECTION_ID, "Tarnix Reflection", ENV_PERCENT, ENV_FLOAT,
           &N::tarnixReflectionParm, &N::tarnixReflectionInput),
    envRow(BASE_TRANSPARENCY_ID, "Base Transparency", ENV_PERCENT, ENV_FLOAT,
           &N::baseTransparencyParm, &N::baseTransparencyInput),
    envRow(TARNIX_TRANSPARENCY_ID, "Tarnix Transparency", ENV_PERCENT, ENV_FLOAT,
           &N::tarnixTransparencyParm, &N::tarnixTransparencyInput),
    envRow(BASE_REFRACTION_INDEX_ID, "Base Refraction Index", ENV_FLOAT, ENV_FLOAT,
           &N::baseRefractionIndexParm, &N::baseRefractionIndexInput),
    envRow(TARNIX_REFRACTION_INDEX_ID, "Tarnix Refraction Index", ENV_FLOAT, ENV_FLOAT,
           &N::tarnixRefractionIndexParm, &N::tarnixRefractionIndexInput),
    envRow(BASE_TRANSLUCENCY_ID, "Base Translucency", ENV_PERCENT, ENV_FLOAT,
           &N::baseTranslucencyParm, &N::baseTranslucencyInput),
    envRow(TARNIX_TRANSLUCENCY_ID, "Tarnix Translucency", ENV_PERCENT, ENV_FLOAT,
           &N::tarnixTranslucencyParm, &N::tarnixTranslucencyInput),
};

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

HostPanelHint textWord(const void* text) {
    return static_cast<HostPanelHint>(reinterpret_cast<std::uintptr_t>(text));
}

}  // namespace

// Tables

const char* const falloffEntries[5] = {"Absolute", "Radial", "Linear", "Inv Radial", nullptr};

const char* const blendEntries[15] = {
    "Normal",     "Additive", "Subtractive", "Multiply", "Screen",
    "Darken",     "Lighten",  "Difference",  "Negative", "Color Dodge",
    "Color Burn", "Red",      "Green",       "Blue",     nullptr,
};

const char* const includeAlphaBlendEntries[6] = {"Additive", "Subtractive", "Multiply",
                                                 "Max",      "Min",         nullptr};

constexpr std::array<HostPanelControl, PANEL_ROW_COUNT + 1> panelControls =
    controlTable(std::make_index_sequence<PANEL_ROW_COUNT>{});
constexpr std::array<HostPanelData, PANEL_ROW_COUNT + 1> panelData =
    dataTable(std::make_index_sequence<PANEL_ROW_COUNT>{});

void fillPanelHints(HostPanelHint (&hints)[PANEL_HINT_WORDS], const char* name) noexcept {
    // One hint per line: the tag, then its words.
    // clang-format off
    const HostPanelHint words[PANEL_HINT_WORDS] = {
        HINT_CHANGE_NOTIFY, textWord(reinterpret_cast<const void*>(&panelChangeNotify)),
        HINT_LABEL,         0, textWord(name), 0,
        HINT_GROUP_END,     INVERT_ID, 0,
        HINT_GROUP_END,     BUMP_AMPLITUDE_ID, 0,
        HINT_GROUP_END,     TARNIX_DIFFUSE_ID, 0,
        HINT_GROUP_END,     TARNIX_REFLECTION_ID, 0,
        HINT_GROUP_END,     TARNIX_TRANSLUCENCY_ID, 0,
        HINT_GROUP_END,     PERIMETER_EDGES_ID, 0,
        HINT_POPUP,         FALLOFF_ID, textWord(falloffEntries), 0,
        HINT_POPUP,         INCLUDE_ALPHA_BLEND_ID, textWord(includeAlphaBlendEntries), 0,
        HINT_POPUP,         BLEND_ID, textWord(blendEntries), 0,
        HINT_MIN,           BASE_REFRACTION_INDEX_ID, 1,
        HINT_MAX,           BASE_REFRACTION_INDEX_ID, 3,
        HINT_MIN,           TARNIX_REFRACTION_INDEX_ID, 1,
        HINT_MAX,           TARNIX_REFRACTION_INDEX_ID, 3,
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
    fillPanelHints(hints, name != nullptr ? name : "");

    HostPanel panel = xpanel->create(1, panelControls.data());
    instance->panel = panel;
    if (panel == nullptr) {
        return nullptr;
    }
    xpanel->describe(panel, panelData.data(), panelGet, panelSet);
    xpanel->hint(panel, 0, hints);
    xpanel->viewInstance(panel, instance);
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
        return const_cast<char*>(row->info);
    }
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
    if (row->field == nullptr) {
        return 1;  // an envelope row: the host has changed the vparm itself
    }
    if (value == nullptr) {
        return 0;
    }
    std::int32_t newValue;
    std::memcpy(&newValue, value, sizeof(newValue));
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
    if (event == 1) {
        if (services.nodeFuncs != nullptr) {
            services.nodeFuncs->updatePreview(instance->node);
        }
    } else if (event == 2) {
        if (services.instanceUpdate != nullptr) {
            services.instanceUpdate->update("NodeHandler", instance);
        }
    }
}

}  // namespace tarnix
