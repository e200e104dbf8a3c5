// SPDX-License-Identifier: Apache-2.0
// The node instance: creation with every default, copy, destruction, the render callbacks
// and the event callback of every input.
#include "node/node_instance.h"

#include "base/alloc.h"
#include "base/services.h"
#include "cache/edge_cache.h"
#include "node/settings.h"

namespace tarnix {

namespace {

// Builds, copies, retimes and destroys a node's NodeInstance by walking constant tables that pair
// member pointers with host types, names and defaults. Creation first fills the plain fields, then
// makes one vparm for each animatable field, seeded from it; later the flow turns round, and
// newTime evaluates the vparms and writes the results back into those fields. The host is reached
// through the shared `services` table, whose entries may be null, so each use is guarded and a
// handle that was not made stays null. Edge sets cached on the instance are first marked stale and
// freed at a later new time or at render cleanup.
const char NO_MEMORY_TEXT[] = "Couldn't allocate memory for instance.";
constexpr std::int32_t VPARM_ENVELOPE_TYPE = -1;
// In radians, 30 degrees. Edge Angle has no input, so no INPUTS row can supply its default;
// setIntegerDefaults stores this one before the vparms are made.
constexpr double DEFAULT_EDGE_ANGLE = 0.5235987755982988;  // pi / 6

// Inputs

using DefaultSetter = void (*)(NodeInstance&);

/// One input in creation order, with the default its setting receives right after it.
struct InputSpec {
    // A member pointer rather than an address, so one constant table serves every instance;
    // createInputs stores the host's handle through it.
    HostInput NodeInstance::*field;
    std::int32_t type;
    const char* name;
    // The table's lambdas capture nothing and so convert to this plain function pointer.
    DefaultSetter setDefault;  // null: the input has no setting
};

// Gives all three channels one value, so 1.0 is white and 0.0 is black.
void setColor(Vec3d& color, double value) { color = {value, value, value}; }

// Row order is the order of the create calls, so moving a row reorders the inputs the host is
// asked for. The member pointers make it independent of the field order in NodeInstance.
const InputSpec INPUTS[] = {
    {&NodeInstance::baseColorInput, HOST_NODE_COLOR, "Base Color",
     [](NodeInstance& n) { setColor(n.baseColor, 1.0); }},
    {&NodeInstance::tarnixColorInput, HOST_NODE_COLOR, "Tarnix Color",
     [](NodeInstance& n) { setColor(n.tarnixColor, 0.0); }},
    {&NodeInstance::blendInput, HOST_NODE_INTEGER, "Blend",
     [](NodeInstance& n) { storeSetting(n.blend, 0); }},
    {&NodeInstance::opacityInput, HOST_NODE_SCALAR, "Opacity",
     [](NodeInstance& n) { n.opacity = 1.0; }},
    {&NodeInstance::invertInput, HOST_NODE_INTEGER, "Invert",
     [](NodeInstance& n) { storeSetting(n.invert, 0); }},
    {&NodeInstance::noiseInput, HOST_NODE_SCALAR, "Noise", [](NodeInstance& n) { n.noise = 1.0; }},
    {&NodeInstance::distanceInput, HOST_NODE_SCALAR, "Distance",
     [](NodeInstance& n) { n.distance = 0.5; }},
    {&NodeInstance::includeAlphaInput, HOST_NODE_SCALAR, "Include Alpha", nullptr},
    {&NodeInstance::bumpAmpInput, HOST_NODE_SCALAR, "BumpAmp",
     [](NodeInstance& n) { n.bumpAmplitude = 1.0; }},
    {&NodeInstance::baseLuminosityInput, HOST_NODE_SCALAR, "Base Luminosity",
     [](NodeInstance& n) { n.baseLuminosity = 0.0; }},
    {&NodeInstance::baseDiffuseInput, HOST_NODE_SCALAR, "Base Diffuse",
     [](NodeInstance& n) { n.baseDiffuse = 1.0; }},
    {&NodeInstance::baseSpecularInput, HOST_NODE_SCALAR, "Base Specular",
     [](NodeInstance& n) { n.baseSpecular = 0.4; }},
    {&NodeInstance::baseGlossinessInput, HOST_NODE_SCALAR, "Base Glossiness",
     [](NodeInstance& n) { n.baseGlossiness = 0.4; }},
    {&NodeInstance::baseReflectionInput, HOST_NODE_SCALAR, "Base Reflection",
     [](NodeInstance& n) { n.baseReflection = 0.0; }},
    {&NodeInstance::baseTransparencyInput, HOST_NODE_SCALAR, "Base Transparency",
     [](NodeInstance& n) { n.baseTransparency = 0.0; }},
    {&NodeInstance::baseRefractionIndexInput, HOST_NODE_SCALAR, "Base Refraction Index",
     [](NodeInstance& n) { n.baseRefractionIndex = 1.0; }},
    {&NodeInstance::baseTranslucencyInput, HOST_NODE_SCALAR, "Base Translucency",
     [](NodeInstance& n) { n.baseTranslucency = 0.0; }},
    {&NodeInstance::baseBumpInput, HOST_NODE_VECTOR, "Base Bump", nullptr},
    {&NodeInstance::tarnixLuminosityInput, HOST_NODE_SCALAR, "Tarnix Luminosity",
     [](NodeInstance& n) { n.tarnixLuminosity = 0.0; }},
    {&NodeInstance::tarnixDiffuseInput, HOST_NODE_SCALAR, "Tarnix Diffuse",
     [](NodeInstance& n) { n.tarnixDiffuse = 1.0; }},
    {&NodeInstance::tarnixSpecularInput, HOST_NODE_SCALAR, "Tarnix Specular",
     [](NodeInstance& n) { n.tarnixSpecular = 0.4; }},
    {&NodeInstance::tarnixGlossinessInput, HOST_NODE_SCALAR, "Tarnix Glossiness",
     [](NodeInstance& n) { n.tarnixGlossiness = 0.4; }},
    {&NodeInstance::tarnixReflectionInput, HOST_NODE_SCALAR, "Tarnix Reflection",
     [](NodeInstance& n) { n.tarnixReflection = 0.0; }},
    {&NodeInstance::tarnixTransparencyInput, HOST_NODE_SCALAR, "Tarnix Transparency",
     [](NodeInstance& n) { n.tarnixTransparency = 0.0; }},
    {&NodeInstance::tarnixRefractionIndexInput, HOST_NODE_SCALAR, "Tarnix Refraction Index",
     [](NodeInstance& n) { n.tarnixRefractionIndex = 1.0; }},
    {&NodeInstance::tarnixTranslucencyInput, HOST_NODE_SCALAR, "Tarnix Translucency",
     [](NodeInstance& n) { n.tarnixTranslucency = 0.0; }},
    {&NodeInstance::tarnixBumpInput, HOST_NODE_VECTOR, "Tarnix Bump", nullptr},
};
// The array length is deduced from the rows, so without this check a dropped or doubled row would
// still compile. It can't notice two rows in the wrong order or one field used twice.
static_assert(sizeof(INPUTS) / sizeof(INPUTS[0]) == 27);

// Outputs

struct OutputSpec {
    HostOutput NodeInstance::*field;
    std::int32_t type;
    const char* name;
};

// Also in creation order, which differs from the struct: Bump is the last row here but the third
// output field there.
constexpr OutputSpec OUTPUTS[] = {
    {&NodeInstance::colorOutput, HOST_NODE_COLOR, "Color"},
    {&NodeInstance::alphaOutput, HOST_NODE_SCALAR, "Alpha"},
    {&NodeInstance::luminosityOutput, HOST_NODE_SCALAR, "Luminosity"},
    {&NodeInstance::diffuseOutput, HOST_NODE_SCALAR, "Diffuse"},
    {&NodeInstance::specularOutput, HOST_NODE_SCALAR, "Specular"},
    {&NodeInstance::glossinessOutput, HOST_NODE_SCALAR, "Glossiness"},
    {&NodeInstance::reflectionOutput, HOST_NODE_SCALAR, "Reflection"},
    {&NodeInstance::transparencyOutput, HOST_NODE_SCALAR, "Transparency"},
    {&NodeInstance::refractionIndexOutput, HOST_NODE_SCALAR, "Refraction Index"},
    {&NodeInstance::translucencyOutput, HOST_NODE_SCALAR, "Translucency"},
    {&NodeInstance::bumpOutput, HOST_NODE_VECTOR, "Bump"},
};
static_assert(sizeof(OUTPUTS) / sizeof(OUTPUTS[0]) == 11);

// Vparms

/// A vparm-backed setting: its vparm, its type, the setting it carries (which names it)
/// and its field, a scalar or a colour.
struct VParmSpec {
    HostVParm NodeInstance::*parm;
    std::int32_t type;
    // An index into settingLabels; createVParms passes the text found there to the host as the
    // vparm's name.
    Setting label;
    // Exactly one of scalar and color is set. parmField and storeParmValue decide on color alone
    // and don't test scalar, so a row must never leave both null.
    double NodeInstance::*scalar;
    Vec3d NodeInstance::*color;
};

// Leaves color null, which marks the row as holding a single number.
constexpr VParmSpec scalarParm(HostVParm NodeInstance::*parm, std::int32_t type, Setting label,
                               double NodeInstance::*field) {
    return {parm, type, label, field, nullptr};
}

// Takes no type argument, because a colour row has just one possible vparm type.
constexpr VParmSpec colorParm(HostVParm NodeInstance::*parm, Setting label,
                              Vec3d NodeInstance::*field) {
    return {parm, HOST_VPARM_COLOR, label, nullptr, field};
}

// Pastes "Parm" onto the field name: baseDiffuse yields the pair baseDiffuseParm and baseDiffuse.
// A setting can use this macro only if its two fields are named that way.
#define SURFACE_PARM(field, label) \
    scalarParm(&NodeInstance::field##Parm, HOST_VPARM_NUMBER, label, &NodeInstance::field)
// Sixteen rows, kept in one list so the three orders below can't drift apart on them. There is no
// comma after the last row, since each use sits inside an initialiser list and adds its own.
#define SURFACE_PARMS                                                         \
    SURFACE_PARM(baseSpecular, SETTING_BASE_SPECULAR),                        \
        SURFACE_PARM(tarnixSpecular, SETTING_TARNIX_SPECULAR),                \
        SURFACE_PARM(baseGlossiness, SETTING_BASE_GLOSSINESS),                \
        SURFACE_PARM(tarnixGlossiness, SETTING_TARNIX_GLOSSINESS),            \
        SURFACE_PARM(baseLuminosity, SETTING_BASE_LUMINOSITY),                \
        SURFACE_PARM(tarnixLuminosity, SETTING_TARNIX_LUMINOSITY),            \
        SURFACE_PARM(baseReflection, SETTING_BASE_REFLECTION),                \
        SURFACE_PARM(tarnixReflection, SETTING_TARNIX_REFLECTION),            \
        SURFACE_PARM(baseTransparency, SETTING_BASE_TRANSPARENCY),            \
        SURFACE_PARM(tarnixTransparency, SETTING_TARNIX_TRANSPARENCY),        \
        SURFACE_PARM(baseRefractionIndex, SETTING_BASE_REFRACTION_INDEX),     \
        SURFACE_PARM(tarnixRefractionIndex, SETTING_TARNIX_REFRACTION_INDEX), \
        SURFACE_PARM(baseTranslucency, SETTING_BASE_TRANSLUCENCY),            \
        SURFACE_PARM(tarnixTranslucency, SETTING_TARNIX_TRANSLUCENCY),        \
        SURFACE_PARM(baseDiffuse, SETTING_BASE_DIFFUSE),                      \
        SURFACE_PARM(tarnixDiffuse, SETTING_TARNIX_DIFFUSE)

// This row and the ones after it have names because their places differ between the three orders,
// while the surface rows stay together as a block.
constexpr VParmSpec NOISE_PARM =
    scalarParm(&NodeInstance::noiseParm, HOST_VPARM_NUMBER, SETTING_NOISE, &NodeInstance::noise);
constexpr VParmSpec DISTANCE_PARM = scalarParm(&NodeInstance::distanceParm, HOST_VPARM_DISTANCE,
                                               SETTING_DISTANCE, &NodeInstance::distance);
// newTime also evaluates this vparm by itself, ahead of the full read, to find out whether the
// angle has changed.
constexpr VParmSpec EDGE_ANGLE_PARM = scalarParm(&NodeInstance::edgeAngleParm, HOST_VPARM_ANGLE,
                                                 SETTING_EDGE_ANGLE, &NodeInstance::edgeAngle);
constexpr VParmSpec OPACITY_PARM = scalarParm(&NodeInstance::opacityParm, HOST_VPARM_NUMBER,
                                              SETTING_OPACITY, &NodeInstance::opacity);
constexpr VParmSpec BASE_COLOR_PARM =
    colorParm(&NodeInstance::baseColorParm, SETTING_BASE_COLOR, &NodeInstance::baseColor);
constexpr VParmSpec TARNIX_COLOR_PARM =
    colorParm(&NodeInstance::tarnixColorParm, SETTING_TARNIX_COLOR, &NodeInstance::tarnixColor);
// The setting is not among the plain values copySettings takes over; a copied instance gets it
// from this vparm at its next new time.
constexpr VParmSpec BUMP_AMPLITUDE_PARM =
    scalarParm(&NodeInstance::bumpAmplitudeParm, HOST_VPARM_NUMBER, SETTING_BUMP_AMPLITUDE,
               &NodeInstance::bumpAmplitude);

/// The order of creation.
constexpr VParmSpec CREATE_ORDER[] = {
    NOISE_PARM,      DISTANCE_PARM,     EDGE_ANGLE_PARM,     OPACITY_PARM,
    BASE_COLOR_PARM, TARNIX_COLOR_PARM, BUMP_AMPLITUDE_PARM, SURFACE_PARMS,
};

/// The order of destruction and copying.
constexpr VParmSpec RELEASE_ORDER[] = {
    NOISE_PARM,        DISTANCE_PARM,       OPACITY_PARM,  BASE_COLOR_PARM,
    TARNIX_COLOR_PARM, BUMP_AMPLITUDE_PARM, SURFACE_PARMS, EDGE_ANGLE_PARM,
};

/// The order in which readVParms evaluates.
constexpr VParmSpec READ_ORDER[] = {
    BASE_COLOR_PARM, TARNIX_COLOR_PARM,   NOISE_PARM,    DISTANCE_PARM,
    OPACITY_PARM,    BUMP_AMPLITUDE_PARM, SURFACE_PARMS, EDGE_ANGLE_PARM,
};

#undef SURFACE_PARMS
#undef SURFACE_PARM

// Seven named rows and the sixteen surface rows make 23. The three tables must hold the same
// settings: a row absent from RELEASE_ORDER would leave its vparm neither copied nor destroyed,
// and one absent from READ_ORDER would leave its field at an old value whatever the time.
static_assert(sizeof(CREATE_ORDER) / sizeof(CREATE_ORDER[0]) == 23);
static_assert(sizeof(RELEASE_ORDER) / sizeof(RELEASE_ORDER[0]) == 23);
static_assert(sizeof(READ_ORDER) / sizeof(READ_ORDER[0]) == 23);

// For a colour this is the address of x, and the other two channels are reached from it as the
// next doubles, so Vec3d has to keep x, y and z adjacent and in that order.
const double* parmField(const NodeInstance& instance, const VParmSpec& entry) {
    return entry.color != nullptr ? &(instance.*entry.color).x : &(instance.*entry.scalar);
}

// The buffer holds three channels for either kind of row. A scalar row takes value[0] and ignores
// the rest, which may still hold channels of a colour evaluated earlier.
void storeParmValue(NodeInstance& instance, const VParmSpec& entry, const double value[3]) {
    if (entry.color != nullptr) {
        instance.*entry.color = {value[0], value[1], value[2]};
    } else {
        instance.*entry.scalar = value[0];
    }
}

// Creation steps

void createInputs(NodeInstance& instance, HostNode node) {
    const HostNodeInputFuncs* inputs = services.nodeInput;
    for (const InputSpec& entry : INPUTS) {
        // A missing input service skips just the create call. The loop goes on, because the
        // defaults set in it are needed even when no input exists.
        if (inputs != nullptr) {
            // Every input carries the same callback, so inputEvent reacts to the event code and
            // does not look at which input sent it.
            instance.*entry.field = inputs->create(node, entry.type, entry.name, inputEvent);
        }
        if (entry.setDefault != nullptr) entry.setDefault(instance);
    }
}

// Sets what the INPUTS rows do not cover, including edgeAngle, which is a double and is stored
// directly. Blend and Invert already have their values from their input rows, and contactEdges
// keeps the 0 of the zero-filled record.
void setIntegerDefaults(NodeInstance& instance) {
    storeSetting(instance.perimeterEdges, 1);
    storeSetting(instance.innerEdges, 1);
    storeSetting(instance.outerEdges, 1);
    instance.edgeAngle = DEFAULT_EDGE_ANGLE;
    storeSetting(instance.falloff, FALLOFF_INV_RADIAL);
    storeSetting(instance.includeAlphaBlend, ALPHA_ADDITIVE);
}

void createOutputs(NodeInstance& instance, HostNode node) {
    const HostNodeOutputFuncs* outputs = services.nodeOutput;
    // Outputs have no defaults to set, so unlike createInputs this step can end at once; the
    // handles stay null.
    if (outputs == nullptr) return;
    for (const OutputSpec& entry : OUTPUTS) {
        instance.*entry.field = outputs->create(node, entry.type, entry.name);
    }
}

/// A new lock handle when the host offers lock handles, else null.
HostMtUtil makeMtUtil() {
    return services.mtUtil != nullptr ? services.mtUtil->create(1) : nullptr;
}

void createVParms(NodeInstance& instance, HostChannelGroup group) {
    for (const VParmSpec& entry : CREATE_ORDER) {
        // The start value is read from the field here, so the defaults must already be in place.
        // Made any earlier, the Edge Angle vparm would start at 0 instead of pi / 6, and the first
        // newTime would write that 0 back. A null result is stored too, and the later loops skip
        // it.
        instance.*entry.parm =
            makeVParm(entry.type, settingLabels[entry.label], group, parmField(instance, entry));
    }
}

/// The plain values that a copy takes over as they are, in their order.
void copySettings(NodeInstance& to, const NodeInstance& from) {
    // The surface values, bumpAmplitude and time are not taken over here. The first two arrive
    // through the copied vparms at the target's next newTime; until then the target keeps its own.
    to.baseColor = from.baseColor;
    to.tarnixColor = from.tarnixColor;
    to.noise = from.noise;
    storeSetting(to.perimeterEdges, loadSetting(from.perimeterEdges));
    storeSetting(to.innerEdges, loadSetting(from.innerEdges));
    storeSetting(to.outerEdges, loadSetting(from.outerEdges));
    to.edgeAngle = from.edgeAngle;
    storeSetting(to.falloff, loadSetting(from.falloff));
    to.distance = from.distance;
    to.opacity = from.opacity;
    storeSetting(to.blend, loadSetting(from.blend));
    storeSetting(to.invert, loadSetting(from.invert));
    storeSetting(to.includeAlphaBlend, loadSetting(from.includeAlphaBlend));
    storeSetting(to.contactEdges, loadSetting(from.contactEdges));
}

// A null vparm (one the host did not make) is never handed to the host.
void copyVParms(NodeInstance& to, const NodeInstance& from) {
    const HostVParmFuncs* vparm = services.vparm;
    if (vparm == nullptr) return;
    for (const VParmSpec& entry : RELEASE_ORDER) {
        HostVParm target = to.*entry.parm;
        HostVParm source = from.*entry.parm;
        // Copies the contents into the target's own vparm and not the handle. Each instance
        // therefore still owns a separate vparm, and destroying one does not touch the other's.
        if (target != nullptr && source != nullptr) vparm->copy(target, source);
    }
}

}  // namespace

// Instance callbacks

void* createInstance(void* /*priv*/, void* context, const char** error) noexcept {
    // The record comes zero-filled, and the steps below depend on that: any handle they do not set
    // must read as null, and the edge-set list must start empty.
    auto* instance = allocRecord<NodeInstance>();
    if (instance == nullptr) {
        // The out-parameter is optional. The text is a static array, so the pointer stays valid
        // after the return.
        if (error != nullptr) *error = NO_MEMORY_TEXT;
        return nullptr;
    }
    auto node = static_cast<HostNode>(context);
    createInputs(*instance, node);
    setIntegerDefaults(*instance);
    createOutputs(*instance, node);
    instance->node = node;
    instance->mtUtil = makeMtUtil();
    // Without the node functions the group is null and is passed on as such; the vparms are still
    // made.
    HostChannelGroup group =
        services.nodeFuncs != nullptr ? services.nodeFuncs->channelGroup(node) : nullptr;
    createVParms(*instance, group);
    return instance;
}

void destroyInstance(void* instance) noexcept {
    auto* node = static_cast<NodeInstance*>(instance);
    if (node == nullptr) return;
    // Takes the whole list, stale or not, so no evaluation may still hold a set of this instance.
    releaseEdgeSets(node->edgeSets);
    releasePanelAndUtil(node);
    for (const VParmSpec& entry : RELEASE_ORDER) destroyVParm(&(node->*entry.parm));
    // Only the record is left: the inputs and outputs belong to the host and are not released
    // here.
    freeMemory(node);
}

// The target keeps its node, inputs and outputs, since those tie it to its own place in the graph.
// Every path answers null, the same as success.
const char* copyInstance(void* to, void* from) noexcept {
    auto* target = static_cast<NodeInstance*>(to);
    auto* source = static_cast<NodeInstance*>(from);
    if (target == nullptr || source == nullptr) return nullptr;
    // These sets were selected with the target's old edge settings, so they go before the new ones
    // arrive. The list is left empty and is filled again on demand.
    releaseEdgeSets(target->edgeSets);
    releasePanelAndUtil(target);
    copySettings(*target, *source);
    copyVParms(*target, *source);
    // releasePanelAndUtil has just destroyed the old handle. The source's handle can't be shared,
    // as both instances would later destroy it.
    target->mtUtil = makeMtUtil();
    return nullptr;
}

// Render callbacks

const char* renderInit(void* /*instance*/, std::int32_t /*mode*/) noexcept { return nullptr; }

// Stale edge sets are freed only where no evaluation can hold one. The host's render loop
// ends every evaluation of a render before render cleanup, and every evaluation of a frame
// before the next frame's new time, and runs none during either call. A set marked stale at
// this new time is kept until the next one (or the cleanup) all the same, as a margin: an
// evaluation still running as the flag is set keeps a whole set to the end of its frame.
void renderCleanup(void* instance) noexcept {
    auto* node = static_cast<NodeInstance*>(instance);
    if (node == nullptr) return;
    releaseStaleEdgeSets(node->edgeSets);
}

const char* newTime(void* instance, std::int32_t /*frame*/, double time) noexcept {
    auto* node = static_cast<NodeInstance*>(instance);
    if (node == nullptr) return nullptr;
    // Before marking: only sets that went stale at an earlier time.
    releaseStaleEdgeSets(node->edgeSets);
    // Edge-set builds read this time through edgeSelectionSettings, so it is stored even when the
    // host offers no vparms.
    node->time = time;
    markMovedEdgeSetsStale(node->edgeSets, time);
    // From here on the vparm service is needed; the time and the marking of moved sets are already
    // dealt with.
    if (services.vparm == nullptr) return nullptr;
    // Has to come before readVParms, which overwrites edgeAngle; afterwards old and new would be
    // the same and an ordinary change would go unseen. The test is exact: with 0.5 stored, both
    // 1.2 and the nearest double to 0.5 mark the sets stale.
    if (node->edgeAngleParm != nullptr) {
        double value[3] = {0.0, 0.0, 0.0};
        services.vparm->evaluate(node->edgeAngleParm, time, nullptr, value);
        // Not equal covers a changed angle and a NaN on either side.
        if (!(value[0] == node->edgeAngle)) markEdgeSetsStale(node->edgeSets);
    }
    // Evaluates Edge Angle once more along with the others, so an instance with all 23 vparms
    // makes 24 evaluate calls for each new time.
    readVParms(node, time);
    return nullptr;
}

// Input events

std::int32_t inputEvent(void* instance, HostInput /*input*/, std::int32_t event,
                        std::int32_t /*data*/) noexcept {
    auto* node = static_cast<NodeInstance*>(instance);
    // The answer is 1 on every path, a null instance included.
    if (node == nullptr) return 1;
    // Not filtered by event code: connecting and disconnecting refresh an open panel just as a
    // change does.
    if (node->panel != nullptr && services.xpanel != nullptr) {
        services.xpanel->viewRefresh(node->panel);
    }
    // Only a change is reported to the host as an update of the instance.
    if (services.instanceUpdate != nullptr && event == HOST_INPUT_EVENT_CHANGED) {
        services.instanceUpdate->update(HOST_NODE_HANDLER_CLASS, node);
    }
    return 1;
}

// Inner operations

HostVParm makeVParm(std::int32_t type, const char* label, HostChannelGroup group,
                    const double* initialValue) noexcept {
    const HostVParmFuncs* vparm = services.vparm;
    if (vparm == nullptr) return nullptr;
    HostVParm parm = vparm->create(type, VPARM_ENVELOPE_TYPE);
    // A refused create ends here, so setup and setValue never receive a null vparm.
    if (parm == nullptr) return nullptr;
    vparm->setup(parm, label, group, nullptr, nullptr, nullptr, nullptr);
    // initialValue must point at three doubles for a colour type and at one otherwise.
    vparm->setValue(parm, initialValue);
    return parm;
}

void readVParms(NodeInstance* instance, double time) noexcept {
    const HostVParmFuncs* vparm = services.vparm;
    if (instance == nullptr || vparm == nullptr) return;
    double value[3] = {0.0, 0.0, 0.0};  // one buffer for every call
    for (const VParmSpec& entry : READ_ORDER) {
        HostVParm parm = instance->*entry.parm;
        // The plain field then keeps the value it has, usually its default or one taken over by a
        // copy.
        if (parm == nullptr) continue;
        vparm->evaluate(parm, time, nullptr, value);
        storeParmValue(*instance, entry, value);
    }
}

void releasePanelAndUtil(NodeInstance* instance) noexcept {
    if (instance == nullptr) return;
    if (instance->panel != nullptr) {
        if (services.xpanel != nullptr) services.xpanel->destroy(instance->panel);
        // Cleared even when the service is missing, so a second call finds nothing to destroy.
        // copyInstance depends on this to leave the target with no panel.
        instance->panel = nullptr;
    }
    if (instance->mtUtil != nullptr) {
        if (services.mtUtil != nullptr) services.mtUtil->destroy(instance->mtUtil);
        instance->mtUtil = nullptr;
    }
}

// Takes the address of the handle so that it can be cleared. Calling it again on the same field,
// or on a vparm that was never made, does nothing.
void destroyVParm(HostVParm* parm) noexcept {
    if (parm == nullptr || *parm == nullptr) return;
    if (services.vparm != nullptr) services.vparm->destroy(*parm);
    *parm = nullptr;
}

}  // namespace tarnix
