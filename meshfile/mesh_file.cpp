// SPDX-License-Identifier: Apache-2.0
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
#include "meshfile/phases.h"
#include "meshfile/ply_reader.h"

namespace meshfile {

namespace {

// Format detection and the first header checks see only this prefix of 65536 bytes; a shorter file
// is seen whole.
constexpr std::size_t HEAD_BYTES = 1 << 16;

// OBJ shares the fall-out with glTF and GLB only to keep the switch complete: readMesh sends OBJ
// to loadObj and calls this for the other formats. Both glTF kinds import as Gltf.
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
    // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen does not reach
    // fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// Reads at most `most` bytes from the start of a regular file of at most `limit` bytes.
bool readHead(const std::string& path, std::uint64_t limit, std::size_t most, std::string* head,
              std::uint64_t* size, std::string* error) {
    struct stat info {};
    // The kind of file is settled before fopen, because opening a FIFO can block until something
    // writes to it. stat follows links, so a link to a regular file passes.
    if (::stat(path.c_str(), &info) != 0) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    // The whole size is held to the limit even when only a head is wanted. A file of exactly
    // `limit` bytes passes.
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
    // The minimum is taken in 64 bits before the cast: a 100-byte file asked for 65536 bytes gets
    // a 100-byte buffer.
    head->resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, *size)));
    // Shrinks the string to what fread delivered, so a file cut short after the stat leaves no
    // zero bytes at the end.
    head->resize(std::fread(head->data(), 1, head->size(), file.get()));
    // A short count alone may just be the end of the file; ferror tells a failed read from it.
    if (std::ferror(file.get()) != 0) {
        *error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Limits are inclusive, and the first one passed is reported. `fault` carries no file name, which
// the caller puts in front.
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

bool loadObj(const std::string& path, const ImportLimits& limits, Mesh* mesh, std::string* error,
             FileObjects* objects) {
    std::string text;
    std::uint64_t size = 0;
    // Asking for as many bytes as the limit allows reads the whole file, since readHead has
    // already refused a larger one.
    if (!readHead(path, limits.fileBytes, static_cast<std::size_t>(limits.fileBytes), &text, &size,
                  error)) {
        return false;
    }
    Mesh result;
    if (!loadObjTextOnce(&text, path, &result, error, objects)) {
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

// A mode the caller names is kept for every format, OBJ too; only Auto depends on the format. OBJ
// then keeps the points its file shares or splits.
WeldMode effectiveWeld(WeldMode mode, MeshFormat format) {
    if (mode != WeldMode::Auto) return mode;
    return format == MeshFormat::Obj ? WeldMode::None : WeldMode::Exact;
}

/// The file's mesh as its reader gives it, before the weld, and where its objects begin.
bool readMesh(const std::string& path, const MeshFileOptions& options, Mesh* result,
              MeshFileInfo* resultInfo, FileObjects* objects, std::string* error) {
    const WeldOptions& weld = options.weld;
    // Options are checked before the file is touched, so a bad one is reported even for a missing
    // file. `eps` matters only to Within; isfinite turns away NaN and infinity.
    if (weld.mode == WeldMode::Within && !(std::isfinite(weld.eps) && weld.eps > 0.0)) {
        *error = path + ": the weld distance must be a finite number greater than 0";
        return false;
    }
    // Unlike the weld distance, 0 is allowed here. The check holds even when the repair is off.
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
    // Set before the mesh is read, because finishMesh later picks the weld mode from it.
    resultInfo->format = format;
    Phase phase("read");
    if (format == MeshFormat::Obj) {
        if (!loadObj(path, options.limits, result, error, objects)) return false;
    } else {
        ImportStats stats;
        std::string fault;
        std::uint64_t unused = 0;
        // Reads the file in full only when a check calls for it. Its failure goes to `fault` with
        // the path already in front, which is why the messages below test for the path before
        // adding it.
        const auto whole = [&](std::string* text) {
            return readHead(path, options.limits.fileBytes,
                            static_cast<std::size_t>(options.limits.fileBytes), text, &unused,
                            &fault);
        };
        bool plain = false;
        if (format == MeshFormat::Ply) {
            // importerCanTake's checks of PLY, with the file kept for our own reader, which
            // reads the common binary layout here and leaves every other to the importer.
            std::string data;
            // The order saves work: a header refused from the head alone means that the rest of
            // the file is not read.
            if (!checkPlyHeader(head, &fault) || !whole(&data) || !checkPlyData(data, &fault)) {
                *error = fault.rfind(path + ":", 0) == 0 ? fault : path + ": " + fault;
                return false;
            }
            plain = readPlainPly(data, options.limits, result);
        } else if (!importerCanTake(format, head, whole, &fault)) {
            *error = fault.rfind(path + ":", 0) == 0 ? fault : path + ": " + fault;
            return false;
        }
        // A PLY taken by readPlainPly skips the importer, and `stats` keeps its initial values.
        if (!plain && !importContained(path, importFormat(format), options.limits,
                                       options.containment, result, &stats, error)) {
            return false;
        }
        resultInfo->skippedPrimitives = stats.skippedPrimitives;
        // PLY, STL and OFF hold one object, whatever the importer makes of them.
        if (format != MeshFormat::Ply && format != MeshFormat::Stl && format != MeshFormat::Off) {
            *objects = std::move(stats.objects);
        }
    }
    // A polygon of n corners counts as the n - 2 triangles of its fan, a quad as 2. The sizes are
    // unsigned, so this relies on every polygon having at least 3 corners.
    if (phasesOn()) {
        std::uint64_t triangles = 0;
        for (const auto& polygon : result->polygons) triangles += polygon.size() - 2;
        setPhaseTriangles(triangles);
    }
    return true;
}

/// The weld, the repair and the facing of one mesh read, as asked.
void finishMesh(Mesh* result, const MeshFileOptions& options, MeshFileInfo* resultInfo) {
    // The weld comes first because the later steps depend on shared points: a cube stored with
    // split corners is six loose faces until they merge. The format in `resultInfo` must already
    // be set.
    const WeldOptions& weld = options.weld;
    {
        Phase phase("weld");
        resultInfo->weld = weldPoints(result, effectiveWeld(weld.mode, resultInfo->format),
                                      weld.eps, weld.hardEdges);
    }
    if (options.repair) {
        Phase phase("repair");
        resultInfo->repair = repairMesh(result, repairTolerance(*result, options.repairShare));
    }
    // `outward` wins over `findFacing`, as turning fills in the same statistics.
    if (options.outward) {
        Phase phase("facing");
        resultInfo->facing = turnOutward(result);
    } else if (options.findFacing) {
        Phase phase("facing");
        resultInfo->facing = findFacing(*result);
    }
}

}  // namespace

bool loadMeshFile(const std::string& path, const MeshFileOptions& options, Mesh* mesh,
                  std::string* error, MeshFileInfo* info) {
    // Work goes into locals, so a failed read leaves `mesh` and `info` untouched.
    Mesh result;
    MeshFileInfo resultInfo;
    FileObjects objects;
    if (!readMesh(path, options, &result, &resultInfo, &objects, error)) return false;
    finishMesh(&result, options, &resultInfo);
    *mesh = std::move(result);
    if (info != nullptr) *info = resultInfo;
    return true;
}

bool loadMeshObjects(const std::string& path, const MeshFileOptions& options,
                     std::vector<MeshObject>* objects, std::string* error) {
    Mesh whole;
    MeshFileInfo wholeInfo;
    FileObjects starts;
    if (!readMesh(path, options, &whole, &wholeInfo, &starts, error)) return false;
    // The parts are ranges of the mesh as read, so they are worked out before finishMesh, whose
    // repair may drop polygons.
    std::vector<ObjectPart> parts = objectParts(starts, whole.polygons.size(), fileStem(path));
    std::vector<MeshObject> result;
    if (options.mergeObjects || parts.size() <= 1) {
        // One object: the mesh exactly as loadMeshFile gives it.
        MeshObject object;
        object.name = parts.size() == 1 && !options.mergeObjects ? parts[0].name : fileStem(path);
        object.mesh = std::move(whole);
        if (parts.size() == 1 && !options.mergeObjects) {
            object.materials = parts[0].materials;
            object.mesh.materials = parts[0].polygonMaterials;
        }
        object.info = wholeInfo;
        // `object.info` starts as a copy of the whole file's, giving finishMesh the format and
        // keeping the skipped count.
        finishMesh(&object.mesh, options, &object.info);
        result.push_back(std::move(object));
    } else {
        for (ObjectPart& part : parts) {
            MeshObject object;
            Phase phase("objects");
            object.mesh = takePart(&whole, part);  // the parts are apart: each is taken once
            // Ended by hand so that the weld, repair and facing phases below are not timed inside
            // this one.
            phase.end();
            object.name = std::move(part.name);
            object.materials = std::move(part.materials);
            object.info.format = wholeInfo.format;
            finishMesh(&object.mesh, options, &object.info);
            result.push_back(std::move(object));
        }
        result.front().info.skippedPrimitives = wholeInfo.skippedPrimitives;
    }
    // Names are matched after every object is finished. When none matches, the list is empty and
    // the call still succeeds.
    if (!options.pickObjects.empty()) {
        std::erase_if(result, [&](const MeshObject& object) {
            return !matchesAny(object.name, options.pickObjects);
        });
    }
    *objects = std::move(result);
    return true;
}

}  // namespace meshfile
