// SPDX-License-Identifier: Apache-2.0
// Deterministic meshes for the benchmarks, and the query points measured on them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meshfile/mesh.h"

namespace bench {

/// The two generated shapes. Both are built in units where the shape's feature size (a
/// panel, a bump) is about 1, so that the node's default Distance of 0.5 is a natural reach.
enum class Shape : std::uint8_t {
    HardSurface,  ///< a plate of bevelled, inset panels with holes
    Organic,      ///< a displaced sphere whose bumps fold beyond the Edge Angle
};

const char* shapeName(Shape shape);

/// A plate of `cells` x `cells` inset panels, z up. Each panel has a bevel falling at 34 to
/// 53 degrees into a floor (outer folds at its top, inner folds at its foot, mitred corner
/// folds) and a square hole in its floor (perimeter edges): about 40 selected edges per
/// panel at the node's default settings.
meshfile::Mesh makePanelPlate(std::uint32_t cells);

/// A latitude-longitude sphere of `segments` segments around and segments / 2 rings,
/// displaced along its normal by a sum of sines about four facets across, with triangle
/// fans at the poles. Facets face outward.
meshfile::Mesh makeBumpySphere(std::uint32_t segments);

/// The shape at the resolution whose selected-edge count, at the node's default settings,
/// is closest to `targetEdges` (calibrated against the module's own selection).
meshfile::Mesh makeShape(Shape shape, std::uint32_t targetEdges);

/// The sizes every benchmark runs at: about 1e3, 1e4, 1e5 and 1e6 selected edges.
inline constexpr std::array<std::uint32_t, 4> TARGET_EDGE_COUNTS = {1000, 10000, 100000, 1000000};

/// An example model: the first OBJ file found in `TARNIX_EXAMPLES_DIR` (the repository's
/// examples/ folder), with its file name; nothing when there is none or it fails to load.
struct NamedMesh {
    std::string name;
    meshfile::Mesh mesh;
};
std::optional<NamedMesh> loadExampleMesh();

// Query points

/// Where a query point lies.
enum class QueryKind : std::uint8_t {
    OnSurface,  ///< within 1% of the reach from a random point of a random polygon
    InReach,    ///< within the reach of a random point of a random polygon
    Far,        ///< 1 to 3 bounding-box diagonals from the box's centre
};

/// Query points as 32-bit floats, so that every engine (Embree takes floats) is asked
/// about exactly the same positions; the others widen them.
struct QueryPoints {
    std::vector<std::array<float, 3>> points;
    std::vector<QueryKind> kinds;
};

/// `count` points, a third of each kind in turn, from a fixed seed.
QueryPoints makeQueryPoints(const meshfile::Mesh& mesh, double reach, std::uint32_t count,
                            std::uint64_t seed);

/// The reach that the query points use on a mesh: the node's default Distance (0.5) for
/// the generated shapes; for other meshes 0.5 scaled by the mesh's bounding-box diagonal
/// over the square root of its selected edges, relative to the same measure of the panel
/// plate (sqrt(2 / 40)), so that a mesh of finer features gets a smaller reach.
double queryReach(const meshfile::Mesh& mesh, std::uint32_t selectedEdges, bool generated);

/// The axis-aligned box of the mesh's points.
struct Bounds {
    std::array<float, 3> min;
    std::array<float, 3> max;
    double diagonal() const;
};
Bounds meshBounds(const meshfile::Mesh& mesh);

}  // namespace bench
