// `tarnix render` and `tarnix preview`: ray casting through the loaded module, as a host's
// renderer calls the node: every worker thread has its own host thread index and asks the
// node for its outputs at the spots its rays hit.
#include <unistd.h>  // isatty

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "cli/cli_error.h"
#include "cli/commands.h"
#include "cli/frame_outputs.h"
#include "cli/image_file.h"
#include "cli/mesh_input.h"
#include "cli/module_path.h"
#include "cli/node_driver.h"
#include "cli/progress.h"
#include "cli/ray_scene.h"
#include "cli/settings.h"  // degreesToRadians
#include "cli/surface_shading.h"
#include "cli/work_units.h"

namespace tarnixcli {

namespace {

constexpr std::int32_t MAX_SIZE = 16384;
constexpr std::int32_t MAX_SAMPLES = 1024;
constexpr std::int32_t MAX_THREADS = 4096;
// A longer sequence is more likely a mistyped list than a wish: it needs --force.
constexpr std::size_t MAX_FRAMES_UNFORCED = 10000;
// The default bump depth, as a fraction of the object's bounding box diagonal.
constexpr double BUMP_DEPTH_OF_SIZE = 0.01;
// Background colours (linear): the shaded view's, and every other view's.
constexpr Vec3 SHADED_BACKGROUND{0.045, 0.05, 0.058};
constexpr Vec3 PLAIN_BACKGROUND{0.0, 0.0, 0.0};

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
};

/// The offset of sample i inside its pixel: the R2 sequence, which spreads any number of
/// samples evenly; sample 0 is the pixel's centre.
void sampleOffset(std::int32_t i, double* sx, double* sy) {
    constexpr double PLASTIC = 1.32471795724474602596;
    const double a = 0.5 + i / PLASTIC, b = 0.5 + i / (PLASTIC * PLASTIC);
    *sx = a - std::floor(a);
    *sy = b - std::floor(b);
}

double evaluateScalar(const FrameSetup& f, HostSpot* spot, HostOutput output) {
    standin::OutputValue value(output);
    f.driver->evaluate(spot, output, &value);
    return value.values[0];
}

Vec3 evaluateTriple(const FrameSetup& f, HostSpot* spot, HostOutput output) {
    standin::OutputValue value(output);
    f.driver->evaluate(spot, output, &value);
    return {value.values[0], value.values[1], value.values[2]};
}

/// The linear colour of one hit, by the view.
Vec3 shadeHit(const FrameSetup& f, const Ray& ray, const Hit& hit) {
    HostSpot spot{f.object, {hit.position[0], hit.position[1], hit.position[2]}};
    const NodeOutputs& o = f.outputs;
    switch (f.view) {
        case RenderView::Alpha: {
            const double alpha = evaluateScalar(f, &spot, o.alpha);
            return {alpha, alpha, alpha};
        }
        case RenderView::Color:
            return evaluateTriple(f, &spot, o.color);
        case RenderView::Bump: {
            const Vec3 n = perturbNormal(hit.normal, evaluateTriple(f, &spot, o.bump), f.bumpDepth);
            const Vec3 back = -1.0 * f.camera.forward;
            return {0.5 + 0.5 * dot(n, f.camera.right), 0.5 + 0.5 * dot(n, f.camera.up),
                    0.5 + 0.5 * dot(n, back)};
        }
        case RenderView::Shaded:
            break;
    }
    SurfaceSample s;
    s.color = evaluateTriple(f, &spot, o.color);
    s.diffuse = evaluateScalar(f, &spot, o.diffuse);
    s.specular = evaluateScalar(f, &spot, o.specular);
    s.glossiness = evaluateScalar(f, &spot, o.glossiness);
    s.luminosity = evaluateScalar(f, &spot, o.luminosity);
    s.bump = evaluateTriple(f, &spot, o.bump);
    const Vec3 n = perturbNormal(hit.normal, s.bump, f.bumpDepth);
    return shadeSurface(s, n, -1.0 * ray.direction, f.lighting);
}

/// A pixel's samples: the sum of the colours of those that hit the object, and their count.
struct PixelSamples {
    Vec3 hitSum{0.0, 0.0, 0.0};
    std::int32_t hits = 0;
};

/// Straight colour and coverage: the object over the background, in straight (not
/// premultiplied) alpha. With a transparent background the colour is the mean over the
/// samples that hit the object and alpha their share; with an opaque one alpha is 1 and
/// the colour the mix of the object and the background; in between, the "over" of the two
/// divided by its alpha. A pixel nothing covers keeps the background's colour. Every frame
/// buffer is straight colour: PNG stores it as it is; a writer for a format whose colour is
/// premultiplied by definition (EXR) multiplies by alpha as it writes.
std::array<double, 4> resolvePixel(const FrameSetup& f, const PixelSamples& p) {
    const double misses = f.samples - p.hits;
    const double weight = p.hits + misses * f.background.alpha;
    const Vec3 premultiplied = p.hitSum + (misses * f.background.alpha) * f.background.color;
    const Vec3 color = weight > 0.0 ? (1.0 / weight) * premultiplied : f.background.color;
    return {color[0], color[1], color[2], weight / f.samples};
}

/// One row of RGBA pixels, and of linear ones (colour premultiplied by alpha) when the frame
/// keeps them; answers the spots shaded.
std::uint64_t renderRow(const FrameSetup& f, std::int32_t y, std::uint8_t* row, float* linear) {
    const bool srgb = f.view == RenderView::Shaded || f.view == RenderView::Color;
    std::uint64_t spots = 0;
    for (std::int32_t x = 0; x < f.camera.width; ++x) {
        PixelSamples samples;
        for (std::int32_t i = 0; i < f.samples; ++i) {
            double sx = 0.0, sy = 0.0;
            sampleOffset(i, &sx, &sy);
            const Ray ray = f.camera.primaryRay(x, y, sx, sy);
            Hit hit;
            if (f.scene->intersect(ray, &hit)) {
                samples.hitSum = samples.hitSum + shadeHit(f, ray, hit);
                ++samples.hits;
            }
        }
        spots += static_cast<std::uint64_t>(samples.hits);
        const std::array<double, 4> rgba = resolvePixel(f, samples);
        std::uint8_t* pixel = row + 4 * std::size_t(x);
        for (int c = 0; c < 3; ++c) pixel[c] = srgb ? encodeSrgb(rgba[c]) : encodeLinear(rgba[c]);
        pixel[3] = encodeLinear(rgba[3]);
        if (f.keepsLinear) {
            float* value = linear + 4 * std::size_t(x);
            for (int c = 0; c < 3; ++c) value[c] = static_cast<float>(rgba[c] * rgba[3]);
            value[3] = static_cast<float>(rgba[3]);
        }
    }
    return spots;
}

/// The node's mask cache is keyed by position alone and outlives a new time, so a worker
/// whose first spot of a frame repeated its last spot of the frame before would get the
/// mask of the old settings. Each worker starts a frame with a spot off the object.
void startFrame(const FrameSetup& f) {
    HostSpot spot{f.object, {f.offObject[0], f.offObject[1], f.offObject[2]}};
    evaluateScalar(f, &spot, f.outputs.alpha);
}

struct FrameResult {
    std::vector<std::uint8_t> rgba;
    std::vector<float> linear;
    std::uint64_t spots = 0;
};

/// Renders a frame on `threads` workers; with a progress label, shows the progress meanwhile.
FrameResult renderFrame(const FrameSetup& f, std::int32_t threads, const std::string* progress) {
    const std::int32_t width = f.camera.width, height = f.camera.height;
    FrameResult result;
    result.rgba.assign(std::size_t(width) * height * 4, 0);
    if (f.keepsLinear) result.linear.assign(result.rgba.size(), 0.0f);
    std::atomic<std::int32_t> nextRow{0};
    std::atomic<std::int64_t> rowsDone{0};
    std::atomic<std::uint64_t> spots{0};
    std::vector<std::thread> workers;
    for (std::int32_t index = 0; index < threads; ++index) {
        workers.emplace_back([&, index] {
            standin::setThreadIndex(index);
            startFrame(f);
            std::uint64_t mine = 0;
            for (std::int32_t y; (y = nextRow.fetch_add(1)) < height;) {
                const std::size_t at = std::size_t(y) * width * 4;
                mine +=
                    renderRow(f, y, &result.rgba[at], f.keepsLinear ? &result.linear[at] : nullptr);
                rowsDone.fetch_add(1);
            }
            spots.fetch_add(mine);
        });
    }
    if (progress != nullptr) watchProgress(rowsDone, height, *progress);
    for (std::thread& worker : workers) worker.join();
    result.spots = spots.load();
    return result;
}

/// The frame in the file's format: its 8-bit pixels for PNG, its linear ones for EXR.
void writeFrame(const std::string& path, const FrameResult& result, std::int32_t width,
                std::int32_t height, std::int32_t threads) {
    Image image{width, height, 4, std::span<const std::uint8_t>(result.rgba), {}, {}};
    if (!result.linear.empty()) image.samples = std::span<const float>(result.linear);
    writeImage(path, image, {.threads = threads});
}

void checkOptions(const RenderOptions& o) {
    if (o.width < 1 || o.height < 1 || o.width > MAX_SIZE || o.height > MAX_SIZE) {
        throw CliError("bad --size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                       ": each side 1 to " + std::to_string(MAX_SIZE));
    }
    if (o.samples < 1 || o.samples > MAX_SAMPLES) {
        throw CliError("bad --samples " + std::to_string(o.samples) + ": expected 1 to " +
                       std::to_string(MAX_SAMPLES));
    }
    if (o.threads < 0 || o.threads > MAX_THREADS) {
        throw CliError("bad --threads " + std::to_string(o.threads) +
                       ": expected 0 (every core) to " + std::to_string(MAX_THREADS));
    }
    if (!(o.smoothDegrees <= 180.0) || (o.smoothDegrees < 0.0 && o.smoothDegrees != -1.0)) {
        throw CliError("bad --smooth: expected an angle 0 to 180 degrees");
    }
    if (o.outputPath.empty()) throw CliError("no output file: give -o OUT.png");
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

NodeOutputs findOutputs(const NodeDriver& driver) {
    return {driver.output("Color"),      driver.output("Diffuse"),    driver.output("Specular"),
            driver.output("Glossiness"), driver.output("Luminosity"), driver.output("Bump"),
            driver.output("Alpha")};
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
        paths.push_back(options.hasFrames ? framePath(options.outputPath, frame)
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
    if (!preview) mesh = loadMesh(options.meshPath, options.node.weld, true);
    const UnitList frames = options.hasFrames ? options.frames : UnitList{0};
    if (frames.size() > MAX_FRAMES_UNFORCED && !options.force) {
        throw CliError("--frames gives " + std::to_string(frames.size()) + " frames, more than " +
                       std::to_string(MAX_FRAMES_UNFORCED) + ": add --force to write them all");
    }
    const std::vector<std::string> paths = outputPaths(options, frames);
    checkOutputFolders(paths);

    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    standin::Host& host = driver->host();
    // Each frame's new time comes with the frame.
    setup.apply(*driver);
    FrameSetup f{};
    f.object = preview ? host.addObjectWithoutMesh() : host.addObject(std::move(mesh));
    const meshfile::Mesh& objectMesh = host.objectMesh(f.object);
    SceneBuild scene(preview ? nullptr : &objectMesh,
                     options.smoothDegrees >= 0.0 ? degreesToRadians(options.smoothDegrees) : -1.0);
    const SphereScene sphere;
    Vec3 low = sphere.low(), high = sphere.high();
    if (!preview) objectBounds(objectMesh, options.meshPath, &low, &high);
    const double size = std::sqrt(dot(high - low, high - low));

    f.driver = driver.get();
    f.camera = preview ? frameBox(low, high, sphere.framingRadius(), options.camera, options.width,
                                  options.height)
                       : frameMesh(objectMesh, options.camera, options.width, options.height);
    checkCastable(f.camera, options.meshPath);
    f.lighting = cameraLighting(f.camera);
    f.outputs = findOutputs(*driver);
    f.view = options.view;
    f.background = backgroundOf(options);
    f.samples = options.samples;
    f.bumpDepth = options.bumpDepth >= 0.0 ? options.bumpDepth : BUMP_DEPTH_OF_SIZE * size;
    f.offObject = high + Vec3{size + 1.0, size + 1.0, size + 1.0};
    f.keepsLinear = keepsLinear;

    const std::int32_t threads =
        options.threads > 0
            ? options.threads
            : std::max(1, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
    const bool progress = options.progress && ::isatty(STDERR_FILENO) == 1;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::int32_t frame = frames[k];
        const std::string& path = paths[k];
        if (options.skipExisting && outputExists(path)) {
            if (options.hasFrames) announceOutput("frame", k + 1, frames.size(), "exists", path);
            printNow("kept " + path + ": it exists\n");
            continue;
        }
        driver->newTime(frame, frame / options.node.framesPerSecond);
        const auto start = std::chrono::steady_clock::now();
        const std::string label = options.hasFrames ? "frame " + std::to_string(k + 1) + " of " +
                                                          std::to_string(frames.size()) + " " + path
                                                    : path;
        // On this thread first: the node builds the object's edge set on its first
        // evaluation, while the ray scene is still being built.
        startFrame(f);
        const auto warm = std::chrono::steady_clock::now();
        f.scene = &scene.get();
        const auto cast = std::chrono::steady_clock::now();
        const FrameResult result = renderFrame(f, threads, progress ? &label : nullptr);
        // The frame's time leaves out the wait for the ray scene.
        const std::chrono::duration<double> took =
            (warm - start) + (std::chrono::steady_clock::now() - cast);
        writeCheckedOutput(
            [&] { writeFrame(path, result, options.width, options.height, threads); });
        if (options.hasFrames) announceOutput("frame", k + 1, frames.size(), "written", path);
        if (result.spots == 0) {
            std::fprintf(stderr, "tarnix: %s: no ray hit the object (check --camera)\n",
                         path.c_str());
        }
        char line[256];
        std::snprintf(line, sizeof line,
                      "wrote %s: %dx%d, %d samples, %d threads, %.3f s, %llu spots, %.0f spots/s\n",
                      path.c_str(), options.width, options.height, options.samples, threads,
                      took.count(), static_cast<unsigned long long>(result.spots),
                      took.count() > 0.0 ? result.spots / took.count() : 0.0);
        printNow(line);
    }
    return "";
}

}  // namespace tarnixcli
