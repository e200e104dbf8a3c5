// SPDX-License-Identifier: Apache-2.0
// Prints a digest of every part of each mesh file as the loader gives it, for comparing two
// builds' loaders bit for bit:
//   bench_mesh_digest FILE...
// One line per file (or its error) with the counts and a 64-bit FNV-1a hash of the points,
// the polygons' corners, the normals, the texture coordinates, the materials and what the
// weld and the repair did; then one line per object of loadMeshObjects, likewise.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "meshfile/mesh_file.h"

namespace {

class Digest {
  public:
    void add(const void* data, std::size_t bytes) {
        const auto* at = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) hash_ = (hash_ ^ at[i]) * 0x100000001b3ULL;
    }
    template <typename T>
    void value(const T& v) {
        add(&v, sizeof v);
    }
    std::uint64_t hash() const { return hash_; }

  private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

std::string meshLine(const meshfile::Mesh& mesh, const meshfile::MeshFileInfo& info) {
    Digest points, polygons, normals, uvs, materials;
    points.add(mesh.points.data(), mesh.points.size() * sizeof(mesh.points[0]));
    for (const auto& polygon : mesh.polygons) {
        polygons.value(std::uint64_t(polygon.size()));
        polygons.add(polygon.data(), polygon.size() * sizeof(polygon[0]));
    }
    for (const auto& list : mesh.normals) {
        normals.value(std::uint64_t(list.size()));
        normals.add(list.data(), list.size() * sizeof(list[0]));
    }
    for (const auto& list : mesh.uvs) {
        uvs.value(std::uint64_t(list.size()));
        uvs.add(list.data(), list.size() * sizeof(list[0]));
    }
    materials.add(mesh.materials.data(), mesh.materials.size() * sizeof(mesh.materials[0]));
    char line[512];
    std::snprintf(line, sizeof line,
                  "points %zu %016llx polygons %zu %016llx normals %zu %016llx uvs %zu %016llx "
                  "materials %zu %016llx weld %zu/%zu/%zu repair %zu %zu skipped %zu",
                  mesh.points.size(), static_cast<unsigned long long>(points.hash()),
                  mesh.polygons.size(), static_cast<unsigned long long>(polygons.hash()),
                  mesh.normals.size(), static_cast<unsigned long long>(normals.hash()),
                  mesh.uvs.size(), static_cast<unsigned long long>(uvs.hash()),
                  mesh.materials.size(), static_cast<unsigned long long>(materials.hash()),
                  info.weld.filePoints, info.weld.splitPoints, mesh.points.size(),
                  info.repair.droppedPolygons, info.repair.insertedPoints, info.skippedPrimitives);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        meshfile::MeshFileOptions options;
        meshfile::Mesh mesh;
        meshfile::MeshFileInfo info;
        std::string error;
        if (!meshfile::loadMeshFile(path, options, &mesh, &error, &info)) {
            std::printf("%s: error: %s\n", path.c_str(), error.c_str());
            continue;
        }
        std::printf("%s: %s\n", path.c_str(), meshLine(mesh, info).c_str());
        std::vector<meshfile::MeshObject> objects;
        if (!meshfile::loadMeshObjects(path, options, &objects, &error)) {
            std::printf("%s: objects error: %s\n", path.c_str(), error.c_str());
            continue;
        }
        for (const meshfile::MeshObject& object : objects) {
            std::string names;
            for (const std::string& m : object.materials) names += " " + m;
            std::printf("%s: object %s [%s]: %s\n", path.c_str(), object.name.c_str(),
                        names.c_str(), meshLine(object.mesh, object.info).c_str());
        }
    }
    return 0;
}
