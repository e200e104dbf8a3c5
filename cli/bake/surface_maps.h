// SPDX-License-Identifier: Apache-2.0
// The maps other tools take, baked beside the node's own outputs: Height, ObjectNormal and
// TangentNormal, from the node's Alpha and Bump at the spot and the surface's frame there.
//
//   Height        = Alpha x Bump Amplitude, in object units: the amplitude the node's Bump
//                   takes at the spot (its input's value where one is connected, else the
//                   setting at the bake's time).
//   ObjectNormal  = n', the render's shading normal after the bump (perturbNormal in
//                   cli/render/surface_shading.h) of the frame's normal n with the bake's
//                   bump depth D:  n' = normalize(n + D (m - (m.n) n)),  m = Bump / (2 BUMP_STEP).
//                   Where no bump input is connected Bump is the slope of Height, so n' is about
//                   the normal of the surface lowered by D x Height.
//   TangentNormal = n' in the frame's tangent space: (n'.t, n'.b, n'.n).
//
// The frame. At a vertex of a VertexMesh (cli/bake/vertex_mesh.h): n its normal made unit, t its
// tangent, b = w cross(n, t) with w its handedness. At weights (w0, w1, w2) of a fan triangle's
// vertices: n = normalize(w0 n0 + w1 n1 + w2 n2), or the polygon's flat normal when that is zero
// (as the render interpolates); t = normalize(T - (T.n) n) with T = w0 t0 + w1 t1 + w2 t2 (or
// axisTangent(n) when that is zero); b = s cross(n, t), s = +1 when w0 h0 + w1 h1 + w2 h2 >= 0
// for the vertices' handedness h, else -1. A file's tangents and normal map thus share one
// frame, which any viewer rebuilds from the file's normals and tangents.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/bake/vertex_mesh.h"
#include "cli/render/camera.h"  // Vec3
#include "cli/setup/node_driver.h"
#include "host/host_services.h"
#include "meshfile/mesh.h"

namespace tarnixcli {

enum class SurfaceMap { None, Height, ObjectNormal, TangentNormal };

struct SurfaceMapKind {
    SurfaceMap map;
    const char* name;   // as --outputs takes it, in any case
    const char* base;   // lower case, as a file or a property names it
    std::int32_t type;  // HOST_NODE_SCALAR or HOST_NODE_VECTOR
};

inline constexpr SurfaceMapKind SURFACE_MAPS[] = {
    {SurfaceMap::Height, "Height", "height", HOST_NODE_SCALAR},
    {SurfaceMap::ObjectNormal, "ObjectNormal", "object_normal", HOST_NODE_VECTOR},
    {SurfaceMap::TangentNormal, "TangentNormal", "tangent_normal", HOST_NODE_VECTOR},
};

struct SurfaceFrame {
    Vec3 normal{};     // unit
    Vec3 tangent{};    // unit, perpendicular to the normal
    Vec3 bitangent{};  // unit, perpendicular to both
};

/// The frames of a VertexMesh's vertices and of points of its triangles; keeps references
/// to both meshes.
class SurfaceFrames {
  public:
    /// `object`: the welded mesh of the same polygons, whose flat normals stand in where the
    /// interpolated normal is zero.
    SurfaceFrames(const VertexMesh& vertices, const meshfile::Mesh& object);

    SurfaceFrame atVertex(std::uint32_t vertex) const;
    /// At weights of the corners of triangle `triangle` of the VertexMesh's triangles.
    SurfaceFrame inTriangle(std::size_t triangle, const std::array<double, 3>& weights) const;

  private:
    Vec3 tangentOf(std::uint32_t vertex) const;
    double handednessOf(std::uint32_t vertex) const;

    const VertexMesh& mesh_;
    std::vector<Vec3> flat_;  // per polygon
};

/// Height of the header's formula.
double heightValue(double alpha, double amplitude);
/// ObjectNormal and TangentNormal of the header's formulas.
Vec3 objectNormal(const SurfaceFrame& frame, const Vec3& bump, double depth);
Vec3 tangentNormal(const SurfaceFrame& frame, const Vec3& bump, double depth);

/// What the maps take from the node besides its outputs, and the frames they are baked in.
struct SurfaceMapSource {
    HostOutput alpha = nullptr;
    HostOutput bump = nullptr;
    double amplitude = 1.0;              // the setting, when no input drives it
    HostInput amplitudeInput = nullptr;  // the connected Bump Amplitude input, or null
    const HostNodeInputFuncs* inputs = nullptr;
    double depth = 0.0;  // D, object units
    const SurfaceFrames* frames = nullptr;
};

/// The node's part of the source, prepared for its time (seconds); `depth` is D.
SurfaceMapSource surfaceMapSource(NodeDriver& driver, double time, double depth);

/// One map's value (1 or 3 doubles into `out`) at the spot with that frame; false when the
/// node wrote no value there. `instance`: the driver's instance that evaluates it, whose
/// source `source` is.
bool evaluateSurfaceMap(const NodeDriver& driver, const SurfaceMapSource& source, SurfaceMap map,
                        HostSpot* spot, const SurfaceFrame& frame, double* out,
                        std::size_t instance = 0);

}  // namespace tarnixcli
