// SPDX-License-Identifier: Apache-2.0
// `tarnix render` and `tarnix preview`: what the command takes, and the command, which frames
// the object, renders each frame with the renderer and writes it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/files/work_units.h"
#include "cli/render/camera.h"
#include "cli/render/renderer.h"
#include "cli/setup/node_setup.h"

namespace tarnixcli {

struct RenderOptions {
    NodeOptions node;
    std::string meshPath;  // empty for the preview sphere
    std::string outputPath;
    std::int32_t width = 800;
    std::int32_t height = 600;
    std::int32_t samples = 4;  // rays per pixel, at the R2 sequence's first N points in it
    std::int32_t threads = 0;  // 0: every core
    RenderView view = RenderView::Shaded;
    bool drawsEdges = false;  // `--view edges`: the shaded view with the selected edges over it
    CameraChoice camera;
    bool hasBackground = false;  // else the view's own background
    Background background;
    bool hasFrames = false;
    UnitList frames;              // with hasFrames
    std::int32_t turntable = 0;   // N > 0: frames 1 to N around the object (or --frames of them)
    bool skipExisting = false;    // outputs already there are kept, not rendered
    bool force = false;           // a sequence of more than 10,000 frames
    double bumpDepth = -1.0;      // -1: a fraction of the object's size
    double smoothDegrees = -1.0;  // -1: no smoothing of polygons without file normals
    bool progress = true;         // drawn only when stderr is a terminal
    bool checkOnly = false;       // check everything a render checks before its first frame
};

/// Renders the frames (or the one image) and writes each, its line on standard output as it
/// is written or kept; answers the empty text. With checkOnly, stops where the first frame
/// would start: the options, the mesh, the settings, keys and inputs through the module, the
/// output folders and the framing checked, nothing written.
std::string runRender(const RenderOptions& options);

}  // namespace tarnixcli
