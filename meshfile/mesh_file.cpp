// Loading a mesh file of any format: the file read within its limits, its format detected,
// OBJ read by its own loader and every other format checked and then imported through
// assimp, the result welded, repaired and turned outward as asked.
#include "meshfile/mesh_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "meshfile/check.h"
#include "meshfile/obj_loader.h"

namespace meshfile {

namespace {

constexpr std::size_t HEAD_BYTES = 1 << 16;

ImportFormat importFormat(MeshFormat format) {
    switch (format) {
        case MeshFormat::Ply:
            return ImportFormat::Ply;
        case MeshFormat::Stl:
            return ImportFormat::Stl;
        case MeshFormat::Off:
            return ImportFormat::Off;
        case MeshFormat::Fbx:
            return ImportFormat::Fbx;
        case MeshFormat::Collada:
            return ImportFormat::Collada;
        case MeshFormat::ThreeDs:
            return ImportFormat::ThreeDs;
        case MeshFormat::Obj:
        case MeshFormat::Gltf:
        case MeshFormat::Glb:
            break;
    }
    return ImportFormat::Gltf;
}

// Reading

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// Reads at most `most` bytes from the start of a regular file of at most `limit` bytes.
bool readHead(const std::string& path, std::uint64_t limit, std::size_t most, std::string* head,
              std::uint64_t* size, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    if (*size > limit) {
        *error = path + ": " + std::to_string(*size) + " bytes, more than the limit of " +
                 std::to_string(limit);
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    head->resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, *size)));
    head->resize(std::fread(head->data(), 1, head->size(), file.get()));
    if (std::ferror(file.get()) != 0) {
        *error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool checkLimits(const Mesh& mesh, const ImportLimits& limits, std::string* fault) {
    if (mesh.points.size() > limits.points) {
        *fault = "more than the limit of " + std::to_string(limits.points) + " points";
        return false;
    }
    if (mesh.polygons.size() > limits.polygons) {
        *fault = "more than the limit of " + std::to_string(limits.polygons) + " polygons";
        return false;
    }
    for (const auto& polygon : mesh.polygons) {
        if (polygon.size() > limits.polygonSize) {
            *fault = "a polygon of " + std::to_string(polygon.size()) +
                     " corners, more than the limit of " + std::to_string(limits.polygonSize);
            return false;
        }
    }
    return true;
}

bool loadObj(const std::string& path, const ImportLimits& limits, Mesh* mesh, std::string* error) {
    std::string text;
    std::uint64_t size = 0;
    if (!readHead(path, limits.fileBytes, static_cast<std::size_t>(limits.fileBytes), &text, &size,
                  error)) {
        return false;
    }
    Mesh result;
    if (!loadObjText(text, path, &result, error)) {
        // The loader quotes the file's words, however long: what follows the file's name
        // (kept as it is given) is cut to a line.
        const bool named = error->rfind(path, 0) == 0;
        *error = named ? path + oneLine(error->substr(path.size())) : oneLine(*error);
        return false;
    }
    std::string fault;
    if (!checkLimits(result, limits, &fault)) {
        *error = path + ": " + fault;
        return false;
    }
    *mesh = std::move(result);
    return true;
}

WeldMode effectiveWeld(WeldMode mode, MeshFormat format) {
    if (mode != WeldMode::Auto) return mode;
    return format == MeshFormat::Obj ? WeldMode::None : WeldMode::Exact;
}

}  // namespace

bool loadMeshFile(const std::string& path, const MeshFileOptions& options, Mesh* mesh,
                  std::string* error, MeshFileInfo* info) {
    const WeldOptions& weld = options.weld;
    if (weld.mode == WeldMode::Within && !(std::isfinite(weld.eps) && weld.eps > 0.0)) {
        *error = path + ": the weld distance must be a finite number greater than 0";
        return false;
    }
    if (!(std::isfinite(options.repairShare) && options.repairShare >= 0.0)) {
        *error = path + ": the repair tolerance must be a finite number of at least 0";
        return false;
    }
    std::string head;
    std::uint64_t size = 0;
    if (!readHead(path, options.limits.fileBytes, HEAD_BYTES, &head, &size, error)) return false;
    MeshFormat format = MeshFormat::Obj;
    if (!detectMeshFormat(head, size, path, &format)) {
        *error = path + ": not a mesh file (tarnix reads " + readFormatsList() + ")";
        return false;
    }
    Mesh result;
    MeshFileInfo resultInfo;
    resultInfo.format = format;
    if (format == MeshFormat::Obj) {
        if (!loadObj(path, options.limits, &result, error)) return false;
    } else {
        ImportStats stats;
        std::string fault;
        std::uint64_t unused = 0;
        const auto whole = [&](std::string* text) {
            return readHead(path, options.limits.fileBytes,
                            static_cast<std::size_t>(options.limits.fileBytes), text, &unused,
                            &fault);
        };
        if (!importerCanTake(format, head, whole, &fault)) {
            *error = fault.rfind(path + ":", 0) == 0 ? fault : path + ": " + fault;
            return false;
        }
        if (!importContained(path, importFormat(format), options.limits, options.containment,
                             &result, &stats, error)) {
            return false;
        }
        resultInfo.skippedPrimitives = stats.skippedPrimitives;
    }
    resultInfo.weld =
        weldPoints(&result, effectiveWeld(weld.mode, format), weld.eps, weld.hardEdges);
    if (options.repair) {
        resultInfo.repair = repairMesh(&result, repairTolerance(result, options.repairShare));
    }
    if (options.outward) {
        resultInfo.facing = turnOutward(&result);
    } else if (options.findFacing) {
        resultInfo.facing = findFacing(result);
    }
    *mesh = std::move(result);
    if (info != nullptr) *info = resultInfo;
    return true;
}

}  // namespace meshfile
