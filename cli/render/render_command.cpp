// SPDX-License-Identifier: Apache-2.0
// `tarnix render` and `tarnix preview`: the options checked, the object loaded and framed,
// and each frame rendered by the renderer (cli/render/renderer.h) and written.
#include "cli/render/render_command.h"

#include <unistd.h>  // isatty

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "cli/files/cli_error.h"
#include "cli/files/frame_outputs.h"
#include "cli/files/image_file.h"
#include "cli/files/mesh_input.h"
#include "cli/files/mesh_objects_input.h"
#include "cli/files/output_inputs.h"
#include "cli/files/printable.h"
#include "cli/files/whole_image.h"
#include "cli/render/edge_overlay.h"
#include "cli/render/progress.h"  // FarmProgress
#include "cli/setup/linked_edges.h"
#include "cli/setup/object_size.h"
#include "cli/setup/option_checks.h"
#include "cli/setup/reach_warning.h"
#include "cli/setup/setting_values.h"  // degreesToRadians

namespace tarnixcli {

namespace {

// A longer sequence is more likely a mistyped list than a wish: it needs --force.
constexpr std::size_t MAX_FRAMES_UNFORCED = 10000;
// Background colours (linear): the shaded view's, and every other view's.
constexpr Vec3 SHADED_BACKGROUND{0.045, 0.05, 0.058};
constexpr Vec3 PLAIN_BACKGROUND{0.0, 0.0, 0.0};

/// The frame in the file's format: its 8-bit pixels for PNG, its linear ones for EXR, tagged
/// as the view's colour or data.
void writeFrame(const std::string& path, const FrameResult& result, RenderView view,
                std::int32_t width, std::int32_t height, std::int32_t threads) {
    Image image{width, height, 4, std::span<const std::uint8_t>(result.rgba), {}, {}};
    image.kind = viewShowsColor(view) ? ImageKind::Color : ImageKind::Data;
    if (!result.linear.empty()) image.samples = std::span<const float>(result.linear);
    writeImage(path, image, {.threads = threads});
}

/// What writeFrame writes: a finished frame is a whole image of this shape.
ImageShape frameShape(const RenderOptions& o, bool linear) {
    Image image{o.width, o.height, 4, std::span<const std::uint8_t>(), {}, {}};
    if (linear) image.samples = std::span<const float>();
    return shapeOf({&image, 1});
}

/// The options as the command line checks them (cli/setup/option_checks.h), for a caller
/// that fills them itself; -1 is the defaults' own bump depth and smoothing.
void checkOptions(const RenderOptions& o) {
    checkImageSize(o.width, o.height);
    checkOptionValue(RENDER_SAMPLES, o.samples);
    checkOptionValue(WORKER_THREADS, o.threads);
    if (o.bumpDepth != -1.0) checkOptionValue(BUMP_DEPTH, o.bumpDepth);
    if (o.smoothDegrees != -1.0) checkOptionValue(SMOOTH_ANGLE, o.smoothDegrees);
    if (o.turntable != 0) checkOptionValue(TURNTABLE_FRAMES, o.turntable);
    if (o.outputPath.empty()) throw CliError("no output file: give -o OUT.png");
    if (o.drawsEdges && o.meshPath.empty()) {
        throw CliError("--view edges draws a mesh's selected edges: the preview has none");
    }
}

/// Whether the render writes a file per frame.
bool isSequence(const RenderOptions& o) { return o.hasFrames || o.turntable > 0; }

/// The frames to render: the --frames, the turntable's 1 to N (or the --frames among them),
/// or frame 0 of the one image.
UnitList framesOf(const RenderOptions& o) {
    if (o.turntable == 0) return o.hasFrames ? o.frames : UnitList{0};
    if (!o.hasFrames) {
        UnitList all;
        for (std::int32_t k = 1; k <= o.turntable; ++k) all.push_back(k);
        return all;
    }
    for (const std::int32_t frame : o.frames) {
        if (frame < 1 || frame > o.turntable) {
            throw CliError("--frames takes frame " + std::to_string(frame) +
                           ", not one of the turntable's frames 1 to " +
                           std::to_string(o.turntable));
        }
    }
    return o.frames;
}

/// The camera of frame k (1 to N) of a turntable of N: the azimuth turned by (k - 1) / N
/// of a full turn. Frame 1's is the camera as given, bit for bit.
CameraChoice turntableCamera(const RenderOptions& o, std::int32_t frame) {
    CameraChoice choice = o.camera;
    const double turn = 360.0 * (frame - 1) / o.turntable;
    if (turn != 0.0) choice.azimuth += turn;
    return choice;
}

Background backgroundOf(const RenderOptions& options) {
    if (options.hasBackground) return options.background;
    return {options.view == RenderView::Shaded ? SHADED_BACKGROUND : PLAIN_BACKGROUND, 0.0};
}

/// The box of the points the polygons use; a CliError when rays cannot be cast across it.
void objectBounds(const meshfile::Mesh& mesh, const std::string& path, Vec3* low, Vec3* high) {
    if (!referencedBounds(mesh, low, high)) throw CliError(path + ": no polygon names a point");
    for (int axis = 0; axis < 3; ++axis) {
        if (!(std::abs((*low)[axis]) < MAX_RAY_COORDINATE &&
              std::abs((*high)[axis]) < MAX_RAY_COORDINATE &&
              (*high)[axis] - (*low)[axis] < MAX_RAY_COORDINATE)) {
            throw CliError(path +
                           ": the polygons' points reach beyond 1e18, too far to cast "
                           "rays across (scale the mesh down)");
        }
    }
}

/// The camera too must stand where rays can start.
void checkCastable(const Camera& camera, const std::string& path) {
    for (const double c : camera.position) {
        if (!(std::abs(c) < MAX_RAY_COORDINATE)) {
            throw CliError(path +
                           ": the object is too large to frame: the camera would stand "
                           "beyond 1e18, too far to cast rays from (scale the mesh down)");
        }
    }
}

/// Warns when the Distance of any frame covers the whole object or is less than a pixel at
/// the distance of the object's centre from the camera.
void warnOfReach(NodeDriver& driver, const RenderOptions& options, const UnitList& frames,
                 const ObjectSize& object, const Camera& camera, const Vec3& center) {
    std::vector<double> times;
    for (const std::int32_t frame : frames) times.push_back(frame / options.node.framesPerSecond);
    printReachWarnings(options.meshPath, distanceSettings(driver, times),
                       {object.diagonal, camera.pixelSizeAt(center), "a pixel"});
}

/// A line on stdout at once, whether it is a terminal or a scheduler's log.
void printNow(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

/// The file of each frame, or the one output path of a single image.
std::vector<std::string> outputPaths(const RenderOptions& options, const UnitList& frames) {
    std::vector<std::string> paths;
    for (const std::int32_t frame : frames) {
        paths.push_back(isSequence(options) ? framePath(options.outputPath, frame)
                                            : options.outputPath);
    }
    return paths;
}

}  // namespace

std::string runRender(const RenderOptions& options) {
    checkOptions(options);
    const NodeSetup setup(options.node);
    const bool keepsLinear = imageFormatOf(options.outputPath) == ImageFormat::Exr;
    const bool preview = options.meshPath.empty();
    meshfile::Mesh mesh;
    std::vector<meshfile::MeshObject> objects;
    std::vector<std::uint32_t> polygonObject;
    if (!preview) objects = loadObjects(options.meshPath, options.node.meshFile, true, true);
    // The instance of each polygon, by its object's and its material's sections.
    const NodePlan plan = setup.plan(objects);
    // The edges view selects each object's edges with one node.
    std::vector<std::string> edgesMaterials;
    if (options.drawsEdges) {
        for (const meshfile::MeshObject& o : objects) {
            edgesMaterials.push_back(setup.materialFor(o, "render --view edges"));
        }
    }
    // One object is the scene's mesh; several are cast as one mesh, each hit a spot of its
    // polygon's object.
    if (objects.size() == 1) mesh = std::move(objects.front().mesh);
    if (objects.size() > 1) mesh = joinedMesh(objects, &polygonObject);
    // Neither the render nor the host reads texture coordinates: the meshes go without them
    // (on a big mesh they are a third of it).
    mesh.uvs = decltype(mesh.uvs){};
    for (meshfile::MeshObject& o : objects) o.mesh.uvs = decltype(o.mesh.uvs){};
    const std::string objectName = objects.size() == 1 ? objects.front().name : "";
    const ObjectSize object = objectSizeOf(mesh);
    const UnitList frames = framesOf(options);
    if (frames.size() > MAX_FRAMES_UNFORCED && !options.force) {
        throw CliError("--frames gives " + std::to_string(frames.size()) + " frames, more than " +
                       std::to_string(MAX_FRAMES_UNFORCED) + ": add --force to write them all");
    }
    const std::vector<std::string> paths = outputPaths(options, frames);
    refuseOutputsThatAreInputs({{"the mesh", options.meshPath},
                                {"the --scene file", options.node.scene},
                                {"the --module file", options.node.modulePath}},
                               paths);
    checkOutputFolders(paths);

    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    standin::Host& host = driver->host();
    // Each frame's new time comes with the frame.
    setup.apply(*driver, object, plan);
    FrameSetup f{};
    f.polygonInstances = plan.polygons();
    std::vector<HostItemId> polygonObjects, items;
    if (objects.size() > 1) {
        for (meshfile::MeshObject& o : objects) items.push_back(host.addObject(std::move(o.mesh)));
        for (const std::uint32_t o : polygonObject) polygonObjects.push_back(items[o]);
        f.object = items.front();
        f.polygonObjects = &polygonObjects;
    } else {
        f.object = preview ? host.addObjectWithoutMesh() : host.addObject(std::move(mesh));
    }
    const meshfile::Mesh& objectMesh = objects.size() > 1 ? mesh : host.objectMesh(f.object);
    std::optional<SceneBuild> scene;  // none for a check
    if (!options.checkOnly) {
        scene.emplace(preview ? nullptr : &objectMesh, options.smoothDegrees >= 0.0
                                                           ? degreesToRadians(options.smoothDegrees)
                                                           : -1.0);
    }
    const SphereScene sphere;
    Vec3 low = sphere.low(), high = sphere.high();
    if (!preview) objectBounds(objectMesh, options.meshPath, &low, &high);
    const double size = std::sqrt(dot(high - low, high - low));

    // The selection as `tarnix edges` makes it, through the module linked into tarnix: each
    // object's own.
    std::vector<std::unique_ptr<SelectedEdges>> selections;
    if (options.drawsEdges && objects.size() > 1) {
        std::vector<const meshfile::Mesh*> scene;
        for (const HostItemId item : items) scene.push_back(&host.objectMesh(item));
        for (std::size_t i = 0; i < objects.size(); ++i) {
            selections.push_back(std::make_unique<SelectedEdges>(
                options.node, host.objectMesh(items[i]), options.meshPath, objects[i].name,
                edgesMaterials[i], scene, i));
        }
    } else if (options.drawsEdges) {
        selections.push_back(
            std::make_unique<SelectedEdges>(options.node, objectMesh, options.meshPath, objectName,
                                            edgesMaterials.empty() ? "" : edgesMaterials.front()));
    }

    f.driver = driver.get();
    const std::int32_t threads =
        options.threads > 0
            ? options.threads
            : std::max(1, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
    const auto frameCamera = [&](const CameraChoice& choice) {
        return preview ? frameBox(low, high, sphere.framingRadius(), choice, options.width,
                                  options.height)
                       : frameMesh(objectMesh, choice, options.width, options.height, threads);
    };
    f.camera = frameCamera(options.camera);
    checkCastable(f.camera, options.meshPath);
    if (!preview) warnOfReach(*driver, options, frames, object, f.camera, 0.5 * (low + high));
    f.lighting = cameraLighting(f.camera);
    f.outputs = findOutputs(*driver);
    f.view = options.view;
    f.background = backgroundOf(options);
    f.samples = options.samples;
    f.bumpDepth = options.bumpDepth >= 0.0 ? options.bumpDepth : BUMP_DEPTH_OF_SIZE * size;
    f.offObject = high + Vec3{size + 1.0, size + 1.0, size + 1.0};
    f.keepsLinear = keepsLinear;
    if (options.checkOnly) return "";

    const bool progress = options.progress && ::isatty(STDERR_FILENO) == 1;
    const ImageShape shape = frameShape(options, keepsLinear);
    FarmProgress farm(frames.size());
    const bool sequence = isSequence(options);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::int32_t frame = frames[k];
        const std::string& path = paths[k];
        if (options.skipExisting && holdsWholeImage(path, shape)) {
            if (sequence) announceOutput("frame", k + 1, frames.size(), "exists", path);
            printNow(outputLine("kept " + path + ": it exists"));
            farm.unitDone();
            continue;
        }
        if (options.turntable > 0) {
            f.camera = frameCamera(turntableCamera(options, frame));
            checkCastable(f.camera, options.meshPath);
            f.lighting = cameraLighting(f.camera);
        }
        driver->newTime(frame, frame / options.node.framesPerSecond);
        const auto start = std::chrono::steady_clock::now();
        const std::string label = sequence ? "frame " + std::to_string(k + 1) + " of " +
                                                 std::to_string(frames.size()) + " " + path
                                           : path;
        // On this thread first: the node builds the object's edge set on its first
        // evaluation, while the ray scene is still being built.
        startFrame(f);
        const auto warm = std::chrono::steady_clock::now();
        f.scene = &scene->get();
        const auto cast = std::chrono::steady_clock::now();
        FrameResult result = renderFrame(f, threads, progress ? &label : nullptr);
        if (!selections.empty()) {
            std::vector<KindedEdge> edges;
            for (const std::unique_ptr<SelectedEdges>& selection : selections) {
                const std::vector<KindedEdge> own =
                    selection->at(frame, frame / options.node.framesPerSecond);
                edges.insert(edges.end(), own.begin(), own.end());
            }
            drawSelectedEdges(edges, f.camera, *f.scene, threads, &result);
        }
        // The frame's time leaves out the wait for the ray scene.
        const std::chrono::duration<double> took =
            (warm - start) + (std::chrono::steady_clock::now() - cast);
        writeCheckedOutput(
            [&] { writeFrame(path, result, f.view, options.width, options.height, threads); });
        if (sequence) announceOutput("frame", k + 1, frames.size(), "written", path);
        if (result.spots == 0) {
            std::fprintf(stderr, "tarnix: %s: no ray hit the object (check --camera)\n",
                         printable(path).c_str());
        }
        char numbers[256];
        std::snprintf(numbers, sizeof numbers,
                      ": %dx%d, %d samples, %d threads, %.3f s, %llu spots, %.0f spots/s",
                      options.width, options.height, options.samples, result.threads, took.count(),
                      static_cast<unsigned long long>(result.spots),
                      took.count() > 0.0 ? result.spots / took.count() : 0.0);
        printNow(outputLine("wrote " + path + numbers));
        farm.unitDone();
    }
    return "";
}

}  // namespace tarnixcli
