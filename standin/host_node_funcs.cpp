// SPDX-License-Identifier: Apache-2.0
// The stand-in host's "NodeFuncs 2" and "NodeUtilityFuncs 2": its nodes and the colour
// blend.
#include <algorithm>  // std::min, std::max
#include <cmath>      // std::fabs

#include "standin/host_state.h"

namespace standin {

namespace {

// "NodeFuncs 2"

const char* nodeNameOf(HostNode node) { return node != nullptr ? node->name.c_str() : nullptr; }

HostChannelGroup channelGroupOf(HostNode node) { return node != nullptr ? &node->group : nullptr; }

void updatePreview(HostNode node) {
    if (node != nullptr) node->previewUpdates.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

const HostNodeFuncs NODE_FUNCS = {nodeNameOf, channelGroupOf, updatePreview};

namespace {

// "NodeUtilityFuncs 2"

void blendFunc(double result[3], const double first[3], const double second[3], double opacity,
               std::int32_t mode) {
    blendColors(result, first, second, opacity, mode);
}

}  // namespace

const HostNodeUtilityFuncs NODE_UTILITY_FUNCS = {blendFunc};

// Nodes

HostNode Host::createNode(const std::string& name) {
    auto node = std::make_unique<HostNodeTy>();
    node->name = name;
    node->group.node = node.get();
    HostNode handle = node.get();
    std::lock_guard lock(impl_->mutex);
    impl_->nodes.push_back(std::move(node));
    return handle;
}

void Host::bindInstance(HostNode node, void* instance) { node->instance = instance; }

void* Host::boundInstance(HostNode node) const { return node->instance; }

std::string Host::nodeName(HostNode node) const { return node->name; }

HostChannelGroup Host::channelGroup(HostNode node) const { return &node->group; }

std::int32_t Host::previewUpdates(HostNode node) const {
    return node->previewUpdates.load(std::memory_order_relaxed);
}

// Colour blend
//
// Per channel, with a the first (top) colour and b the second (bottom):
//   Normal a; Additive a + b; Subtractive b - a; Multiply a * b;
//   Screen 1 - (1 - a) * (1 - b); Darken min(a, b); Lighten max(a, b);
//   Difference |a - b|; Negative 1 - |1 - a - b|;
//   Color Dodge b / (1 - a), and 1 where 1 - a <= 0 (a full dodge saturates);
//   Color Burn 1 - (1 - b) / a, and 0 where a <= 0 (a full burn is black);
//   Red, Green, Blue: that channel from a, the others from b.
// Nothing is clamped beyond the two guards.

namespace {

double blendChannel(double a, double b, std::int32_t mode, int channel) {
    switch (mode) {
        case HOST_BLEND_ADDITIVE:
            return a + b;
        case HOST_BLEND_SUBTRACTIVE:
            return b - a;
        case HOST_BLEND_MULTIPLY:
            return a * b;
        case HOST_BLEND_SCREEN:
            return 1.0 - (1.0 - a) * (1.0 - b);
        case HOST_BLEND_DARKEN:
            return std::min(a, b);
        case HOST_BLEND_LIGHTEN:
            return std::max(a, b);
        case HOST_BLEND_DIFFERENCE:
            return std::fabs(a - b);
        case HOST_BLEND_NEGATIVE:
            return 1.0 - std::fabs(1.0 - a - b);
        case HOST_BLEND_COLOR_DODGE:
            return 1.0 - a <= 0.0 ? 1.0 : b / (1.0 - a);
        case HOST_BLEND_COLOR_BURN:
            return a <= 0.0 ? 0.0 : 1.0 - (1.0 - b) / a;
        case HOST_BLEND_RED:
        case HOST_BLEND_GREEN:
        case HOST_BLEND_BLUE:
            return channel == mode - HOST_BLEND_RED ? a : b;
        default:
            return a;
    }
}

}  // namespace

void blendColors(double result[3], const double first[3], const double second[3], double opacity,
                 std::int32_t mode) noexcept {
    double mixed[3];
    for (int c = 0; c < 3; ++c) {
        const double blended = blendChannel(first[c], second[c], mode, c);
        mixed[c] = second[c] + (blended - second[c]) * opacity;
    }
    // result may alias first or second: write it only after every channel is read.
    for (int c = 0; c < 3; ++c) result[c] = mixed[c];
}

}  // namespace standin
