// SPDX-License-Identifier: Apache-2.0
// Loading the picked objects of a command's mesh file, with the messages of loadMesh.
#include "cli/files/mesh_objects_input.h"

#include <cstdio>

#include "cli/files/cli_error.h"
#include "cli/files/mesh_input.h"
#include "cli/files/printable.h"

namespace tarnixcli {

// Loads the picked objects of a mesh file as separate meshes and, where a command needs it, joins
// them into one or insists on a single object. loadObjects settles the options, loads, then
// applies the polygon, normals and facing checks over the whole set. Its vector feeds joinedMesh,
// which records the source object of each polygon, or oneObject, which hands back the sole
// element. objectNames supplies the list of names for the error messages.
bool parseObjectsMode(const std::string& text) {
    if (text == "apart") return false;
    if (text == "merge") return true;
    throw CliError("bad --objects '" + text + "': expected apart or merge");
}

std::string objectNames(const std::vector<meshfile::MeshObject>& objects, std::size_t most) {
    std::string names;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Tested before appending, so a list of exactly `most` names gets no ellipsis: with most
        // 2, "a, b" stays whole and a third object makes it "a, b, ...".
        if (i == most) return names + ", ...";
        names += (i == 0 ? "" : ", ") + objects[i].name;
    }
    return names;
}

std::vector<meshfile::MeshObject> loadObjects(const std::string& path,
                                              meshfile::MeshFileOptions options,
                                              bool requirePolygons, bool warnFacing) {
    if (warnFacing) options.findFacing = true;
    options.containment.seconds = importSeconds(options.containment.seconds);
    std::vector<meshfile::MeshObject> objects;
    std::string error;
    if (!meshfile::loadMeshObjects(path, options, &objects, &error)) throw CliError(error);
    // A pick that matches nothing is reported by the loader as success with an empty list, so it
    // is told apart here. The second load drops the picks to learn the names the file does offer.
    if (objects.empty()) {
        meshfile::MeshFileOptions all = options;
        all.pickObjects.clear();
        std::vector<meshfile::MeshObject> every;
        meshfile::loadMeshObjects(path, all, &every, &error);
        throw CliError(printable(path) + ": --object picks none of its objects (" +
                       printable(objectNames(every)) + ")");
    }
    // The two flags combine differently: one object with polygons satisfies requirePolygons, while
    // a single object not welded by normals is enough for the hard edges notice.
    bool polygons = false, byNormals = true;
    for (const meshfile::MeshObject& object : objects) {
        polygons = polygons || !object.mesh.polygons.empty();
        byNormals = byNormals && object.info.weld.byNormals;
    }
    if (requirePolygons && !polygons) throw CliError(path + ": the mesh has no polygons");
    if (options.weld.hardEdges && !byNormals) {
        std::fprintf(stderr,
                     "tarnix: %s: --hard-edges: the file has no normals; points weld by "
                     "position alone\n",
                     path.c_str());
    }
    if (warnFacing) {
        for (const meshfile::MeshObject& object : objects) {
            const std::string warning = inwardPartsWarning(object.info.facing);
            if (warning.empty()) continue;
            if (objects.size() == 1) {
                std::fprintf(stderr, "tarnix: %s: %s", path.c_str(), warning.c_str());
            } else {
                std::fprintf(stderr, "tarnix: %s: object %s: %s", path.c_str(),
                             printable(object.name).c_str(), warning.c_str());
            }
        }
    }
    return objects;
}

// Concatenates points and polygons in object order. `polygonObject` must not be null; its old
// content is dropped, and entry p becomes the index in `objects` of the object that polygon p came
// from.
meshfile::Mesh joinedMesh(const std::vector<meshfile::MeshObject>& objects,
                          std::vector<std::uint32_t>* polygonObject) {
    meshfile::Mesh joined;
    bool normals = true, uvs = true;
    for (const meshfile::MeshObject& object : objects) {
        // Normals and uvs are kept only if every object with polygons has them, since a gap would
        // shift the values of later polygons. An object without polygons has no corners to fill
        // and so does not veto them.
        normals = normals && (!object.mesh.normals.empty() || object.mesh.polygons.empty());
        uvs = uvs && (!object.mesh.uvs.empty() || object.mesh.polygons.empty());
    }
    polygonObject->clear();
    std::size_t polygons = 0, corners = 0;
    for (const meshfile::MeshObject& object : objects) {
        polygons += object.mesh.polygons.size();
        corners += object.mesh.polygons.cornerCount();
    }
    joined.polygons.reserve(polygons, corners);
    if (normals) joined.normals.reserve(polygons, corners);
    if (uvs) joined.uvs.reserve(polygons, corners);
    for (std::size_t o = 0; o < objects.size(); ++o) {
        const meshfile::Mesh& mesh = objects[o].mesh;
        // Taken before this object's points are added, so it is the index of its first point in
        // the joined mesh. After a first object of 8 points, corner 0 of the second becomes 8. The
        // joined point count must fit 32 bits.
        const auto base = static_cast<std::uint32_t>(joined.points.size());
        joined.points.insert(joined.points.end(), mesh.points.begin(), mesh.points.end());
        for (const auto polygon : mesh.polygons) {
            joined.polygons.push_back(polygon);
            for (std::uint32_t& v : joined.polygons.back()) v += base;
            polygonObject->push_back(static_cast<std::uint32_t>(o));
        }
        if (normals) joined.normals.append(mesh.normals);
        if (uvs) joined.uvs.append(mesh.uvs);
    }
    return joined;
}

// Both no object and several are refused. The reference points into the caller's vector, so it
// holds only until that vector is resized or destroyed.
meshfile::MeshObject& oneObject(std::vector<meshfile::MeshObject>& objects, const std::string& path,
                                const std::string& command) {
    if (objects.size() != 1) {
        throw CliError(printable(path) + ": " + command + " takes a point on one object; " +
                       std::to_string(objects.size()) + " are picked (" +
                       printable(objectNames(objects)) + "): pick one with --object NAME");
    }
    return objects.front();
}

}  // namespace tarnixcli
