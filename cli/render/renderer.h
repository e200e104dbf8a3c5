// SPDX-License-Identifier: Apache-2.0
// The renderer: one frame of an object ray cast through the loaded module, as a host's
// renderer calls the node: every worker thread has its own host thread index and asks the
// node for its outputs at the spots its rays hit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/render/camera.h"
#include "cli/render/ray_scene.h"
#include "cli/render/surface_shading.h"
#include "cli/setup/node_driver.h"

namespace tarnixcli {

/// What a frame shows: the shaded object, or one of the node's outputs as it is.
enum class RenderView { Shaded, Color, Alpha, Bump };

/// Whether a view shows a colour, sRGB-encoded in 8-bit pixels; the others show data, linear.
bool viewShowsColor(RenderView view);

/// The node's outputs a frame asks for.
struct NodeOutputs {
    HostOutput color, diffuse, specular, glossiness, luminosity, bump, alpha;
};

/// Everything a worker reads while it renders one frame.
struct FrameSetup {
    const NodeDriver* driver;
    const RayScene* scene;
    Camera camera;
    Lighting lighting;
    NodeOutputs outputs;
    HostItemId object;
    RenderView view;
    Background background;
    std::int32_t samples;
    double bumpDepth;
    /// A position no ray can hit (outside the object's box).
    Vec3 offObject;
    /// Whether the frame also keeps linear float RGBA, colour premultiplied by coverage.
    bool keepsLinear;
    /// The host object of each polygon of the scene's mesh when the scene holds several
    /// objects (a hit is a spot of its polygon's object); null: every hit is `object`'s.
    const std::vector<HostItemId>* polygonObjects = nullptr;
    /// The driver's instance that shades each polygon of the scene's mesh when its objects
    /// or materials take instances of their own; null: the first shades every hit.
    const std::vector<std::uint32_t>* polygonInstances = nullptr;
};

/// The outputs of the node the renderer asks for, by their names.
NodeOutputs findOutputs(const NodeDriver& driver);

/// The node's mask cache is keyed by position alone and outlives a new time, so a worker
/// whose first spot of a frame repeated its last spot of the frame before would get the
/// mask of the old settings. Each worker starts a frame with a spot off the object, in
/// every instance of the driver.
void startFrame(const FrameSetup& f);

/// A rendered frame: 8-bit RGBA pixels, the linear ones when the frame keeps them, and the
/// spots shaded.
struct FrameResult {
    std::vector<std::uint8_t> rgba;
    std::vector<float> linear;
    std::uint64_t spots = 0;
    std::int32_t threads = 0;  // the workers that rendered it: those of the asked that started
};

/// Renders a frame on `threads` workers (fewer when the system will not start them all, the
/// same pixels); with a progress label, shows the progress meanwhile.
FrameResult renderFrame(const FrameSetup& f, std::int32_t threads, const std::string* progress);

}  // namespace tarnixcli
