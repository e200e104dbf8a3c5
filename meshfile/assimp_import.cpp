// SPDX-License-Identifier: Apache-2.0
// Mesh files of the formats other than OBJ, read through assimp into one mesh.
#include "meshfile/assimp_import.h"

#include <assimp/BaseImporter.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "meshfile/mesh_facing.h"
#include "meshfile/regular_files.h"

namespace meshfile {

namespace {

// The importer of each format, by the name assimp gives it.
const char* importerName(ImportFormat format) {
    switch (format) {
        case ImportFormat::Ply:
            return "Stanford Polygon Library (PLY) Importer";
        case ImportFormat::Stl:
            return "Stereolithography (STL) Importer";
        case ImportFormat::Off:
            return "OFF Importer";
        case ImportFormat::Gltf:
            return "glTF2 Importer";
        case ImportFormat::Fbx:
            return "Autodesk FBX Importer";
        case ImportFormat::Collada:
            return "Collada Importer";
        case ImportFormat::ThreeDs:
            return "Discreet 3DS Importer";
    }
    return "";
}

/// Leaves only the format's importer registered; the others are the caller's to delete.
std::vector<Assimp::BaseImporter*> keepOnly(Assimp::Importer* importer, ImportFormat format) {
    std::vector<Assimp::BaseImporter*> removed;
    for (std::size_t i = 0; i < importer->GetImporterCount(); ++i) {
        const aiImporterDesc* info = importer->GetImporterInfo(i);
        if (info == nullptr || std::strcmp(info->mName, importerName(format)) != 0) {
            removed.push_back(importer->GetImporter(i));
        }
    }
    for (Assimp::BaseImporter* other : removed) importer->UnregisterLoader(other);
    return removed;
}

// What the importers report while they read. Some of them read past a fault in the
// geometry, saying so only in their log (as an error or a warning, among messages that
// change nothing): a face dropped, an index moved into range, a geometry left out. Those
// messages are caught for the thread that imports (an import runs on its caller's thread),
// so that such a read is refused rather than answered with another mesh than the file's.
thread_local std::string* importFault = nullptr;

class FaultLog : public Assimp::LogStream {
  public:
    void write(const char* message) override {
        if (importFault == nullptr || !importFault->empty()) return;
        const std::string_view text(message);  // "Warn,  T0: text" or "Error, T0: text"
        const std::size_t start = text.find(": ");
        const std::string_view body = start == text.npos ? text : text.substr(start + 2);
        for (std::string_view fault : {
                 "polygon vertex index out of range",  // FBX: the geometry is left out
                 "Vertex index overflow",              // 3DS: the index is moved into range
                 "out-of-range indices",               // glTF: the faces are dropped
             }) {
            if (body.find(fault) != std::string_view::npos) {
                *importFault = oneLine(std::string(body));
                return;
            }
        }
    }
};

/// Collects the importers' faults into `fault` while it lives, on this thread.
class ImportLog {
  public:
    explicit ImportLog(std::string* fault) {
        static std::once_flag created;
        std::call_once(created, [] {
            Assimp::DefaultLogger::create("", Assimp::Logger::NORMAL, 0);
            Assimp::DefaultLogger::get()->attachStream(new FaultLog,
                                                       Assimp::Logger::Warn | Assimp::Logger::Err);
        });
        importFault = fault;
    }
    ~ImportLog() { importFault = nullptr; }
    ImportLog(const ImportLog&) = delete;
    ImportLog& operator=(const ImportLog&) = delete;
};

struct Placement {
    const aiMesh* mesh;
    aiMatrix4x4 transform;
    const aiNode* node;  // that places it: one object per node
};

/// The meshes as the nodes place them, depth first in file order; false when more would be
/// placed than the limits allow (which also bounds instancing that multiplies).
bool placeMeshes(const aiScene* scene, const ImportLimits& limits, std::vector<Placement>* out,
                 std::string* fault) {
    std::vector<std::pair<const aiNode*, aiMatrix4x4>> stack = {
        {scene->mRootNode, scene->mRootNode->mTransformation}};
    std::uint64_t vertices = 0, faces = 0;
    while (!stack.empty()) {
        auto [node, transform] = stack.back();
        stack.pop_back();
        for (unsigned m = 0; m < node->mNumMeshes; ++m) {
            const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
            vertices += mesh->mNumVertices;
            faces += mesh->mNumFaces;
            if (vertices > limits.points) {
                *fault = "more than the limit of " + std::to_string(limits.points) + " points";
                return false;
            }
            if (faces > limits.polygons) {
                *fault = "more than the limit of " + std::to_string(limits.polygons) + " polygons";
                return false;
            }
            out->push_back({mesh, transform, node});
        }
        for (unsigned c = node->mNumChildren; c-- > 0;) {
            stack.emplace_back(node->mChildren[c], transform * node->mChildren[c]->mTransformation);
        }
    }
    return true;
}

// Builds the one mesh from the placed meshes.
class SceneMesh {
  public:
    explicit SceneMesh(const ImportLimits& limits) : limits_(limits) {}

    bool add(const Placement& placed, std::string* fault);
    std::size_t polygonCount() const { return mesh_.polygons.size(); }
    Mesh finish(ImportStats* stats);

  private:
    bool addFaces(const aiMesh* mesh, std::uint32_t base, const aiMatrix3x3& normalTurn,
                  bool mirrored, std::string* fault);

    const ImportLimits& limits_;
    Mesh mesh_;
    bool normals_ = true;
    bool uvs_ = true;
    std::size_t skipped_ = 0;
};

bool SceneMesh::add(const Placement& placed, std::string* fault) {
    const aiMesh* mesh = placed.mesh;
    const bool identity = placed.transform == aiMatrix4x4();
    const std::uint32_t base = static_cast<std::uint32_t>(mesh_.points.size());
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
        aiVector3D p = mesh->mVertices[v];
        if (!identity) p = placed.transform * p;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            *fault = "vertex " + std::to_string(base + v + 1) + " is out of range";
            return false;
        }
        mesh_.points.push_back({p.x, p.y, p.z});
    }
    normals_ = normals_ && mesh->HasNormals();
    uvs_ = uvs_ && mesh->HasTextureCoords(0);
    aiMatrix3x3 normalTurn(placed.transform);
    // A transform that mirrors (of negative determinant) reverses the winding of what it
    // places; its polygons are reversed back, so that they face outward as in the file.
    const bool mirrored = !identity && normalTurn.Determinant() < 0;
    normalTurn.Inverse().Transpose();
    return addFaces(mesh, base, identity ? aiMatrix3x3() : normalTurn, mirrored, fault);
}

bool SceneMesh::addFaces(const aiMesh* mesh, std::uint32_t base, const aiMatrix3x3& normalTurn,
                         bool mirrored, std::string* fault) {
    const bool turn = !(normalTurn == aiMatrix3x3());
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices < 3) {
            ++skipped_;
            continue;
        }
        if (face.mNumIndices > limits_.polygonSize) {
            *fault = "a polygon of " + std::to_string(face.mNumIndices) +
                     " corners, more than the limit of " + std::to_string(limits_.polygonSize);
            return false;
        }
        std::vector<std::uint32_t> polygon(face.mNumIndices);
        std::vector<std::array<float, 3>> normals;
        std::vector<std::array<float, 2>> uvs;
        for (unsigned k = 0; k < face.mNumIndices; ++k) {
            const unsigned v = face.mIndices[k];
            if (v >= mesh->mNumVertices) {
                *fault = "a face refers past its mesh's vertices";
                return false;
            }
            polygon[k] = base + v;
            if (normals_) {
                aiVector3D n = mesh->mNormals[v];
                if (turn) n = (normalTurn * n).NormalizeSafe();
                normals.push_back({n.x, n.y, n.z});
            }
            if (uvs_) uvs.push_back({mesh->mTextureCoords[0][v].x, mesh->mTextureCoords[0][v].y});
        }
        if (mirrored) {
            reverseCorners(&polygon);
            reverseCorners(&normals);
            reverseCorners(&uvs);
        }
        mesh_.polygons.push_back(polygon);
        if (normals_) mesh_.normals.push_back(normals);
        if (uvs_) mesh_.uvs.push_back(uvs);
    }
    return true;
}

Mesh SceneMesh::finish(ImportStats* stats) {
    if (!normals_ || mesh_.polygons.empty()) mesh_.normals.clear();
    if (!uvs_ || mesh_.polygons.empty()) mesh_.uvs.clear();
    stats->skippedPrimitives = skipped_;
    return std::move(mesh_);
}

/// The corners of the scene's largest face, read before the structure check, which refuses
/// a face of more than AI_MAX_FACE_INDICES corners in words that do not say so. Only what
/// that check reads first is read, and only where it is there.
unsigned largestFace(const aiScene* scene) {
    unsigned most = 0;
    for (unsigned m = 0; scene->mMeshes != nullptr && m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned f = 0; mesh != nullptr && mesh->mFaces != nullptr && f < mesh->mNumFaces;
             ++f) {
            most = std::max(most, mesh->mFaces[f].mNumIndices);
        }
    }
    return most;
}

void configure(Assimp::Importer* importer) {
    importer->SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_CAMERAS, false);
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_LIGHTS, false);
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_ANIMATIONS, false);
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_TEXTURES, false);
}

bool buildMesh(const aiScene* scene, const ImportLimits& limits, Mesh* mesh, ImportStats* stats,
               std::string* fault) {
    std::vector<Placement> placements;
    if (scene->mRootNode != nullptr && !placeMeshes(scene, limits, &placements, fault)) {
        return false;
    }
    SceneMesh built(limits);
    FileObjects objects;
    const aiNode* last = nullptr;
    for (const Placement& placed : placements) {
        const std::size_t first = built.polygonCount();
        if (!built.add(placed, fault)) return false;
        if (placed.node != last) objects.objects.push_back({first, placed.node->mName.C_Str()});
        last = placed.node;
        const unsigned m = placed.mesh->mMaterialIndex;
        const std::string material = scene->mMaterials != nullptr && m < scene->mNumMaterials
                                         ? scene->mMaterials[m]->GetName().C_Str()
                                         : "";
        objects.materials.push_back({first, material});
    }
    *mesh = built.finish(stats);
    stats->objects = std::move(objects);
    return true;
}

}  // namespace

std::string oneLine(const std::string& text, std::size_t most) {
    std::string line;
    for (char c : text) {
        // Only the layout goes: the other bytes stay as the file has them, for the command
        // to escape when it prints the message.
        const bool blank = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        const char out = blank ? ' ' : c;
        if (out == ' ' && (line.empty() || line.back() == ' ')) continue;
        line.push_back(out);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() > most) line = line.substr(0, most - 3) + "...";
    return line;
}

bool importMeshFile(const std::string& path, ImportFormat format, const ImportLimits& limits,
                    Mesh* mesh, ImportStats* stats, std::string* error) {
    Assimp::Importer importer;
    std::vector<Assimp::BaseImporter*> others = keepOnly(&importer, format);
    // Every file the importer opens is a regular file within the size limit, judged before
    // it reads (meshfile/regular_files.h).
    auto* io = new RegularFileSystem(limits.fileBytes);  // the importer owns it
    importer.SetIOHandler(io);
    configure(&importer);
    std::string logged;
    const aiScene* scene = nullptr;
    {
        const ImportLog log(&logged);
        scene = importer.ReadFile(path, 0);
    }
    std::string fault;
    const unsigned largest = scene == nullptr ? 0 : largestFace(scene);
    if (scene != nullptr && !logged.empty()) {
        fault = logged;
        scene = nullptr;
    } else if (largest > AI_MAX_FACE_INDICES) {
        fault = "a polygon of " + std::to_string(largest) + " corners, more than the " +
                std::to_string(AI_MAX_FACE_INDICES) + " the " + importerName(format) + " takes";
        scene = nullptr;
    } else if (scene != nullptr) {
        scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
    }
    bool loaded = false;
    if (scene == nullptr) {
        if (fault.empty()) {
            fault = !io->refusal().empty() ? io->refusal() : oneLine(importer.GetErrorString());
        }
        if (fault.empty()) fault = "the importer gave no reason";
    } else {
        Mesh result;
        ImportStats resultStats;
        loaded = buildMesh(scene, limits, &result, &resultStats, &fault);
        if (loaded) {
            *mesh = std::move(result);
            if (stats != nullptr) *stats = resultStats;
        }
    }
    importer.FreeScene();
    for (Assimp::BaseImporter* other : others) delete other;
    if (!loaded) *error = path + ": " + fault;
    return loaded;
}

}  // namespace meshfile

// Sanitizer builds read this for their leak report: the system's import library is not
// instrumented and leaks on some of its own error paths (the partial scene of a malformed
// file, the inflater of a deflated FBX array cut short). A leak whose stack passes through
// that library is not ours; nor is one allocated inside zlib, which libraries call and our
// code never does: the stack of such an allocation is cut at zlib's own frame (built without
// frame pointers), so it never shows the import library's. Every other leak is still reported.
// Every program that imports through this file gets it, so no run needs a suppressions
// file of its own; the list of suppressions used is not printed, so that a refusal stays
// the one line the command writes.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\nleak:libz.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
