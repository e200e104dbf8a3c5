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

#include "cli/bake/uv_raster.h"
#include "cli/render/progress.h"  // FarmProgress
#include "cli/setup/node_driver.h"

namespace tarnixcli {

struct BakeOutput {
    HostOutput handle;
    std::string name;                     // the node's own
    std::int32_t type;                    // HOST_NODE_COLOR, HOST_NODE_VECTOR or HOST_NODE_SCALAR
    std::int32_t channels;                // 3 or 1
    std::string base;                     // lower case, blanks as _: alpha, color, bump, ...
    std::vector<std::string> properties;  // its channels: alpha; color_r, ...; bump_x, ...
};

/// The outputs of a comma-separated list, by the node's names in any case; a CliError
/// naming the outputs there are for an unknown one.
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
    // The host object of each polygon and each point of `mesh` when it joins several
    // objects (a sample is a spot of its polygon's object, a point of its own); null: every
    // spot is `object`'s.
    const std::vector<HostItemId>* polygonObjects = nullptr;
    const std::vector<HostItemId>* pointObjects = nullptr;
};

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
};
BakedTile bakeTile(const BakeJob& job, const std::vector<UvTriangle>& triangles,
                   const TileGrid& grid, const std::string& label);
/// A tile of the grid's size whose every texel is 0, as a bake leaves the texels it reaches
/// with no sample.
BakedTile blankTile(const BakeJob& job, const TileGrid& grid);

/// Every output at every point of the mesh, point by point: the outputs' channels in order.
std::vector<double> bakePoints(const BakeJob& job, const std::string& label);

/// An output's value as a display value for 8- and 16-bit files: vectors (Bump) as
/// 0.5 + 0.5 v, like a normal map; colours and scalars as they are (linear). A PNG bake
/// sRGB-encodes colours on top (bake_command.cpp); vertex colours keep them linear.
double displayValue(const BakeOutput& output, double value);
/// A display value clamped to 0..1 and rounded to 0..`top` (NaN is 0).
std::uint32_t quantise(double value, std::uint32_t top);

}  // namespace tarnixcli
