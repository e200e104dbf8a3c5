// SPDX-License-Identifier: Apache-2.0
// The node instance: settings, vparms, inputs, outputs, edge sets, lock handle, panel.
#pragma once

#include <atomic>  // std::atomic_ref
#include <cstdint>

#include "base/vec.h"
#include "edges/edge_selection.h"
#include "host/host_module.h"
#include "host/host_services.h"

namespace tarnix {

struct ObjectEdgeSet;

/// The codes of the Falloff setting (`falloff`), the popup's entries in index order.
enum Falloff : std::int32_t {
    FALLOFF_ABSOLUTE = 0,
    FALLOFF_RADIAL = 1,
    FALLOFF_LINEAR = 2,
    FALLOFF_INV_RADIAL = 3,
    FALLOFF_COUNT = 4,
};

/// The codes of the Include Alpha Blend setting (`includeAlphaBlend`), the popup's entries
/// in index order.
enum AlphaBlend : std::int32_t {
    ALPHA_ADDITIVE = 0,
    ALPHA_SUBTRACTIVE = 1,
    ALPHA_MULTIPLY = 2,
    ALPHA_MAX = 3,
    ALPHA_MIN = 4,
    ALPHA_BLEND_COUNT = 5,
};

/// One per node of the graph; allocated zero-filled by createInstance. Fields in groups:
/// panel and node, the plain values, the integer settings, the vparms, the inputs, the
/// outputs, then the edge sets and the lock handle.
struct NodeInstance {
    HostPanel panel;
    HostNode node;
    Vec3d baseColor;
    Vec3d tarnixColor;
    double noise;
    double edgeAngle;  // radians
    double distance;
    double opacity;
    double bumpAmplitude;
    double time;  // of the last newTime: the time edge sets read the items' placements at
    double baseSpecular, tarnixSpecular;
    double baseGlossiness, tarnixGlossiness;
    double baseLuminosity, tarnixLuminosity;
    double baseReflection, tarnixReflection;
    double baseTransparency, tarnixTransparency;
    double baseRefractionIndex, tarnixRefractionIndex;
    double baseTranslucency, tarnixTranslucency;
    double baseDiffuse, tarnixDiffuse;
    // Integer settings: the panel writes them while render threads read them, so every
    // access goes through loadSetting/storeSetting.
    std::int32_t perimeterEdges;
    std::int32_t innerEdges;
    std::int32_t outerEdges;
    std::int32_t falloff;  // a Falloff code
    std::int32_t invert;
    std::int32_t includeAlphaBlend;  // an AlphaBlend code
    std::int32_t blend;              // a blend mode of "NodeUtilityFuncs 2"
    std::int32_t contactEdges;       // Contact Edges: 0 (the default) or 1
    // Vparms, the master copies of the animatable settings.
    HostVParm noiseParm;
    HostVParm baseColorParm;
    HostVParm tarnixColorParm;
    HostVParm distanceParm;
    HostVParm opacityParm;
    HostVParm bumpAmplitudeParm;
    HostVParm baseSpecularParm, tarnixSpecularParm;
    HostVParm baseGlossinessParm, tarnixGlossinessParm;
    HostVParm baseLuminosityParm, tarnixLuminosityParm;
    HostVParm baseReflectionParm, tarnixReflectionParm;
    HostVParm baseTransparencyParm, tarnixTransparencyParm;
    HostVParm baseRefractionIndexParm, tarnixRefractionIndexParm;
    HostVParm baseTranslucencyParm, tarnixTranslucencyParm;
    HostVParm baseDiffuseParm, tarnixDiffuseParm;
    HostVParm edgeAngleParm;
    // Inputs (owned by the host).
    HostInput baseColorInput;
    HostInput tarnixColorInput;
    HostInput noiseInput;
    HostInput distanceInput;
    HostInput opacityInput;
    HostInput blendInput;
    HostInput baseBumpInput;
    HostInput tarnixBumpInput;
    HostInput bumpAmpInput;
    HostInput baseSpecularInput, tarnixSpecularInput;
    HostInput baseGlossinessInput, tarnixGlossinessInput;
    HostInput baseLuminosityInput, tarnixLuminosityInput;
    HostInput baseReflectionInput, tarnixReflectionInput;
    HostInput baseTransparencyInput, tarnixTransparencyInput;
    HostInput baseRefractionIndexInput, tarnixRefractionIndexInput;
    HostInput baseTranslucencyInput, tarnixTranslucencyInput;
    HostInput baseDiffuseInput, tarnixDiffuseInput;
    HostInput includeAlphaInput;
    HostInput invertInput;
    // Outputs (owned by the host).
    HostOutput colorOutput;
    HostOutput alphaOutput;
    HostOutput bumpOutput;
    HostOutput specularOutput;
    HostOutput glossinessOutput;
    HostOutput luminosityOutput;
    HostOutput reflectionOutput;
    HostOutput transparencyOutput;
    HostOutput refractionIndexOutput;
    HostOutput translucencyOutput;
    HostOutput diffuseOutput;
    /// Head of the edge-set list: read lock-free with acquire loads, extended at the tail
    /// with a release store (see cache/edge_cache.h).
    ObjectEdgeSet* edgeSets;
    HostMtUtil mtUtil;
};

/// A relaxed atomic view of an integer setting: single aligned 32-bit loads and stores.
inline std::int32_t loadSetting(const std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(field))
        .load(std::memory_order_relaxed);
}

inline void storeSetting(std::int32_t& field, std::int32_t value) {
    std::atomic_ref<std::int32_t>(field).store(value, std::memory_order_relaxed);
}

/// The settings an edge-set build of the instance selects by: the three switches, then the
/// Edge Angle, then Contact Edges, read in that order.
inline EdgeSelectionSettings edgeSelectionSettings(const NodeInstance& instance) {
    return EdgeSelectionSettings{
        loadSetting(instance.perimeterEdges) != 0, loadSetting(instance.innerEdges) != 0,
        loadSetting(instance.outerEdges) != 0,     instance.edgeAngle,
        loadSetting(instance.contactEdges) != 0,   instance.time};
}

// Instance callbacks.
void* createInstance(void* priv, void* context, const char** error) noexcept;
void destroyInstance(void* instance) noexcept;
const char* copyInstance(void* to, void* from) noexcept;
// Render callbacks.
const char* renderInit(void* instance, std::int32_t mode) noexcept;
void renderCleanup(void* instance) noexcept;
const char* newTime(void* instance, std::int32_t frame, double time) noexcept;
// The event callback every input carries.
std::int32_t inputEvent(void* instance, HostInput input, std::int32_t event,
                        std::int32_t data) noexcept;

// Inner operations.
HostVParm makeVParm(std::int32_t type, const char* label, HostChannelGroup group,
                    const double* initialValue) noexcept;
void readVParms(NodeInstance* instance, double time) noexcept;
void releasePanelAndUtil(NodeInstance* instance) noexcept;
void destroyVParm(HostVParm* parm) noexcept;

}  // namespace tarnix
