// SPDX-License-Identifier: Apache-2.0
// What the render's rays hit: a mesh through Embree (its polygons fanned into triangles),
// or the preview's unit sphere.
#pragma once

#include <embree3/rtcore.h>

#include <future>
#include <memory>
#include <vector>

#include "cli/render/camera.h"
#include "cli/render/shading_normals.h"
#include "meshfile/mesh.h"

namespace tarnixcli {

struct Hit {
    Vec3 position;              // in the object's own coordinates
    Vec3 normal;                // unit, facing the ray's origin
    std::uint32_t polygon = 0;  // of the mesh (0 on the preview's sphere)
};

class RayScene {
  public:
    virtual ~RayScene() = default;
    /// The nearest hit along the ray, false when it hits nothing.
    virtual bool intersect(const Ray& ray, Hit* hit) const = 0;
    /// The object's bounding box.
    virtual Vec3 low() const = 0;
    virtual Vec3 high() const = 0;
    /// The radius of a sphere around the box's centre that framing must keep in view, 0
    /// when the box is enough.
    virtual double framingRadius() const { return 0.0; }
};

/// A mesh: every polygon of three or more vertices becomes the triangle fan (0, k, k + 1);
/// a hit reports the shading normal of cli/render/shading_normals.h, interpolated over the fan
/// triangle, turned to the side of the polygon the ray sees. A polygon whose corner normals
/// are all its flat normal shades as one face.
class MeshScene : public RayScene {
  public:
    /// A CliError when Embree fails.
    /// `smoothAngle` as cornerNormals takes it.
    MeshScene(const meshfile::Mesh& mesh, double smoothAngle);
    ~MeshScene() override;
    MeshScene(const MeshScene&) = delete;
    MeshScene& operator=(const MeshScene&) = delete;

    bool intersect(const Ray& ray, Hit* hit) const override;
    Vec3 low() const override { return low_; }
    Vec3 high() const override { return high_; }

  private:
    const meshfile::Mesh& mesh_;
    RTCDevice device_ = nullptr;
    RTCScene scene_ = nullptr;
    std::vector<float> vertexBuffer_;
    std::vector<std::uint32_t> triangleVertices_;  // three per triangle
    std::vector<std::uint32_t> trianglePolygon_;   // the polygon of each triangle
    CornerNormalTable normals_;                    // the flat and the corner normals
    std::vector<bool> curved_;                     // per polygon: some corner normal is not flat
    std::vector<std::uint32_t> triangleFan_;       // k of each fan triangle (0, k, k + 1)
    Vec3 low_{}, high_{};
};

/// The unit sphere at the origin, as the node's preview shows it.
class SphereScene : public RayScene {
  public:
    bool intersect(const Ray& ray, Hit* hit) const override;
    Vec3 low() const override { return {-1.0, -1.0, -1.0}; }
    Vec3 high() const override { return {1.0, 1.0, 1.0}; }
    double framingRadius() const override { return 1.0; }
};

/// A ray scene built on a thread of its own while its maker goes on (a CliError with
/// EXIT_RETRY when that thread cannot be started): the mesh's (with `smoothAngle` as
/// MeshScene takes it), or the preview's sphere when the mesh is null. The mesh must stay as
/// it is while the scene lives.
class SceneBuild {
  public:
    SceneBuild(const meshfile::Mesh* mesh, double smoothAngle);
    /// The scene; the first call waits for the build and throws what the build threw.
    const RayScene& get();

  private:
    std::future<std::unique_ptr<RayScene>> building_;
    std::unique_ptr<RayScene> scene_;
};

}  // namespace tarnixcli
