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

// Indices into blockIdents of the value blocks.
enum BlockIndex : int {
    PERI_INDEX = 4,
    INNE_INDEX = 5,
    OUTE_INDEX = 6,
    EDGE_INDEX = 7,
    FALL_INDEX = 8,
    DIST_INDEX = 9,
    BLEN_INDEX = 10,
    INVE_INDEX = 11,
    INBL_INDEX = 30,
};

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

constexpr SceneItem floatBlock(int index, double NodeInstance::*field) {
    return {ItemKind::FloatBlock, nullptr, index, field, nullptr, 0};
}

constexpr SceneItem intBlock(int index, std::int32_t NodeInstance::*field,
                             std::int32_t choices = 0) {
    return {ItemKind::IntBlock, nullptr, index, nullptr, field, choices};
}

// Entries of the panel's popups; the stored integer is the entry's index.
constexpr std::int32_t FALLOFF_CHOICES = 4;
constexpr std::int32_t BLEND_CHOICES = 14;
constexpr std::int32_t ALPHA_BLEND_CHOICES = 5;

/// Steps 1 to 30 of the order; Distance and Edge Angle vparm data (steps 31, 32) follow
/// them with their own fallback. 'INVE' comes before 'FALL' on purpose: stored scenes
/// carry that order.
constexpr SceneItem SCENE_ITEMS[] = {
    vparmItem(&NodeInstance::noiseParm),
    vparmItem(&NodeInstance::baseColorParm),
    vparmItem(&NodeInstance::tarnixColorParm),
    vparmItem(&NodeInstance::opacityParm),
    vparmItem(&NodeInstance::bumpAmplitudeParm),
    floatBlock(EDGE_INDEX, &NodeInstance::edgeAngle),
    floatBlock(DIST_INDEX, &NodeInstance::distance),
    intBlock(PERI_INDEX, &NodeInstance::perimeterEdges),
    intBlock(INNE_INDEX, &NodeInstance::innerEdges),
    intBlock(OUTE_INDEX, &NodeInstance::outerEdges),
    intBlock(INVE_INDEX, &NodeInstance::invert),
    intBlock(FALL_INDEX, &NodeInstance::falloff, FALLOFF_CHOICES),
    intBlock(BLEN_INDEX, &NodeInstance::blend, BLEND_CHOICES),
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
    intBlock(INBL_INDEX, &NodeInstance::includeAlphaBlend, ALPHA_BLEND_CHOICES),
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

const char* const settingLabels[SETTING_COUNT] = {
    "Base Color",
    "Tarnix Color",
    "Noise",
    "Opacity",
    "Perimeter Edges",
    "Inner Edges",
    "Outer Edges",
    "Edge Angle",
    "Falloff",
    "Distance",
    "Blend",
    "Invert",
    "Bump Amplitude",
    "Base Specular",
    "Tarnix Specular",
    "Base Glossiness",
    "Tarnix Glossiness",
    "Base Luminosity",
    "Tarnix Luminosity",
    "Base Reflection",
    "Tarnix Reflection",
    "Base Transparency",
    "Tarnix Transparency",
    "Base Refraction Index",
    "Tarnix Refraction Index",
    "Base Translucency",
    "Tarnix Translucency",
    "Base Diffuse",
    "Tarnix Diffuse",
    "Include Alpha",
    "Include Alpha Blend",
    "Face Away Limit",
};

// "Tarnix Transparency" is 'GTRR', not 'GTRA': stored scenes carry that identifier.
const HostBlockIdent blockIdents[SETTING_COUNT + 1] = {
    {blockId("BCOL"), settingLabels[0]},
    {blockId("GCOL"), settingLabels[1]},
    {blockId("NOIS"), settingLabels[2]},
    {blockId("OPAC"), settingLabels[3]},
    {blockId("PERI"), settingLabels[4]},
    {blockId("INNE"), settingLabels[5]},
    {blockId("OUTE"), settingLabels[6]},
    {blockId("EDGE"), settingLabels[7]},
    {blockId("FALL"), settingLabels[8]},
    {blockId("DIST"), settingLabels[9]},
    {blockId("BLEN"), settingLabels[10]},
    {blockId("INVE"), settingLabels[11]},
    {blockId("BAMP"), settingLabels[12]},
    {blockId("BSPE"), settingLabels[13]},
    {blockId("GSPE"), settingLabels[14]},
    {blockId("BGLO"), settingLabels[15]},
    {blockId("GGLO"), settingLabels[16]},
    {blockId("BLUM"), settingLabels[17]},
    {blockId("GLUM"), settingLabels[18]},
    {blockId("BREF"), settingLabels[19]},
    {blockId("GREF"), settingLabels[20]},
    {blockId("BTRA"), settingLabels[21]},
    {blockId("GTRR"), settingLabels[22]},
    {blockId("BRFI"), settingLabels[23]},
    {blockId("GRFI"), settingLabels[24]},
    {blockId("BTLU"), settingLabels[25]},
    {blockId("GTLU"), settingLabels[26]},
    {blockId("BDIF"), settingLabels[27]},
    {blockId("GDIF"), settingLabels[28]},
    {blockId("INAL"), settingLabels[29]},
    {blockId("INBL"), settingLabels[30]},
    {blockId("CANG"), settingLabels[31]},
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
    readVParms(&node, 0.0);
    return nullptr;
}

}  // namespace tarnix
