// SPDX-License-Identifier: Apache-2.0
// The objects a bake takes: the picked objects of its mesh file as one mesh for the bake's
// texture coordinates and points, each polygon and point a spot of its own object in the
// host, evaluated by the node instance its object's and material's sections give it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/bake/bake.h"
#include "cli/bake/bake_command.h"
#include "cli/bake/vertex_mesh.h"
#include "cli/setup/node_setup.h"
#include "meshfile/mesh_file.h"
#include "standin/standin.h"

namespace tarnixcli {

/// The bake's mesh: the one picked object's, or the picked objects' as one mesh whose every
/// polygon and point is a spot of its own object.
class BakeObjects {
  public:
    /// Loads the picked objects of the bake's file and plans their instances.
    BakeObjects(const BakeOptions& o, const NodeSetup& setup);

    /// The objects as the host's, and the job's spots on them and their instances; with
    /// `vertices` (the file's vertices of `mesh`, which the job bakes at), each vertex is a
    /// spot of the object of the first polygon that uses it, in that polygon's instance.
    ///
    /// With `handOver` (the mesh's last use, no surface map reading it), the one object's
    /// mesh moves into the host instead of being copied, and the job bakes the host's: the
    /// same points and polygons, held once (a big mesh's copy was a third of the bake's
    /// memory). `mesh` is then empty.
    void addTo(standin::Host& host, BakeJob* job, const VertexMesh* vertices = nullptr,
               bool handOver = false);

    /// The objects as loaded (the one object's mesh is `mesh`, moved out of it).
    const std::vector<meshfile::MeshObject>& objects() const { return objects_; }

  private:
    std::vector<meshfile::MeshObject> objects_;

  public:
    meshfile::Mesh mesh;
    // Per polygon of `mesh`: its object's name and its material's.
    std::vector<const std::string*> polygonObjectName, polygonMaterialName;
    // The node instance of each polygon, by its object's and material's sections.
    NodePlan plan;

  private:
    std::vector<std::uint32_t> polygonObject_;
    std::vector<HostItemId> polygonItems_, pointItems_;
    std::vector<std::uint32_t> pointInstances_;
};

}  // namespace tarnixcli
