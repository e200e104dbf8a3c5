// SPDX-License-Identifier: Apache-2.0
// The file's own vertices of a bake's mesh, their frames and the surface maps' source.
#include "cli/bake/bake_surface.h"

#include "cli/bake/bake.h"
#include "cli/files/cli_error.h"
#include "cli/files/mesh_input.h"
#include "cli/files/mesh_objects_input.h"
#include "cli/render/surface_shading.h"  // BUMP_DEPTH_OF_SIZE
#include "cli/setup/object_size.h"
#include "cli/setup/setting_values.h"  // degreesToRadians

namespace tarnixcli {

namespace {

/// The picked objects of the file, as one mesh when there are several.
meshfile::Mesh pickedMesh(const std::string& path, const meshfile::MeshFileOptions& options) {
    std::vector<meshfile::MeshObject> objects = loadObjects(path, options, true);
    if (objects.size() == 1) return std::move(objects.front().mesh);
    std::vector<std::uint32_t> polygonObject;
    return joinedMesh(objects, &polygonObject);
}

}  // namespace

std::unique_ptr<BakeSurface> bakeSurface(const BakeOptions& o, const meshfile::Mesh& object,
                                         bool picked) {
    // The file's own vertices, its polygons repaired as the object's are (the repair drops
    // and splits polygons alike with and without the weld), so that they pair one to one.
    meshfile::MeshFileOptions asFiled = o.node.meshFile;
    asFiled.weld = {meshfile::WeldMode::None, 0.0};
    asFiled.outward = false;
    const meshfile::Mesh file =
        picked ? pickedMesh(o.meshPath, asFiled) : loadMesh(o.meshPath, asFiled, true);
    auto surface = std::make_unique<BakeSurface>();
    surface->vertices =
        vertexMesh(file, object, o.smoothDegrees >= 0.0 ? degreesToRadians(o.smoothDegrees) : -1.0);
    surface->frames = std::make_unique<SurfaceFrames>(surface->vertices, object);
    surface->source.frames = surface->frames.get();
    return surface;
}

double bakeBumpDepth(const BakeOptions& o, const meshfile::Mesh& object) {
    return o.bumpDepth >= 0.0 ? o.bumpDepth : BUMP_DEPTH_OF_SIZE * objectSizeOf(object).diagonal;
}

const SurfaceMapSource* prepareSurface(BakeSurface* surface, NodeDriver& driver,
                                       const BakeOptions& o, const meshfile::Mesh& object) {
    surface->source =
        surfaceMapSource(driver, o.node.frame / o.node.framesPerSecond, bakeBumpDepth(o, object));
    surface->source.frames = surface->frames.get();
    surface->sources = {surface->source};
    const std::size_t selected = driver.selected();
    for (std::size_t k = 1; k < driver.instanceCount(); ++k) {
        driver.select(k);
        SurfaceMapSource own = surfaceMapSource(driver, o.node.frame / o.node.framesPerSecond,
                                                bakeBumpDepth(o, object));
        own.alpha = surface->source.alpha;
        own.bump = surface->source.bump;
        own.frames = surface->frames.get();
        surface->sources.push_back(own);
    }
    driver.select(selected);
    return surface->sources.data();
}

void requireTangents(const BakeSurface& surface, const std::vector<BakeOutput>& outputs,
                     const std::string& meshPath) {
    if (!surface.vertices.tangents.empty()) return;
    for (const BakeOutput& output : outputs) {
        if (output.map == SurfaceMap::TangentNormal) {
            throw CliError(meshPath + " has no texture coordinates, so no tangents for " +
                           output.name);
        }
    }
}

}  // namespace tarnixcli
