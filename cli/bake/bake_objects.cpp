// SPDX-License-Identifier: Apache-2.0
// The bake's objects loaded, joined and added to the host, with their instances.
#include "cli/bake/bake_objects.h"

#include <utility>

#include "cli/files/mesh_objects_input.h"

namespace tarnixcli {

namespace {

/// For each vertex, the value of the first polygon that uses it (`otherwise` for a vertex no
/// polygon uses).
template <class Value>
std::vector<Value> byFirstPolygon(const VertexMesh& vertices, const std::vector<Value>& polygons,
                                  Value otherwise) {
    std::vector<bool> placed(vertices.positions.size(), false);
    std::vector<Value> values(vertices.positions.size(), otherwise);
    for (std::size_t p = 0; p < vertices.polygons.size(); ++p) {
        for (const std::uint32_t v : vertices.polygons[p]) {
            if (placed[v]) continue;
            placed[v] = true;
            values[v] = polygons[p];
        }
    }
    return values;
}

}  // namespace

BakeObjects::BakeObjects(const BakeOptions& o, const NodeSetup& setup)
    : objects_(loadObjects(o.meshPath, o.node.meshFile, true, true)), plan(setup.plan(objects_)) {
    for (const meshfile::MeshObject& object : objects_) {
        for (std::size_t p = 0; p < object.mesh.polygons.size(); ++p) {
            polygonObjectName.push_back(&object.name);
            polygonMaterialName.push_back(&materialOf(object, p));
        }
    }
    if (objects_.size() == 1) {
        mesh = std::move(objects_.front().mesh);
    } else {
        mesh = joinedMesh(objects_, &polygonObject_);
    }
}

void BakeObjects::addTo(standin::Host& host, BakeJob* job, const VertexMesh* vertices,
                        bool handOver) {
    pointItems_.clear();
    polygonItems_.clear();
    pointInstances_.clear();
    job->polygonInstances = plan.polygons();
    if (vertices != nullptr && job->polygonInstances != nullptr) {
        pointInstances_ = byFirstPolygon(*vertices, plan.polygonInstance, std::uint32_t{0});
        job->pointInstances = &pointInstances_;
    }
    if (objects_.size() == 1) {
        if (!handOver) {
            job->object = host.addObject(mesh);
            return;
        }
        // Neither the host nor the node reads texture coordinates or file normals, and the
        // bake has its UVs in its triangles by now: the mesh goes without them (on a big mesh
        // they are a third of it).
        mesh.uvs = decltype(mesh.uvs){};
        mesh.normals = decltype(mesh.normals){};
        job->object = host.addObject(std::move(mesh));
        mesh = meshfile::Mesh();
        job->mesh = &host.objectMesh(job->object);
        return;
    }
    std::vector<HostItemId> items;
    for (const meshfile::MeshObject& object : objects_) {
        items.push_back(host.addObject(object.mesh));
    }
    for (const std::uint32_t o : polygonObject_) polygonItems_.push_back(items[o]);
    job->object = items.front();
    job->polygonObjects = &polygonItems_;
    if (vertices != nullptr) {
        pointItems_ = byFirstPolygon(*vertices, polygonItems_, items.front());
        job->pointObjects = &pointItems_;
    }
}

}  // namespace tarnixcli
