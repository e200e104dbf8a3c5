// SPDX-License-Identifier: Apache-2.0
// The edge mask: the weight of the Tarnix layer at one spot.
#include "shading/edge_mask.h"

#include <cmath>  // std::cos, std::fabs
#include <cstdint>

#include "base/services.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "node/node_instance.h"

namespace tarnix {

namespace {

constexpr double HALF_PI = 1.5707963267948966;

// An unconnected input leaves the preloaded default; the call's answer carries nothing.
void evaluateInput(HostInput input, HostSpot* spot, void* value) noexcept {
    services.nodeInput->evaluate(input, spot, value);
}

// The distance to one coordinate plane, when its edge kind is switched on.
double planeDistance(const std::int32_t& edgeSwitch, double coordinate) noexcept {
    return loadSetting(edgeSwitch) != 0 ? std::fabs(coordinate) : NO_DISTANCE;
}

// Without a mesh, the distances to the planes x = 0, y = 0 and z = 0 stand for the inner,
// outer and perimeter edges.
double previewDistance(const NodeInstance* instance, const HostSpot* spot) noexcept {
    const double dx = planeDistance(instance->innerEdges, spot->position[0]);
    const double dy = planeDistance(instance->outerEdges, spot->position[1]);
    const double dz = planeDistance(instance->perimeterEdges, spot->position[2]);
    double d = dx;
    if (d > dy) d = dy;
    if (d > dz) d = dz;
    return d;
}

double edgeDistance(const NodeInstance* instance, ObjectEdgeSet* set, const HostSpot* spot,
                    std::int32_t slot) noexcept {
    if (set->ready == 0) {
        return previewDistance(instance, spot);
    }
    const Vec3d position{spot->position[0], spot->position[1], spot->position[2]};
    return nearestEdgeDistance(set, position, slot);
}

double falloffMask(std::int32_t falloff, double d, double reach) noexcept {
    if (!(reach >= d)) {
        return 0.0;
    }
    // reach >= d with a distance d >= 0 and reach <= 0 leaves only reach = d = 0, where
    // d / reach is undefined: such a spot lies on the edge, so it takes the mask of d = 0
    // under any positive reach.
    if (reach == 0.0) {
        d = 0.0;
        reach = 1.0;
    }
    const double t = d / reach;
    switch (falloff) {
        case FALLOFF_ABSOLUTE:
            return 1.0;
        case FALLOFF_RADIAL:
            return std::cos(t * HALF_PI);
        case FALLOFF_LINEAR:
            return (reach - d) / reach;
        case FALLOFF_INV_RADIAL:
            return std::cos(HALF_PI + t * HALF_PI) + 1.0;
        default:
            return 0.0;
    }
}

double includeAlpha(const NodeInstance* instance, HostSpot* spot, double mask) noexcept {
    const std::int32_t blend = loadSetting(instance->includeAlphaBlend);
    double alphaValue = (blend == ALPHA_MULTIPLY || blend == ALPHA_MIN) ? 1.0 : 0.0;
    evaluateInput(instance->includeAlphaInput, spot, &alphaValue);
    switch (blend) {
        case ALPHA_ADDITIVE:
            return mask + alphaValue;
        case ALPHA_SUBTRACTIVE:
            return mask - alphaValue;
        case ALPHA_MULTIPLY:
            return mask * alphaValue;
        case ALPHA_MAX:
            return alphaValue > mask ? alphaValue : mask;
        case ALPHA_MIN:
            return mask > alphaValue ? alphaValue : mask;
        default:
            return mask;
    }
}

// The fresh mask; the edge distance comes from `known` when not null, else from the query
// at its place among the input calls.
double freshMask(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot, std::int32_t slot,
                 std::int32_t storeInCache, const double* known) noexcept {
    const bool hasCache = hasThreadSlot(slot);
    double reachDistance = instance->distance;
    double noise = instance->noise;
    double opacity = instance->opacity;
    std::int32_t invert = loadSetting(instance->invert);

    evaluateInput(instance->distanceInput, spot, &reachDistance);
    evaluateInput(instance->invertInput, spot, &invert);
    const double d = known != nullptr ? *known : edgeDistance(instance, set, spot, slot);
    evaluateInput(instance->noiseInput, spot, &noise);
    const double reach = reachDistance * noise;

    double mask = falloffMask(loadSetting(instance->falloff), d, reach);
    if (invert != 0) {
        mask = 1.0 - mask;
    }
    evaluateInput(instance->opacityInput, spot, &opacity);
    mask = mask * opacity;
    mask = includeAlpha(instance, spot, mask);
    if (mask > 1.0) mask = 1.0;
    if (mask < 0.0) mask = 0.0;

    if (storeInCache != 0 && hasCache) {
        SlotCell& cell = slotCell(set, slot);
        cell.cachedSpot = Vec3d{spot->position[0], spot->position[1], spot->position[2]};
        cell.cachedMask = mask;
    }
    return mask;
}

}  // namespace

double computeFreshEdgeMask(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
                            std::int32_t slot, std::int32_t storeInCache) noexcept {
    return freshMask(instance, set, spot, slot, storeInCache, nullptr);
}

double computeFreshEdgeMaskAt(NodeInstance* instance, ObjectEdgeSet* set, HostSpot* spot,
                              std::int32_t slot, std::int32_t storeInCache,
                              double distance) noexcept {
    return freshMask(instance, set, spot, slot, storeInCache, &distance);
}

}  // namespace tarnix
