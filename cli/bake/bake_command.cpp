// SPDX-License-Identifier: Apache-2.0
// `tarnix bake`: the node's outputs into UV textures, one file per UDIM tile, or into a
// mesh's vertex colours, through the loaded module; glTF assets in cli/bake/gltf_export.h.
#include "cli/bake/bake_command.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "cli/bake/bake.h"
#include "cli/bake/bake_objects.h"
#include "cli/bake/bake_steps.h"
#include "cli/bake/bake_surface.h"
#include "cli/bake/bake_tiles.h"
#include "cli/bake/gltf_export.h"
#include "cli/bake/vertex_colors.h"
#include "cli/files/cli_error.h"
#include "cli/files/frame_outputs.h"
#include "cli/files/image_file.h"
#include "cli/files/mesh_input.h"
#include "cli/files/mesh_objects_input.h"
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

/// The tiles to bake: every tile the UVs reach, or those of --tiles.
std::vector<std::int32_t> chooseTiles(const BakeOptions& o, const std::vector<UvTriangle>& tris) {
    if (!o.tiles.empty() && !hasTileToken(o.outputPath)) {
        throw CliError(std::string("--tiles needs a tile token in the output path (") +
                       TILE_TOKEN_LIST + ")");
    }
    const std::vector<std::int32_t> found = tilesToBake(tris, {o.meshPath, o.outputPath, o.wrap});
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

/// A tile's files written as its bake sends their rows: a PNG file per output, its samples
/// quantised row by row as writePng quantises them whole, or one EXR file of a layer per
/// output: the bytes writeTile writes of the whole tile, while the bake holds a few bands of
/// texels instead of every output's image. Dropped before commit, they leave no file.
class TileFiles : public TileRowSink {
  public:
    TileFiles(const std::vector<std::string>& paths, const BakeOptions& o,
              const std::vector<BakeOutput>& outputs)
        : depth_(o.depth), outputs_(outputs) {
        png_ = imageFormatOf(paths.front()) == ImageFormat::Png;
        std::vector<Image> layers;
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            Image layer{o.width, o.height, outputs[k].channels,  std::span<const float>(),
                        {},      {},       imageKind(outputs[k])};
            if (png_) {
                if (o.depth == 8) layer.samples = std::span<const std::uint8_t>();
                if (o.depth != 8) layer.samples = std::span<const std::uint16_t>();
                writers_.push_back(std::make_unique<ImageRowWriter>(paths[k], std::vector{layer}));
                continue;
            }
            layer.layer = outputs.size() > 1 ? outputs[k].name : std::string();
            layers.push_back(layer);
        }
        if (!png_) writers_.push_back(std::make_unique<ImageRowWriter>(paths.front(), layers));
    }

    void rows(std::int32_t, std::int32_t count,
              const std::vector<std::vector<float>>& values) override {
        writeCheckedOutput([&] {
            if (!png_) {
                std::vector<ImageSamples> layers;
                for (const std::vector<float>& layer : values) {
                    layers.push_back(std::span<const float>(layer));
                }
                writers_.front()->write(count, layers);
                return;
            }
            for (std::size_t k = 0; k < outputs_.size(); ++k) {
                if (depth_ == 8) {
                    const std::vector<std::uint8_t> samples =
                        quantised<std::uint8_t>(outputs_[k], values[k], 255);
                    const ImageSamples rows = std::span<const std::uint8_t>(samples);
                    writers_[k]->write(count, {&rows, 1});
                } else {
                    const std::vector<std::uint16_t> samples =
                        quantised<std::uint16_t>(outputs_[k], values[k], 65535);
                    const ImageSamples rows = std::span<const std::uint16_t>(samples);
                    writers_[k]->write(count, {&rows, 1});
                }
            }
        });
    }

    /// The files under their names, in order, once every row is sent.
    void commit() {
        writeCheckedOutput([&] {
            for (const std::unique_ptr<ImageRowWriter>& writer : writers_) writer->commit();
        });
    }

  private:
    std::int32_t depth_;
    const std::vector<BakeOutput>& outputs_;
    bool png_ = false;
    std::vector<std::unique_ptr<ImageRowWriter>> writers_;
};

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

/// A line on stdout at once, so that a later failure leaves the lines of what was done.
void printNow(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

std::string bakeVertexColors(const BakeOptions& o, const NodeSetup& setup) {
    if (!hasExtension(o.outputPath, ".ply")) {
        throw CliError("bad -o " + o.outputPath +
                       ": --vertex-colors writes a .ply, .glb or .gltf file");
    }
    refuseOutputsThatAreInputs(bakeInputs(o), {o.outputPath});
    BakeObjects picked(o, setup);
    const meshfile::Mesh& mesh = picked.mesh;
    const std::unique_ptr<BakeSurface> surface = bakeSurface(o, mesh, true);
    const VertexMesh& vertices = surface->vertices;
    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    BakeJob job{driver.get(),           0,         &mesh, bakeOutputs(*driver, o.outputs),
                threadCount(o.threads), o.progress};
    requireTangents(*surface, job.outputs, o.meshPath);
    if (o.skipExisting && !o.checkOnly && holdsVertexColors(o.outputPath, vertices, job.outputs)) {
        return outputLine("kept " + o.outputPath + ": it exists");
    }
    makeOutputFolders({o.outputPath});
    checkWritable(o.outputPath);
    FarmProgress farm(1);
    if (farm.enabled()) job.farm = &farm;
    setup.prepare(*driver, objectSizeOf(mesh), picked.plan);
    job.maps = prepareSurface(surface.get(), *driver, o, mesh);
    warnOfReach(*driver, o, mesh, 0.0);
    if (o.checkOnly) return "";
    picked.addTo(driver->host(), &job, &vertices);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t threads = 0;
    const std::vector<double> values =
        bakeAtPoints(job, vertices.positions, o.outputPath, &threads);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    writeCheckedOutput([&] { writeVertexColors(o.outputPath, vertices, job.outputs, values); });
    farm.unitDone();
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, ": %zu points, %d threads, %.3f s, %.0f points/s",
                  vertices.positions.size(), threads, took.count(),
                  took.count() > 0.0 ? vertices.positions.size() / took.count() : 0.0);
    return outputLine("wrote " + o.outputPath + numbers);
}

/// What the tiles' bakes give: their texels.
struct BakedTiles {
    bool any = false;  // some tile was baked, not kept
    std::uint64_t covered = 0, overlapped = 0;
};

/// Bakes the tiles not kept and writes their files, in order, each tile's lines printed as it
/// is written or kept, as a render's frames: a tile failing later leaves them. A tile that
/// covers no texel waits until one does (or is kept), and is then written blank: a bake that
/// covers nothing writes no file but fails.
BakedTiles bakeTiles(const BakeOptions& o, BakeJob& job, const std::vector<UvTriangle>& triangles,
                     const std::vector<std::int32_t>& tiles,
                     const std::vector<std::vector<std::string>>& files,
                     const std::vector<bool>& kept) {
    const bool sequence = hasTileToken(o.outputPath);
    FarmProgress farm(tiles.size());
    if (farm.enabled()) job.farm = &farm;
    BakedTiles result;
    const auto written = [&](std::size_t k, std::uint64_t texels, double seconds,
                             std::int32_t threads) {
        if (sequence) announceOutput("tile", k + 1, tiles.size(), "written", joined(files[k]));
        printNow(wroteLine(files[k], o, threads, seconds, texels));
        farm.unitDone();
    };
    const auto write = [&](std::size_t k, const BakedTile& baked, double seconds,
                           std::int32_t threads) {
        writeCheckedOutput([&] { writeTile(files[k], o, job.outputs, baked); });
        written(k, baked.texels, seconds, threads);
    };
    struct Held {
        std::size_t tile;
        double seconds;
        std::int32_t threads;
    };
    std::vector<Held> held;
    bool covers = false;
    const auto release = [&] {
        for (const Held& h : held) {
            write(h.tile, blankTile(job, {tiles[h.tile], o.width, o.height, o.samples, 0.0}),
                  h.seconds, h.threads);
        }
        held.clear();
        covers = true;
    };
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        if (kept[k]) {
            release();
            if (sequence) announceOutput("tile", k + 1, tiles.size(), "exists", joined(files[k]));
            printNow(outputLine("kept " + joined(files[k]) + ": it exists"));
            farm.unitDone();
            continue;
        }
        const TileGrid grid{tiles[k], o.width, o.height, o.samples, double(o.padding)};
        const auto start = std::chrono::steady_clock::now();
        // The files take the rows as the bake finishes them.
        std::optional<TileFiles> out;
        writeCheckedOutput([&] { out.emplace(files[k], o, job.outputs); });
        const BakedTile baked = bakeTileRows(job, triangles, grid, files[k].front(), *out);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        result.any = true;
        result.covered += baked.covered;
        result.overlapped += baked.overlapped;
        if (baked.texels == 0 && !covers) {
            out.reset();  // no file: it is written blank once a tile covers a texel
            held.push_back({k, took.count(), baked.threads});
            continue;
        }
        release();
        out->commit();
        written(k, baked.texels, took.count(), baked.threads);
    }
    if (!held.empty()) {
        throw CliError(o.meshPath +
                       ": the texture coordinates cover no texel (their polygons have no area in "
                       "UV, or miss every sample and its padding): no file written");
    }
    return result;
}

/// Evaluates the job's first output once, on this thread, at a point off the object, as a
/// render's first spot of a frame does: the node builds the object's edge set then.
void buildEdgesNow(const BakeJob& job) {
    const auto& points = job.mesh->points;
    if (points.empty() || job.outputs.empty()) return;
    std::array<double, 3> low{points[0][0], points[0][1], points[0][2]}, high = low;
    for (const std::array<float, 3>& p : points) {
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], double(p[a]));
            high[a] = std::max(high[a], double(p[a]));
        }
    }
    const double size = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    HostSpot spot{job.object, {high[0] + size + 1.0, high[1] + size + 1.0, high[2] + size + 1.0}};
    standin::OutputValue value(job.outputs.front().handle);
    job.driver->evaluate(&spot, job.outputs.front().handle, &value);
}

/// A share as a line shows it: `12.5 %`, or `under 0.1 %` for a small one that is not none.
std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    const double percent = whole > 0 ? 100.0 * double(part) / double(whole) : 0.0;
    if (part > 0 && percent < 0.05) return "under 0.1 %";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", percent);
    return text;
}

/// The line on stderr on texels covered by more than one polygon: with --wrap always, with
/// the polygons it moved and those cut at the tile's border; otherwise a warning when there
/// are any.
void reportOverlaps(const BakeOptions& o, const std::vector<UvTriangle>& triangles,
                    std::size_t moved, std::size_t polygons, const BakedTiles& baked) {
    const std::uint64_t covered = baked.covered, overlapped = baked.overlapped;
    const std::string share = percentOf(overlapped, covered) + " of the covered texels";
    const std::string many = "covered by more than one polygon (the first in file order wins)";
    if (!o.wrap) {
        if (overlapped > 0) {
            std::fprintf(stderr, "tarnix: warning: %s are %s\n", share.c_str(), many.c_str());
        }
        return;
    }
    std::string line = "--wrap moved " + std::to_string(moved) + " of " + std::to_string(polygons) +
                       " polygons by whole tiles; ";
    if (const std::size_t past = polygonsPastFirstTile(triangles); past > 0) {
        line +=
            std::to_string(past) + (past == 1 ? " reaches" : " reach") + " past 0..1, cut there; ";
    }
    if (overlapped == 0) line += "no texel is covered by more than one polygon";
    if (overlapped == 1) line += "1 texel (" + share + ") is " + many;
    if (overlapped > 1) line += std::to_string(overlapped) + " texels (" + share + ") are " + many;
    std::fprintf(stderr, "tarnix: %s\n", line.c_str());
}

}  // namespace

void checkBakeOptions(const BakeOptions& options) { checkOptions(options); }
std::int32_t bakeThreadCount(std::int32_t threads) { return threadCount(threads); }

static std::string bakeSet(const BakeOptions& o, const NodeSetup& setup, BakeObjects& picked,
                           std::vector<UvTriangle> triangles, std::size_t moved, bool last,
                           bool whole);

std::string runBake(const BakeOptions& o) {
    checkOptions(o);
    const NodeSetup setup(o.node);
    if (isGltfPath(o.outputPath)) return bakeGltf(o, setup);
    if (o.vertexColors) return bakeVertexColors(o, setup);
    imageFormatOf(o.outputPath);  // refuses other extensions before any work
    BakeObjects picked(o, setup);
    const meshfile::Mesh& mesh = picked.mesh;
    if (mesh.uvs.size() != mesh.polygons.size()) {
        throw CliError(o.meshPath +
                       " has no texture coordinates: bake --vertex-colors, or unwrap it first");
    }
    std::size_t moved = 0;
    std::vector<UvTriangle> triangles = uvTriangles(mesh, o.wrap, &moved);
    const bool byObject = hasToken(o.outputPath, OBJECT_TOKEN);
    const bool byMaterial = hasToken(o.outputPath, MATERIAL_TOKEN);
    if (!byObject && !byMaterial) {
        return bakeSet(o, setup, picked, std::move(triangles), moved, true, true);
    }
    // One texture set per object, material or pair, in the order of their first polygons.
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<std::vector<UvTriangle>> setTriangles;
    for (const UvTriangle& triangle : triangles) {
        const std::pair<std::string, std::string> set{
            byObject ? *picked.polygonObjectName[triangle.polygon] : "",
            byMaterial ? *picked.polygonMaterialName[triangle.polygon] : ""};
        const auto index =
            static_cast<std::size_t>(std::find(sets.begin(), sets.end(), set) - sets.begin());
        if (index == sets.size()) {
            sets.push_back(set);
            setTriangles.emplace_back();
        }
        setTriangles[index].push_back(triangle);
    }
    std::string report;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        BakeOptions one = o;
        one.outputPath = setPath(o.outputPath, sets[s].first, sets[s].second);
        report += bakeSet(one, setup, picked, std::move(setTriangles[s]), moved,
                          s + 1 == sets.size(), false);
    }
    return report;
}

/// One texture set of the bake: the triangles' tiles baked into the files of `o`'s path;
/// `last` when no later set bakes the mesh, `whole` when the triangles are all the mesh's.
static std::string bakeSet(const BakeOptions& o, const NodeSetup& setup, BakeObjects& picked,
                           std::vector<UvTriangle> triangles, std::size_t moved, bool last,
                           bool whole) {
    const meshfile::Mesh& mesh = picked.mesh;
    const std::vector<std::int32_t> tiles = chooseTiles(o, triangles);

    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    BakeJob job{driver.get(),           0,         &mesh, bakeOutputs(*driver, o.outputs),
                threadCount(o.threads), o.progress};
    const auto surface = hasSurfaceMap(job.outputs) ? bakeSurface(o, mesh, true) : nullptr;
    if (surface != nullptr && triangles.size() != surface->vertices.triangles.size()) {
        // A texture set bakes its own polygons' triangles; their frames are the same ones.
        std::vector<bool> inSet(mesh.polygons.size(), false);
        for (const UvTriangle& triangle : triangles) inSet[triangle.polygon] = true;
        std::vector<VertexTriangle>& all = surface->vertices.triangles;
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&](const VertexTriangle& t) { return !inSet[t.polygon]; }),
                  all.end());
    }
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
    setup.prepare(*driver, objectSizeOf(mesh), picked.plan);
    if (surface != nullptr) job.maps = prepareSurface(surface.get(), *driver, o, mesh);
    warnOfReach(*driver, o, mesh, texelSize(mesh, o.width, o.height));
    if (o.checkOnly) return "";
    const std::size_t polygons = mesh.polygons.size();
    const bool handOver = last && surface == nullptr;
    if (handOver && whole) {
        // The node builds the object's edge set on its first evaluation, which holds more
        // than anything else then: it builds it now, with the UV triangles let go, and they
        // are made again after it from the texture coordinates kept aside (the same
        // triangles: the same function of the same polygons and corners).
        auto uvs = std::move(picked.mesh.uvs);
        std::vector<UvTriangle>().swap(triangles);
        picked.addTo(driver->host(), &job, nullptr, true);
        buildEdgesNow(job);
        triangles = uvTriangles(*job.mesh, uvs, o.wrap);
    } else {
        picked.addTo(driver->host(), &job, nullptr, handOver);
    }

    const BakedTiles baked = bakeTiles(o, job, triangles, tiles, files, kept);
    if (baked.any) reportOverlaps(o, triangles, moved, polygons, baked);
    return "";
}

}  // namespace tarnixcli
