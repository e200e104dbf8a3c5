// SPDX-License-Identifier: Apache-2.0
// The node's evaluation callback: one output at one spot.
#include "shading/evaluate.h"

#include <cstdint>

#include "base/alloc.h"
#include "base/services.h"
#include "cache/build_lock.h"
#include "cache/edge_cache.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "cache/thread_slot.h"
#include "node/node_instance.h"
#include "shading/edge_mask.h"

namespace tarnix {

namespace {

// The "Blend" mode that mixes the bump inputs: "Normal".
constexpr std::int32_t NORMAL_BLEND = 0;

// Callers put the setting into the buffer before the call, so that value stands when the input is
// not connected. The buffer type must suit the input: one double, three doubles, or a 32-bit
// integer for the blend mode.
void evaluateInput(HostInput input, HostSpot* spot, void* value) noexcept {
    services.nodeInput->evaluate(input, spot, value);
}

// The final 1 keeps the result in the slot's cell, so another output asked at the same spot reuses
// the mask. sampleMaskAround passes 0 instead.
double maskAt(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
              std::int32_t slot) noexcept {
    return computeEdgeMask(instance, set, spot, slot, 1);
}

// Lock-free lookup; on a miss, a second search and perhaps a build under the lock.
ObjectEdgeSet* edgeSetFor(NodeInstance* instance, const HostSpot* spot) noexcept {
    ObjectEdgeSet* set = findEdgeSet(instance->edgeSets, spot);
    if (set != nullptr) {
        return set;
    }
    const bool hostLock = lockEdgeSetBuilds(instance->mtUtil);
    set = findOrBuildEdgeSet(instance->edgeSets, edgeSelectionSettings(*instance), spot);
    unlockEdgeSetBuilds(instance->mtUtil, hostLock);
    return set;
}

// The eight scalar outputs and the settings and inputs they mix.
struct ScalarChannel {
    // Pointers to members rather than values, so one constant table serves all instances;
    // produceOutput applies them to the instance at hand.
    HostOutput NodeInstance::*output;
    double NodeInstance::*baseValue;
    double NodeInstance::*tarnixValue;
    HostInput NodeInstance::*baseInput;
    HostInput NodeInstance::*tarnixInput;
};

// Base comes before Tarnix in both the values and the inputs. The two have the same types, so a
// swapped pair would still compile and would turn the mix around.
constexpr ScalarChannel SCALAR_CHANNELS[] = {
    {&NodeInstance::luminosityOutput, &NodeInstance::baseLuminosity,
     &NodeInstance::tarnixLuminosity, &NodeInstance::baseLuminosityInput,
     &NodeInstance::tarnixLuminosityInput},
    {&NodeInstance::diffuseOutput, &NodeInstance::baseDiffuse, &NodeInstance::tarnixDiffuse,
     &NodeInstance::baseDiffuseInput, &NodeInstance::tarnixDiffuseInput},
    {&NodeInstance::specularOutput, &NodeInstance::baseSpecular, &NodeInstance::tarnixSpecular,
     &NodeInstance::baseSpecularInput, &NodeInstance::tarnixSpecularInput},
    {&NodeInstance::glossinessOutput, &NodeInstance::baseGlossiness,
     &NodeInstance::tarnixGlossiness, &NodeInstance::baseGlossinessInput,
     &NodeInstance::tarnixGlossinessInput},
    {&NodeInstance::reflectionOutput, &NodeInstance::baseReflection,
     &NodeInstance::tarnixReflection, &NodeInstance::baseReflectionInput,
     &NodeInstance::tarnixReflectionInput},
    {&NodeInstance::transparencyOutput, &NodeInstance::baseTransparency,
     &NodeInstance::tarnixTransparency, &NodeInstance::baseTransparencyInput,
     &NodeInstance::tarnixTransparencyInput},
    {&NodeInstance::refractionIndexOutput, &NodeInstance::baseRefractionIndex,
     &NodeInstance::tarnixRefractionIndex, &NodeInstance::baseRefractionIndexInput,
     &NodeInstance::tarnixRefractionIndexInput},
    {&NodeInstance::translucencyOutput, &NodeInstance::baseTranslucency,
     &NodeInstance::tarnixTranslucency, &NodeInstance::baseTranslucencyInput,
     &NodeInstance::tarnixTranslucencyInput},
};

// The mask serves as the blend's opacity, so it sets how much of the Tarnix colour shows over the
// Base colour.
void produceColor(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                  HostValue value) noexcept {
    const double mask = maskAt(instance, set, spot, slot);
    // The settings are copied into locals because the inputs overwrite them below. Writing to the
    // instance would leak one spot's values into other threads.
    std::int32_t mode = loadSetting(instance->blend);
    double base[3] = {instance->baseColor.x, instance->baseColor.y, instance->baseColor.z};
    double tarnix[3] = {instance->tarnixColor.x, instance->tarnixColor.y, instance->tarnixColor.z};
    evaluateInput(instance->baseColorInput, spot, base);
    evaluateInput(instance->tarnixColorInput, spot, tarnix);
    evaluateInput(instance->blendInput, spot, &mode);
    double result[3] = {0.0, 0.0, 0.0};
    // The Tarnix colour is the first colour, the Base colour the second.
    services.nodeUtility->blend(result, tarnix, base, mask, mode);
    services.nodeOutput->setValue(value, result);
}

void produceAlpha(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                  HostValue value) noexcept {
    const double mask = maskAt(instance, set, spot, slot);
    services.nodeOutput->setValue(value, &mask);
}

// The mask one step ahead of and behind the spot on each axis. The samples do not store
// into the cache, so the spot's own entry survives them; each coordinate is put back to
// its saved value, bit for bit. A ready set's six distances are answered together first
// (the query evaluates no input, and each sample's spot is the one its mask is computed
// at, the same sums of the same saved coordinates), then the six masks evaluate their
// inputs in the same order as before.
void sampleMaskAround(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                      double ahead[3], double behind[3]) noexcept {
    if (set->ready != 0) {
        const Vec3d at{spot->position[0], spot->position[1], spot->position[2]};
        Vec3d samples[6] = {at, at, at, at, at, at};
        samples[0].x = at.x + BUMP_STEP;
        samples[1].y = at.y + BUMP_STEP;
        samples[2].z = at.z + BUMP_STEP;
        samples[3].x = at.x - BUMP_STEP;
        samples[4].y = at.y - BUMP_STEP;
        samples[5].z = at.z - BUMP_STEP;
        double distances[6];
        nearestEdgeDistances(set, samples, 6, slot, distances);
        for (int axis = 0; axis < 3; ++axis) {
            const double saved = spot->position[axis];
            spot->position[axis] = saved + BUMP_STEP;
            ahead[axis] = computeEdgeMaskAt(instance, set, spot, slot, 0, distances[axis]);
            spot->position[axis] = saved;
        }
        for (int axis = 0; axis < 3; ++axis) {
            const double saved = spot->position[axis];
            spot->position[axis] = saved - BUMP_STEP;
            behind[axis] = computeEdgeMaskAt(instance, set, spot, slot, 0, distances[3 + axis]);
            spot->position[axis] = saved;
        }
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const double saved = spot->position[axis];
        spot->position[axis] = saved + BUMP_STEP;
        ahead[axis] = computeEdgeMask(instance, set, spot, slot, 0);
        spot->position[axis] = saved;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const double saved = spot->position[axis];
        spot->position[axis] = saved - BUMP_STEP;
        behind[axis] = computeEdgeMask(instance, set, spot, slot, 0);
        spot->position[axis] = saved;
    }
}

void produceBump(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                 HostValue value) noexcept {
    // This call stores the spot's mask before the samples run, so later outputs at the spot can
    // still use it.
    const double mask = maskAt(instance, set, spot, slot);
    double amplitude = instance->bumpAmplitude;
    double baseBump[3] = {0.0, 0.0, 0.0};
    double tarnixBump[3] = {0.0, 0.0, 0.0};
    double slope[3] = {0.0, 0.0, 0.0};
    evaluateInput(instance->baseBumpInput, spot, baseBump);
    evaluateInput(instance->tarnixBumpInput, spot, tarnixBump);
    double blended[3] = {0.0, 0.0, 0.0};
    // The mode is fixed here; the Blend setting and its input affect the colour output alone.
    services.nodeUtility->blend(blended, tarnixBump, baseBump, mask, NORMAL_BLEND);
    evaluateInput(instance->bumpAmpInput, spot, &amplitude);
    // With zero amplitude the slope would vanish, so the six extra mask computations are skipped.
    if (!(amplitude == 0.0)) {  // a NaN amplitude samples too
        double ahead[3];
        double behind[3];
        sampleMaskAround(instance, set, spot, slot, ahead, behind);
        for (int axis = 0; axis < 3; ++axis) {
            // The difference is not divided by the distance between the samples. With a linear
            // falloff over 0.5 and amplitude 2.5, the mask drops 0.0004 across the two steps,
            // giving a slope of about -0.001.
            slope[axis] = (ahead[axis] - behind[axis]) * amplitude;
        }
    }
    const double bump[3] = {slope[0] + blended[0], slope[1] + blended[1], slope[2] + blended[2]};
    services.nodeOutput->setValue(value, bump);
}

// The output is found by comparing handles. One that matches nothing falls through the loop, so no
// mask is computed and the value stays unwritten.
void produceOutput(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                   HostOutput output, HostValue value) noexcept {
    if (output == instance->colorOutput) {
        produceColor(instance, set, spot, slot, value);
        return;
    }
    if (output == instance->alphaOutput) {
        produceAlpha(instance, set, spot, slot, value);
        return;
    }
    if (output == instance->bumpOutput) {
        produceBump(instance, set, spot, slot, value);
        return;
    }
    for (const ScalarChannel& channel : SCALAR_CHANNELS) {
        if (output == instance->*channel.output) {
            mixScalarChannel(instance, set, spot, slot, instance->*channel.baseValue,
                             instance->*channel.tarnixValue, instance->*channel.baseInput,
                             instance->*channel.tarnixInput, value);
            return;
        }
    }
}

// A set that went stale while this thread used it gives back the thread's scratch array
// now; nothing else of the set is touched before the instance releases its list.
void releaseStaleScratch(ObjectEdgeSet* set, std::int32_t slot) noexcept {
    if (!hasThreadSlot(slot) || !isStale(*set)) {
        return;
    }
    double*& scratch = slotCell(set, slot).query.scratch;
    freeMemory(scratch);
    scratch = nullptr;
}

}  // namespace

void mixScalarChannel(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                      double baseValue, double tarnixValue, HostInput baseInput,
                      HostInput tarnixInput, HostValue value) noexcept {
    const double mask = maskAt(instance, set, spot, slot);
    double base = baseValue;
    double tarnix = tarnixValue;
    evaluateInput(baseInput, spot, &base);
    evaluateInput(tarnixInput, spot, &tarnix);
    // For finite values, mask 0 gives the base and mask 1 the Tarnix value exactly. At 0.75 with
    // Tarnix -6 and base 10 the result is -4.5 + 2.5 = -2. Nothing is clamped to [0, 1].
    const double mixed = mask * tarnix + (1.0 - mask) * base;
    services.nodeOutput->setValue(value, &mixed);
}

void evaluateOutput(void* instanceData, HostSpot* spot, HostOutput output,
                    HostValue value) noexcept {
    auto* instance = static_cast<NodeInstance*>(instanceData);
    if (instance == nullptr || spot == nullptr) {
        return;
    }
    // The slot is read once and handed down, so the cached mask, the bump samples and the scratch
    // release all refer to the same cell.
    const std::int32_t slot = threadSlot();
    ObjectEdgeSet* set = edgeSetFor(instance, spot);
    // Without a set there is no mask, so the output is left unwritten.
    if (set == nullptr) {
        return;
    }
    produceOutput(instance, set, spot, slot, output, value);
    // This has to follow the output, because the mask computation may still need the scratch array
    // until then.
    releaseStaleScratch(set, slot);
}

}  // namespace tarnix
