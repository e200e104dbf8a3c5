// SPDX-License-Identifier: Apache-2.0
#include "node/persistence.h"

#include <cstdint>

#include "base/services.h"
#include "node/node_instance.h"

namespace tarnix {

namespace {

/// A block identifier from its four characters, the first in the most significant byte.
constexpr std::uint32_t blockId(const char (&chars)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(chars[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(chars[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(chars[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(chars[3]));
}

static_assert(blockId("EDGE") == 0x45444745u);

// Scene items

enum class ItemKind : std::uint8_t { VParm, FloatBlock, IntBlock };

/// One item of the fixed order that save and load walk. A vparm item names the vparm
/// field; a value block names its blockIdents entry and the field it carries.
struct SceneItem {
    ItemKind kind;
    HostVParm NodeInstance::*parm;
    int blockIndex;
    double NodeInstance::*floatField;
    std::int32_t NodeInstance::*intField;
    std::int32_t choices;  // a popup's entry count; 0 for a setting that takes any integer
};

constexpr SceneItem vparmItem(HostVParm NodeInstance::*parm) {
    return {ItemKind::VParm, parm, -1, nullptr, nullptr, 0};
}

constexpr SceneItem floatBlock(Setting index, double NodeInstance::*field) {
    return {ItemKind::FloatBlock, nullptr, index, field, nullptr, 0};
}

constexpr SceneItem intBlock(Setting index, std::int32_t NodeInstance::*field,
                             std::int32_t choices = 0) {
    return {ItemKind::IntBlock, nullptr, index, nullptr, field, choices};
}

/// The items save and load walk, in the order stored scenes carry; the Distance and Edge
/// Angle vparm data follow them with their own fallback (FALLBACK_PARMS). 'INVE' comes
/// before 'FALL' on purpose: stored scenes carry that order.
constexpr SceneItem SCENE_ITEMS[] = {
    vparmItem(&NodeInstance::noiseParm),
    vparmItem(&NodeInstance::baseColorParm),
    vparmItem(&NodeInstance::tarnixColorParm),
    vparmItem(&NodeInstance::opacityParm),
    vparmItem(&NodeInstance::bumpAmplitudeParm),
    floatBlock(SETTING_EDGE_ANGLE, &NodeInstance::edgeAngle),
    floatBlock(SETTING_DISTANCE, &NodeInstance::distance),
    intBlock(SETTING_PERIMETER_EDGES, &NodeInstance::perimeterEdges),
    intBlock(SETTING_INNER_EDGES, &NodeInstance::innerEdges),
    intBlock(SETTING_OUTER_EDGES, &NodeInstance::outerEdges),
    intBlock(SETTING_INVERT, &NodeInstance::invert),
    intBlock(SETTING_FALLOFF, &NodeInstance::falloff, FALLOFF_COUNT),
    intBlock(SETTING_BLEND, &NodeInstance::blend, HOST_BLEND_MODE_COUNT),
    vparmItem(&NodeInstance::baseSpecularParm),
    vparmItem(&NodeInstance::tarnixSpecularParm),
    vparmItem(&NodeInstance::baseGlossinessParm),
    vparmItem(&NodeInstance::tarnixGlossinessParm),
    vparmItem(&NodeInstance::baseLuminosityParm),
    vparmItem(&NodeInstance::tarnixLuminosityParm),
    vparmItem(&NodeInstance::baseReflectionParm),
    vparmItem(&NodeInstance::tarnixReflectionParm),
    vparmItem(&NodeInstance::baseTransparencyParm),
    vparmItem(&NodeInstance::tarnixTransparencyParm),
    vparmItem(&NodeInstance::baseRefractionIndexParm),
    vparmItem(&NodeInstance::tarnixRefractionIndexParm),
    vparmItem(&NodeInstance::baseTranslucencyParm),
    vparmItem(&NodeInstance::tarnixTranslucencyParm),
    vparmItem(&NodeInstance::baseDiffuseParm),
    vparmItem(&NodeInstance::tarnixDiffuseParm),
    intBlock(SETTING_INCLUDE_ALPHA_BLEND, &NodeInstance::includeAlphaBlend, ALPHA_BLEND_COUNT),
};

/// Vparms whose load error falls back to their block value, in load order.
struct FallbackParm {
    HostVParm NodeInstance::*parm;
    double NodeInstance::*field;
};

constexpr FallbackParm FALLBACK_PARMS[] = {
    {&NodeInstance::distanceParm, &NodeInstance::distance},
    {&NodeInstance::edgeAngleParm, &NodeInstance::edgeAngle},
};

/// Contact Edges, in a block of its own after everything above: written only when the switch
/// is on, so a scene saved with it off is the same as before the switch existed, and a reader
/// that does not know 'CONT' skips the block.
constexpr SceneItem CONTACT_ITEM = intBlock(SETTING_CONTACT_EDGES, &NodeInstance::contactEdges, 2);

// Save

/// A null vparm (one the host did not make) has nothing to save and is skipped.
const char* saveVParm(HostVParm parm, const HostSaveState* state) {
    if (parm == nullptr || services.vparm == nullptr) {
        return nullptr;
    }
    return services.vparm->save(parm, state);
}

void saveBlock(const NodeInstance& instance, const SceneItem& item, const HostSaveState* state) {
    state->beginBlock(state->data, &blockIdents[item.blockIndex], 1);
    if (item.kind == ItemKind::FloatBlock) {
        const float value = static_cast<float>(instance.*item.floatField);
        state->writeFloats(state->data, &value, 1);
    } else {
        const std::int32_t value = loadSetting(instance.*item.intField);
        state->writeInts(state->data, &value, 1);
    }
    state->endBlock(state->data);
}

// Load

bool isChoice(const SceneItem& item, std::int32_t value) {
    return item.choices == 0 || (value >= 0 && value < item.choices);
}

const char* loadVParm(HostVParm parm, const HostLoadState* state) {
    if (parm == nullptr || services.vparm == nullptr) {
        return nullptr;
    }
    return services.vparm->load(parm, state);
}

/// Reads the value block of `item` when it is the next block; anything else leaves the
/// field as it is, ends nothing and lets the next step ask again. The read value starts
/// as the field's own, so a host that delivers nothing leaves a defined value. A popup
/// index that names no entry (only a damaged or foreign file holds one: the panel stores
/// indices of its entries) is read and its block ended, but leaves the field as it is,
/// as a missing block does; the rest of the file loads.
void loadBlock(NodeInstance& instance, const SceneItem& item, const HostLoadState* state) {
    const std::uint32_t found = state->findBlock(state->data, blockIdents);
    if (found != blockIdents[item.blockIndex].id) {
        return;
    }
    if (item.kind == ItemKind::FloatBlock) {
        float value = static_cast<float>(instance.*item.floatField);
        state->readFloats(state->data, &value, 1);
        instance.*item.floatField = static_cast<double>(value);
    } else {
        std::int32_t value = loadSetting(instance.*item.intField);
        state->readInts(state->data, &value, 1);
        if (isChoice(item, value)) storeSetting(instance.*item.intField, value);
    }
    state->endBlock(state->data);
}

/// Distance and Edge Angle: when their vparm data does not load, the block value read
/// earlier (or the field's previous value) becomes the vparm's value.
void loadFallbackParm(NodeInstance& instance, const FallbackParm& item,
                      const HostLoadState* state) {
    HostVParm parm = instance.*item.parm;
    if (parm == nullptr || services.vparm == nullptr) {
        return;
    }
    if (services.vparm->load(parm, state) != nullptr) {
        services.vparm->setValue(parm, &(instance.*item.field));
    }
}

}  // namespace

// Tables

// "Tarnix Transparency" is 'GTRR', not 'GTRA': stored scenes carry that identifier.
const HostBlockIdent blockIdents[SETTING_COUNT + 1] = {
    {blockId("BCOL"), settingLabels[SETTING_BASE_COLOR]},
    {blockId("GCOL"), settingLabels[SETTING_TARNIX_COLOR]},
    {blockId("NOIS"), settingLabels[SETTING_NOISE]},
    {blockId("OPAC"), settingLabels[SETTING_OPACITY]},
    {blockId("PERI"), settingLabels[SETTING_PERIMETER_EDGES]},
    {blockId("INNE"), settingLabels[SETTING_INNER_EDGES]},
    {blockId("OUTE"), settingLabels[SETTING_OUTER_EDGES]},
    {blockId("EDGE"), settingLabels[SETTING_EDGE_ANGLE]},
    {blockId("FALL"), settingLabels[SETTING_FALLOFF]},
    {blockId("DIST"), settingLabels[SETTING_DISTANCE]},
    {blockId("BLEN"), settingLabels[SETTING_BLEND]},
    {blockId("INVE"), settingLabels[SETTING_INVERT]},
    {blockId("BAMP"), settingLabels[SETTING_BUMP_AMPLITUDE]},
    {blockId("BSPE"), settingLabels[SETTING_BASE_SPECULAR]},
    {blockId("GSPE"), settingLabels[SETTING_TARNIX_SPECULAR]},
    {blockId("BGLO"), settingLabels[SETTING_BASE_GLOSSINESS]},
    {blockId("GGLO"), settingLabels[SETTING_TARNIX_GLOSSINESS]},
    {blockId("BLUM"), settingLabels[SETTING_BASE_LUMINOSITY]},
    {blockId("GLUM"), settingLabels[SETTING_TARNIX_LUMINOSITY]},
    {blockId("BREF"), settingLabels[SETTING_BASE_REFLECTION]},
    {blockId("GREF"), settingLabels[SETTING_TARNIX_REFLECTION]},
    {blockId("BTRA"), settingLabels[SETTING_BASE_TRANSPARENCY]},
    {blockId("GTRR"), settingLabels[SETTING_TARNIX_TRANSPARENCY]},
    {blockId("BRFI"), settingLabels[SETTING_BASE_REFRACTION_INDEX]},
    {blockId("GRFI"), settingLabels[SETTING_TARNIX_REFRACTION_INDEX]},
    {blockId("BTLU"), settingLabels[SETTING_BASE_TRANSLUCENCY]},
    {blockId("GTLU"), settingLabels[SETTING_TARNIX_TRANSLUCENCY]},
    {blockId("BDIF"), settingLabels[SETTING_BASE_DIFFUSE]},
    {blockId("GDIF"), settingLabels[SETTING_TARNIX_DIFFUSE]},
    {blockId("INAL"), settingLabels[SETTING_INCLUDE_ALPHA]},
    {blockId("INBL"), settingLabels[SETTING_INCLUDE_ALPHA_BLEND]},
    {blockId("CANG"), settingLabels[SETTING_FACE_AWAY_LIMIT]},
    {blockId("CONT"), settingLabels[SETTING_CONTACT_EDGES]},
    {0, nullptr},
};

// Save and load

const char* saveInstance(void* instance, const HostSaveState* state) noexcept {
    if (instance == nullptr || state == nullptr) {
        return nullptr;
    }
    const NodeInstance& node = *static_cast<const NodeInstance*>(instance);
    for (const SceneItem& item : SCENE_ITEMS) {
        if (item.kind == ItemKind::VParm) {
            if (const char* error = saveVParm(node.*item.parm, state)) {
                return error;
            }
        } else {
            saveBlock(node, item, state);
        }
    }
    for (const FallbackParm& item : FALLBACK_PARMS) {
        if (const char* error = saveVParm(node.*item.parm, state)) {
            return error;
        }
    }
    if (loadSetting(node.contactEdges) != 0) saveBlock(node, CONTACT_ITEM, state);
    return nullptr;
}

const char* loadInstance(void* instance, const HostLoadState* state) noexcept {
    if (instance == nullptr || state == nullptr) {
        return nullptr;
    }
    NodeInstance& node = *static_cast<NodeInstance*>(instance);
    for (const SceneItem& item : SCENE_ITEMS) {
        if (item.kind == ItemKind::VParm) {
            if (const char* error = loadVParm(node.*item.parm, state)) {
                return error;
            }
        } else {
            loadBlock(node, item, state);
        }
    }
    for (const FallbackParm& item : FALLBACK_PARMS) {
        loadFallbackParm(node, item, state);
    }
    loadBlock(node, CONTACT_ITEM, state);
    readVParms(&node, 0.0);
    return nullptr;
}

}  // namespace tarnix
