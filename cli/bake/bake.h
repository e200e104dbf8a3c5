// SPDX-License-Identifier: Apache-2.0
// Baking the node's outputs: evaluated through the loaded module at the 3D points of a UV
// tile's samples, or at a mesh's points, exactly as the renderer evaluates a hit (a spot with
// the object and the position in the object's coordinates, which is all the spot holds; no
// normal enters, and the outputs' raw values are kept).
//
// Work is split into fixed units (bands of texel rows, chunks of points) taken by any worker
// and written by index, so the results are the same for every thread count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/bake/surface_maps.h"
#include "cli/bake/uv_raster.h"
#include "cli/files/image_file.h"  // ImageKind
#include "cli/render/progress.h"   // FarmProgress
#include "cli/setup/node_driver.h"

namespace tarnixcli {

struct BakeOutput {
    HostOutput handle;
    std::string name;                     // the node's own
    std::int32_t type;                    // HOST_NODE_COLOR, HOST_NODE_VECTOR or HOST_NODE_SCALAR
    std::int32_t channels;                // 3 or 1
    std::string base;                     // lower case, blanks as _: alpha, color, bump, ...
    std::vector<std::string> properties;  // its channels: alpha; color_r, ...; bump_x, ...
    SurfaceMap map = SurfaceMap::None;    // a map of cli/bake/surface_maps.h, not the node's
};

/// The outputs of a comma-separated list, by the node's names or those of the surface maps
/// (Height, ObjectNormal, TangentNormal), in any case; a CliError naming the outputs there
/// are for an unknown one.
std::vector<BakeOutput> bakeOutputs(NodeDriver& driver, const std::string& list);

/// The node and what it is evaluated on.
struct BakeJob {
    const NodeDriver* driver = nullptr;
    HostItemId object = 0;
    const meshfile::Mesh* mesh = nullptr;
    std::vector<BakeOutput> outputs;
    std::int32_t threads = 1;
    bool progress = false;         // on stderr
    FarmProgress* farm = nullptr;  // the task's progress for its farm manager, when it has one
    // The host object of each polygon of `mesh` and of each point bakeAtPoints bakes at when
    // the mesh joins several objects (a sample is a spot of its polygon's object, a point of
    // its own); null: every spot is `object`'s.
    const std::vector<HostItemId>* polygonObjects = nullptr;
    const std::vector<HostItemId>* pointObjects = nullptr;
    // The driver's instance that evaluates each polygon's samples and each point, when the
    // objects or materials take instances of their own; null: the first evaluates all.
    const std::vector<std::uint32_t>* polygonInstances = nullptr;
    const std::vector<std::uint32_t>* pointInstances = nullptr;
    /// What the surface maps among the outputs take, one per instance of the driver; their
    /// frames are those of the triangles of the tile's UvTriangles, or of the points of
    /// bakeAtPoints, by index.
    const SurfaceMapSource* maps = nullptr;
};

/// Whether any of the outputs is a surface map.
bool hasSurfaceMap(const std::vector<BakeOutput>& outputs);

/// The 3D point (object coordinates) of a sample's hit.
std::array<double, 3> hitPoint(const meshfile::Mesh& mesh, const UvTriangle& triangle,
                               const SampleHit& hit);

/// One output's values over a tile, texel by texel (row 0 the top), `channels` floats each:
/// the mean over the texel's samples, a sample within no triangle's padding counting 0.
struct BakedTile {
    std::vector<std::vector<float>> values;  // per output
    std::uint64_t texels = 0;                // texels with at least one sample evaluated
    std::uint64_t covered = 0;               // texels with a sample inside a polygon
    std::uint64_t overlapped = 0;  // of those, texels with a sample inside two or more polygons
    std::int32_t threads = 0;      // the workers that baked it (those that started)
};
BakedTile bakeTile(const BakeJob& job, const std::vector<UvTriangle>& triangles,
                   const TileGrid& grid, const std::string& label);

/// Where a tile's bake sends its texels as it finishes them: rows in order, top to bottom,
/// one call at a time (from any worker).
class TileRowSink {
  public:
    virtual ~TileRowSink() = default;
    /// Texel rows [first, first + count) of every output: values[o] holds count x width x
    /// channels floats of output o, laid out as BakedTile::values lays out the whole tile.
    virtual void rows(std::int32_t first, std::int32_t count,
                      const std::vector<std::vector<float>>& values) = 0;
};

/// bakeTile with the texels sent to `sink` instead of kept (the result's values are empty):
/// the same texels, computed by the same code (bakeTile is this with a sink that keeps
/// them). The workers hold only the bands finished ahead of the next rows to send, a few
/// per worker, so that a bake of many outputs holds a few bands of them rather than whole
/// images. What the sink throws ends the bake and is thrown again.
BakedTile bakeTileRows(const BakeJob& job, const std::vector<UvTriangle>& triangles,
                       const TileGrid& grid, const std::string& label, TileRowSink& sink);
/// A tile of the grid's size whose every texel is 0, as a bake leaves the texels it reaches
/// with no sample.
BakedTile blankTile(const BakeJob& job, const TileGrid& grid);

/// Every output at every point of the mesh, point by point: the outputs' channels in order;
/// `*threads`, when given, the workers that evaluated them (those that started).
std::vector<double> bakePoints(const BakeJob& job, const std::string& label,
                               std::int32_t* threads = nullptr);
/// The same at the given points of the job's object (for the surface maps: the vertices of
/// the frames).
std::vector<double> bakeAtPoints(const BakeJob& job,
                                 const std::vector<std::array<float, 3>>& points,
                                 const std::string& label, std::int32_t* threads = nullptr);

/// An output's value as a display value for 8- and 16-bit files: vectors (Bump) as
/// 0.5 + 0.5 v, like a normal map; colours and scalars as they are (linear). A PNG bake
/// sRGB-encodes colours on top (bake_command.cpp); vertex colours keep them linear.
double displayValue(const BakeOutput& output, double value);
/// A display value clamped to 0..1 and rounded to 0..`top` (NaN is 0).
std::uint32_t quantise(double value, std::uint32_t top);

/// A colour output's texels are a colour in the file; every other output's are data.
ImageKind imageKind(const BakeOutput& output);

/// An output's value as an 8- or 16-bit file holds it: a colour sRGB-encoded, as a file
/// tagged sRGB is read; data as its display value, linear.
double pngValue(const BakeOutput& output, double value);

/// An output's texels as the samples of an 8- or 16-bit file (`top` 255 or 65535).
template <class Sample>
std::vector<Sample> quantised(const BakeOutput& output, const std::vector<float>& values,
                              std::uint32_t top) {
    std::vector<Sample> samples(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        samples[i] = static_cast<Sample>(quantise(pngValue(output, values[i]), top));
    }
    return samples;
}

/// About the world size of a texel on the object: the square root of the mesh's 3D area per
/// texel of the UV area its polygons cover (summed over the fan triangles of the polygons
/// with texture coordinates; a tile is width x height texels); 0 when they cover none.
double texelSize(const meshfile::Mesh& mesh, std::int32_t width, std::int32_t height);

}  // namespace tarnixcli
