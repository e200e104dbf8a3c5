// SPDX-License-Identifier: Apache-2.0
// The meshes the benchmarks share, each with its object in the module fixture and its
// query points, made once per process and kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/vec.h"
#include "bench/mesh_generators.h"
#include "bench/module_fixture.h"

namespace bench {

struct Workload {
    std::string name;  // "panels-1e4", "organic-1e6", "example:<file>"
    meshfile::Mesh mesh;
    HostItemId object = 0;
    double reach = 0.5;
    QueryPoints queries;
    std::uint32_t selectedEdges = 0;
    std::uint64_t polygonEdges = 0;  // edge occurrences over polygons of 3 or more vertices
};

/// Query points per workload.
inline constexpr std::uint32_t QUERY_COUNT = 30000;

/// The fixture all benchmarks of a process use (made on first use).
ModuleFixture& fixture();

/// The generated workloads, shape by shape, size by size (TARGET_EDGE_COUNTS), then the
/// example model when there is one. Made on first use of each.
std::vector<std::string> workloadNames();
Workload& workload(const std::string& name);

// Query spots measured kind by kind

/// Where a spot lies: on a polygon (as a render's hit does), within the reach of one, one to
/// three bounding-box diagonals away, or a render-like sequence (a spot on a polygon, then
/// the six bump samples the node's bump output asks around it).
enum class SpotKind : std::uint8_t { OnSurface, InReach, Far, RenderLike };
inline constexpr SpotKind SPOT_KINDS[] = {SpotKind::OnSurface, SpotKind::InReach, SpotKind::Far,
                                          SpotKind::RenderLike};
const char* spotKindName(SpotKind kind);

/// Queries per render-like spot: the spot itself, then its samples.
inline constexpr std::size_t RENDER_GROUP = 7;

/// The spots of one kind on a workload, QUERY_COUNT / 3 of them (render-like: that many
/// groups of RENDER_GROUP). Spots on polygons are computed in 64 bits and are not rounded
/// to 32-bit floats; the in-reach and far spots are the workload's own 32-bit points.
std::vector<tarnix::Vec3d> kindSpots(const Workload& work, SpotKind kind);

/// "1e3" for 1000 and so on.
std::string sizeLabel(std::uint32_t targetEdges);

}  // namespace bench
