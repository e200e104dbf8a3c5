// `tarnix bake`: the node's outputs into UV textures, one file per UDIM tile, or into a
// mesh's vertex colours, through the loaded module; glTF assets in cli/bake/gltf_export.h.
#include "cli/bake/bake_command.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>

#include "cli/bake/bake.h"
#include "cli/bake/bake_steps.h"
#include "cli/bake/bake_surface.h"
#include "cli/bake/gltf_export.h"
#include "cli/bake/vertex_colors.h"
#include "cli/files/cli_error.h"
#include "cli/files/frame_outputs.h"
#include "cli/files/image_file.h"
#include "cli/files/mesh_input.h"
#include "cli/files/output_inputs.h"
#include "cli/files/text_format.h"
#include "cli/files/whole_image.h"
#include "cli/files/work_units.h"
#include "cli/render/progress.h"  // FarmProgress
#include "cli/setup/node_setup.h"
#include "cli/setup/option_checks.h"

namespace tarnixcli {

namespace {

/// The options as the command line checks them (cli/setup/option_checks.h), for a caller
/// that fills them itself.
void checkOptions(const BakeOptions& o) {
    checkImageSize(o.width, o.height);
    checkOptionValue(BAKE_SAMPLES, o.samples);
    checkOptionValue(BAKE_PADDING, o.padding);
    checkOptionValue(WORKER_THREADS, o.threads);
    checkOptionValue(BAKE_DEPTH, o.depth);
    if (o.bumpDepth != -1.0) checkOptionValue(BUMP_DEPTH, o.bumpDepth);
    if (o.smoothDegrees != -1.0) checkOptionValue(SMOOTH_ANGLE, o.smoothDegrees);
}

/// The PNG file of one of several outputs: its lower-case name before the extension.
std::string outputPath(const std::string& path, const BakeOutput& output) {
    const std::size_t dot = path.find_last_of('.');
    return path.substr(0, dot) + "." + output.base + path.substr(dot);
}

std::string tileNames(const std::vector<std::int32_t>& tiles) {
    std::string names;
    for (std::int32_t tile : tiles) names += (names.empty() ? "" : ", ") + std::to_string(tile);
    return names;
}

/// The tiles to bake: every tile the UVs reach, or those of --tiles.
std::vector<std::int32_t> chooseTiles(const BakeOptions& o, const std::vector<UvTriangle>& tris) {
    const std::vector<std::int32_t> found = tilesOf(tris);
    const bool udim = o.outputPath.find(UDIM_TOKEN) != std::string::npos;
    if (!udim) {
        if (!o.tiles.empty()) throw CliError("--tiles needs <UDIM> in the output path");
        if (found.size() > 1 || (found.size() == 1 && found[0] != 1001)) {
            throw CliError(o.meshPath + " has texture coordinates outside 0..1 (tiles " +
                           tileNames(found) + "): put <UDIM> in -o to write one file per tile");
        }
        return {1001};
    }
    if (o.tiles.empty()) return found;
    const std::vector<std::int32_t> chosen = parseTileList(o.tiles);
    for (std::int32_t tile : chosen) {
        if (!std::binary_search(found.begin(), found.end(), tile)) {
            throw CliError("tile " + std::to_string(tile) + " has no texture coordinates in " +
                           o.meshPath + " (tiles " + tileNames(found) + ")");
        }
    }
    return chosen;
}

/// The files of one tile: its EXR file with a layer per output when there are several, or
/// one PNG file per output.
std::vector<std::string> tileFiles(const BakeOptions& o, const std::vector<BakeOutput>& outputs,
                                   std::int32_t tile) {
    const std::string path = tilePath(o.outputPath, tile);
    if (imageFormatOf(path) == ImageFormat::Exr || outputs.size() == 1) return {path};
    std::vector<std::string> paths;
    for (const BakeOutput& output : outputs) paths.push_back(outputPath(path, output));
    return paths;
}

void writePng(const std::string& path, const BakeOptions& o, const BakeOutput& output,
              const std::vector<float>& values) {
    Image image{o.width, o.height, output.channels, {}, {}, {}, imageKind(output)};
    if (o.depth == 8) {
        const std::vector<std::uint8_t> samples = quantised<std::uint8_t>(output, values, 255);
        image.samples = std::span<const std::uint8_t>(samples);
        writeImage(path, image);
    } else {
        const std::vector<std::uint16_t> samples = quantised<std::uint16_t>(output, values, 65535);
        image.samples = std::span<const std::uint16_t>(samples);
        writeImage(path, image);
    }
}

void writeTile(const std::vector<std::string>& paths, const BakeOptions& o,
               const std::vector<BakeOutput>& outputs, const BakedTile& tile) {
    if (imageFormatOf(paths.front()) == ImageFormat::Png) {
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            writePng(paths[k], o, outputs[k], tile.values[k]);
        }
        return;
    }
    std::vector<Image> layers;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        layers.push_back({o.width,
                          o.height,
                          outputs[k].channels,
                          std::span<const float>(tile.values[k]),
                          {},
                          outputs.size() > 1 ? outputs[k].name : std::string(),
                          imageKind(outputs[k])});
    }
    writeImage(paths.front(), std::span<const Image>(layers));
}

/// Whether every file of a tile is there whole, as writeTile writes it.
bool tileIsThere(const std::vector<std::string>& paths, const BakeOptions& o,
                 const std::vector<BakeOutput>& outputs) {
    std::vector<Image> layers;
    for (const BakeOutput& output : outputs) {
        Image layer{o.width, o.height, output.channels, std::span<const float>(), {}, {}};
        if (o.depth == 8) layer.samples = std::span<const std::uint8_t>();
        if (o.depth == 16) layer.samples = std::span<const std::uint16_t>();
        layers.push_back(layer);
    }
    if (imageFormatOf(paths.front()) == ImageFormat::Png) {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            if (!holdsWholeImage(paths[k], shapeOf({&layers[k], 1}))) return false;
        }
        return true;
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        layers[k].samples = std::span<const float>();
        layers[k].layer = outputs.size() > 1 ? outputs[k].name : std::string();
    }
    return holdsWholeImage(paths.front(), shapeOf(layers));
}

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += (text.empty() ? "" : ", ") + path;
    return text;
}

std::string wroteLine(const std::vector<std::string>& paths, const BakeOptions& o,
                      std::int32_t threads, double seconds, std::uint64_t texels) {
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  ": %dx%d, %d samples, %d threads, %.3f s, %llu texels, %.0f texels/s", o.width,
                  o.height, o.samples * o.samples, threads, seconds,
                  static_cast<unsigned long long>(texels), seconds > 0.0 ? texels / seconds : 0.0);
    return outputLine("wrote " + joined(paths) + numbers);
}

std::string bakeVertexColors(const BakeOptions& o, const NodeSetup& setup) {
    if (!hasExtension(o.outputPath, ".ply")) {
        throw CliError("bad -o " + o.outputPath +
                       ": --vertex-colors writes a .ply, .glb or .gltf file");
    }
    refuseOutputsThatAreInputs(bakeInputs(o), {o.outputPath});
    const meshfile::Mesh mesh = loadMesh(o.meshPath, o.node.weld, true);
    const std::unique_ptr<BakeSurface> surface = bakeSurface(o, mesh);
    const VertexMesh& vertices = surface->vertices;
    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    BakeJob job{driver.get(),           0,         &mesh, bakeOutputs(*driver, o.outputs),
                threadCount(o.threads), o.progress};
    requireTangents(*surface, job.outputs, o.meshPath);
    if (o.skipExisting && holdsVertexColors(o.outputPath, vertices, job.outputs)) {
        return outputLine("kept " + o.outputPath + ": it exists");
    }
    makeOutputFolders({o.outputPath});
    checkWritable(o.outputPath);
    FarmProgress farm(1);
    if (farm.enabled()) job.farm = &farm;
    setup.prepare(*driver, objectSizeOf(mesh));
    job.maps = prepareSurface(surface.get(), *driver, o, mesh);
    warnOfReach(*driver, o, mesh, 0.0);
    job.object = driver->host().addObject(mesh);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<double> values = bakeAtPoints(job, vertices.positions, o.outputPath);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    writeCheckedOutput([&] { writeVertexColors(o.outputPath, vertices, job.outputs, values); });
    farm.unitDone();
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, ": %zu points, %d threads, %.3f s, %.0f points/s",
                  vertices.positions.size(), job.threads, took.count(),
                  took.count() > 0.0 ? vertices.positions.size() / took.count() : 0.0);
    return outputLine("wrote " + o.outputPath + numbers);
}

}  // namespace

std::string runBake(const BakeOptions& o) {
    checkOptions(o);
    const NodeSetup setup(o.node);
    if (isGltfPath(o.outputPath)) return bakeGltf(o, setup);
    if (o.vertexColors) return bakeVertexColors(o, setup);
    imageFormatOf(o.outputPath);  // refuses other extensions before any work
    const meshfile::Mesh mesh = loadMesh(o.meshPath, o.node.weld, true);
    if (mesh.uvs.size() != mesh.polygons.size()) {
        throw CliError(o.meshPath +
                       " has no texture coordinates: bake --vertex-colors, or unwrap it first");
    }
    const std::vector<UvTriangle> triangles = uvTriangles(mesh);
    const std::vector<std::int32_t> tiles = chooseTiles(o, triangles);

    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    BakeJob job{driver.get(),           0,         &mesh, bakeOutputs(*driver, o.outputs),
                threadCount(o.threads), o.progress};
    const auto surface = hasSurfaceMap(job.outputs) ? bakeSurface(o, mesh) : nullptr;
    std::vector<std::vector<std::string>> files;
    for (std::int32_t tile : tiles) files.push_back(tileFiles(o, job.outputs, tile));
    std::vector<std::string> allFiles;
    for (const std::vector<std::string>& paths : files) {
        allFiles.insert(allFiles.end(), paths.begin(), paths.end());
    }
    refuseOutputsThatAreInputs(bakeInputs(o), allFiles);
    std::vector<bool> kept(tiles.size());
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        kept[k] = o.skipExisting && tileIsThere(files[k], o, job.outputs);
        if (kept[k]) continue;
        makeOutputFolders(files[k]);
        for (const std::string& path : files[k]) checkWritable(path);
    }
    setup.prepare(*driver, objectSizeOf(mesh));
    if (surface != nullptr) job.maps = prepareSurface(surface.get(), *driver, o, mesh);
    warnOfReach(*driver, o, mesh, texelSize(mesh, o.width, o.height));
    job.object = driver->host().addObject(mesh);

    const bool sequence = o.outputPath.find(UDIM_TOKEN) != std::string::npos;
    FarmProgress farm(tiles.size());
    if (farm.enabled()) job.farm = &farm;
    std::string report;
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        const std::vector<std::string>& paths = files[k];
        if (kept[k]) {
            if (sequence) announceOutput("tile", k + 1, tiles.size(), "exists", joined(paths));
            report += outputLine("kept " + joined(paths) + ": it exists");
            farm.unitDone();
            continue;
        }
        const TileGrid grid{tiles[k], o.width, o.height, o.samples, double(o.padding)};
        const auto start = std::chrono::steady_clock::now();
        const BakedTile baked = bakeTile(job, triangles, grid, paths.front());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        writeCheckedOutput([&] { writeTile(paths, o, job.outputs, baked); });
        if (sequence) announceOutput("tile", k + 1, tiles.size(), "written", joined(paths));
        report += wroteLine(paths, o, job.threads, took.count(), baked.texels);
        farm.unitDone();
    }
    return report;
}

}  // namespace tarnixcli
