// SPDX-License-Identifier: Apache-2.0
// `tarnix bake`: what the command takes, and the command, which bakes the node's outputs into
// UV textures, one file per UDIM tile, or into a mesh's vertex colours, or into a glTF asset.
#pragma once

#include <cstdint>
#include <string>

#include "cli/setup/node_setup.h"

namespace tarnixcli {

struct BakeOptions {
    NodeOptions node;
    std::string meshPath;
    std::string outputPath;         // a tile token (<UDIM>, ...) takes each tile's name
    std::string outputs = "Alpha";  // comma-separated output names
    std::int32_t width = 2048;
    std::int32_t height = 2048;
    std::int32_t samples = 1;     // per side of a texel: NxN on a grid
    std::int32_t padding = 8;     // texels
    std::int32_t threads = 0;     // 0: every core
    std::int32_t depth = 16;      // bits per PNG sample
    std::string tiles;            // empty: every tile the UVs reach
    bool wrap = false;            // each polygon moved by whole tiles into 0..1
    double bumpDepth = -1.0;      // the surface maps' D; -1: a fraction of the object's size
    double smoothDegrees = -1.0;  // the written normals' smoothing; -1: none
    bool vertexColors = false;
    bool progress = true;
    bool skipExisting = false;  // outputs already there are kept, not baked
    bool checkOnly = false;     // check everything a bake checks before its first tile
};

/// The limits of the size, samples, padding, threads and depth: a CliError naming the option
/// and its range for a value outside them.
void checkBakeOptions(const BakeOptions& options);
/// The workers of a --threads count: 0 is every core.
std::int32_t bakeThreadCount(std::int32_t threads);

/// Bakes the tiles (or the vertex colours) and writes their files; answers the text for
/// standard output, a line for each file written or kept. With checkOnly, stops where the
/// first tile (or the points) would be baked: the options, the mesh and its tiles, the
/// outputs' names, the settings, keys and inputs through the module and the outputs'
/// folders checked, nothing written.
std::string runBake(const BakeOptions& options);

}  // namespace tarnixcli
