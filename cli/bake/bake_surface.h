// SPDX-License-Identifier: Apache-2.0
// What a bake needs of its mesh beyond the object the node sees: the file's own vertices
// (cli/bake/vertex_mesh.h) and their frames, and the node's part of the surface maps.
#pragma once

#include <memory>

#include "cli/bake/bake.h"
#include "cli/bake/bake_command.h"
#include "cli/bake/surface_maps.h"
#include "cli/bake/vertex_mesh.h"
#include "meshfile/mesh.h"

namespace tarnixcli {

/// Made once and kept in place: the frames refer to the vertices and the source to the frames.
struct BakeSurface {
    VertexMesh vertices;
    std::unique_ptr<SurfaceFrames> frames;  // of `vertices` over the object
    SurfaceMapSource source;                // once prepared
    // Once prepared, the source of each instance of the driver (the first is `source`),
    // each with the first instance's outputs, which the driver evaluates in any instance.
    std::vector<SurfaceMapSource> sources;
};

/// The vertices of the bake's mesh file, read again without the weld (a CliError naming the
/// file when it cannot be), with the normals of `object` (the file as the node sees it) that
/// --smooth asks for, and their frames. `object` must outlive the result. With `picked`, the
/// file is read as the bake's objects are (meshfile/mesh_file.h: loadMeshObjects, with the
/// --object and --objects of `o`; several joined as joinedMesh joins them); without, as one
/// object, as loadMeshFile reads it.
std::unique_ptr<BakeSurface> bakeSurface(const BakeOptions& o, const meshfile::Mesh& object,
                                         bool picked = false);

/// The surface maps' bump depth D: --bump-depth, or BUMP_DEPTH_OF_SIZE of the object's
/// diagonal as the render takes it.
double bakeBumpDepth(const BakeOptions& o, const meshfile::Mesh& object);

/// Fills the source from the prepared node at the bake's time, and one for each further
/// instance of the driver; answers them for the job (the instance's at its index).
const SurfaceMapSource* prepareSurface(BakeSurface* surface, NodeDriver& driver,
                                       const BakeOptions& o, const meshfile::Mesh& object);

/// A CliError when an output needs tangents (TangentNormal) and the vertices have none.
void requireTangents(const BakeSurface& surface, const std::vector<BakeOutput>& outputs,
                     const std::string& meshPath);

}  // namespace tarnixcli
