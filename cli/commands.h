// The subcommands of tarnix. Each answers the text for standard output, or throws a
// CliError; before that, only progress lines (a frame written, kept or announced, a job
// submitted) reach standard output, each as it happens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/camera.h"
#include "cli/node_setup.h"
#include "cli/settings.h"
#include "cli/work_units.h"
#include "meshfile/mesh.h"

namespace tarnixcli {

std::string runEdges(const std::string& meshPath, const NodeOptions& options);
std::string runDistance(const std::string& meshPath, const NodeOptions& options,
                        const std::string& pointsPath);
std::string runInfo(const std::string& meshPath, const NodeOptions& options);
std::string runPanel(const NodeOptions& options);
/// The node's setting labels, input names and output names, for the commands' help.
std::string nodeVocabulary();

struct EvalOptions {
    NodeOptions node;
    std::string meshPath;  // empty with preview
    bool preview = false;
    std::string outputs = "Alpha";  // comma-separated output names
    std::string pointsPath;         // empty: standard input
    std::int32_t threads = 1;
};
std::string runEval(const EvalOptions& options);

enum class RenderView { Shaded, Color, Alpha, Bump };

struct RenderOptions {
    NodeOptions node;
    std::string meshPath;  // empty for the preview sphere
    std::string outputPath;
    std::int32_t width = 800;
    std::int32_t height = 600;
    std::int32_t samples = 4;  // per pixel, per axis of a jittered grid when square
    std::int32_t threads = 0;  // 0: every core
    RenderView view = RenderView::Shaded;
    CameraChoice camera;
    bool hasBackground = false;  // else the view's own background
    Background background;
    bool hasFrames = false;
    UnitList frames;              // with hasFrames
    bool skipExisting = false;    // outputs already there are kept, not rendered
    bool force = false;           // a sequence of more than 10,000 frames
    double bumpDepth = -1.0;      // negative: a fraction of the object's size
    double smoothDegrees = -1.0;  // -1: no smoothing of polygons without file normals
    bool progress = true;         // drawn only when stderr is a terminal
};
std::string runRender(const RenderOptions& options);

struct BakeOptions {
    NodeOptions node;
    std::string meshPath;
    std::string outputPath;         // <UDIM> takes each tile's number
    std::string outputs = "Alpha";  // comma-separated output names
    std::int32_t width = 2048;
    std::int32_t height = 2048;
    std::int32_t samples = 1;  // per side of a texel
    std::int32_t padding = 8;  // texels
    std::int32_t threads = 0;  // 0: every core
    std::int32_t depth = 16;   // bits per PNG sample
    std::string tiles;         // empty: every tile the UVs reach
    bool vertexColors = false;
    bool progress = true;
    bool skipExisting = false;  // outputs already there are kept, not baked
};
std::string runBake(const BakeOptions& options);

}  // namespace tarnixcli
