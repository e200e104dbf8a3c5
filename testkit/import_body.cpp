// SPDX-License-Identifier: Apache-2.0
#include "testkit/import_body.h"

#include <unistd.h>  // getpid

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "meshfile/mesh_file.h"

namespace tarnix::fuzz {

namespace {

// Turns fuzz bytes into a temporary mesh file, loads it under tight limits and reports the first
// broken rule as text. A refused load goes to checkError and must leave the caller's mesh as it
// was; an accepted one goes to checkMesh and is then loaded again to show that the result repeats.
// Both paths meet at the removal of the file.
const char* const EXTENSIONS[] = {"obj", "ply", "stl", "off", "gltf", "glb", "fbx", "dae", "3ds"};

std::string casePath(std::uint8_t pick) {
    // The remainder keeps every byte in range: with nine extensions, 0 and 9 both give "obj" and
    // 255 gives "off". The process id keeps fuzzers running side by side off each other's files.
    const std::size_t count = sizeof(EXTENSIONS) / sizeof(EXTENSIONS[0]);
    return (std::filesystem::temp_directory_path() /
            ("tarnix_import_fuzz_" + std::to_string(::getpid()) + "." + EXTENSIONS[pick % count]))
        .string();
}

meshfile::MeshFileOptions caseOptions() {
    meshfile::MeshFileOptions options;
    options.limits.fileBytes = 1 << 20;
    options.limits.points = 1 << 20;
    options.limits.polygons = 1 << 20;
    options.limits.polygonSize = 1 << 12;
    options.containment.seconds = 5;  // an input the importer hangs on is refused, not a hang
    options.containment.memoryBytes = std::uint64_t(1) << 30;
    return options;
}

std::string checkMesh(const meshfile::Mesh& mesh) {
    for (const auto& polygon : mesh.polygons) {
        if (polygon.size() < 3) return "a polygon of fewer than 3 corners";
        for (std::uint32_t index : polygon) {
            if (index >= mesh.points.size()) return "polygon vertex beyond the points";
        }
    }
    // Normals may be absent altogether. This size check must come before the loop below, which
    // indexes normals by polygon number; the same holds for uvs.
    if (!mesh.normals.empty() && mesh.normals.size() != mesh.polygons.size()) {
        return "normals not parallel to the polygons";
    }
    if (!mesh.uvs.empty() && mesh.uvs.size() != mesh.polygons.size()) {
        return "texture coordinates not parallel to the polygons";
    }
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        if (!mesh.normals.empty() && mesh.normals[p].size() != mesh.polygons[p].size()) {
            return "a polygon's normals are not one per corner";
        }
        if (!mesh.uvs.empty() && mesh.uvs[p].size() != mesh.polygons[p].size()) {
            return "a polygon's texture coordinates are not one per corner";
        }
    }
    return "";
}

std::string checkError(const std::string& error, const std::string& path) {
    if (error.empty()) return "failed without an error";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (error.rfind(path + ":", 0) != 0) return "error does not name the file: " + error;
    // One line; the bytes it quotes from the file are the command's to escape as it prints.
    for (char c : error) {
        if (c == '\n' || c == '\r') return "a line break in the error";
    }
    return "";
}

}  // namespace

std::string runImportCase(const std::uint8_t* data, std::size_t size) {
    // The case is the import as the command runs it, in a child process; a harness that
    // runs a second thread (libFuzzer's memory watch) would have it run in this one.
    if (!meshfile::canContainImport()) {
        return "the import cannot run in a child: more than one thread runs (libFuzzer: "
               "-rss_limit_mb=0)";
    }
    // Empty input takes index 0, so it becomes an empty "obj" file.
    const std::string path = casePath(size > 0 ? data[0] : 0);
    {
        // The inner scope closes the stream, so the bytes are flushed before the loader opens the
        // path.
        std::ofstream out(path, std::ios::binary);
        if (size > 1) out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    meshfile::Mesh mesh;
    // One marker point makes a failed load that clears or fills the mesh show up in the counts
    // checked below.
    mesh.points = {{1.0f, 2.0f, 3.0f}};
    std::string error;
    const bool loaded = meshfile::loadMeshFile(path, caseOptions(), &mesh, &error);
    std::string failure;
    if (!loaded) {
        failure = checkError(error, path);
        if (failure.empty() && (mesh.points.size() != 1 || !mesh.polygons.empty())) {
            failure = "a failed load changed the mesh";
        }
    } else {
        failure = checkMesh(mesh);
        meshfile::Mesh again;
        // The second load starts from a fresh mesh and runs only if the first one passed
        // checkMesh.
        if (failure.empty() && (!meshfile::loadMeshFile(path, caseOptions(), &again, &error) ||
                                again.points != mesh.points || again.polygons != mesh.polygons)) {
            failure = "the same file loaded differently";
        }
    }
    std::remove(path.c_str());
    return failure;
}

}  // namespace tarnix::fuzz
