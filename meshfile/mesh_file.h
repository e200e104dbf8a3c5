// SPDX-License-Identifier: Apache-2.0
// Mesh files of every format read, through one call.
//
// The format is detected (meshfile/detect.h). OBJ goes to its own loader, every other format
// through assimp, in a child process unless asked otherwise (meshfile/contained_import.h);
// the result is then welded (meshfile/mesh_weld.h), repaired unless asked not to be
// (meshfile/mesh_repair.h: zero-area polygons dropped, T-junctions closed), and, when asked,
// its closed parts that face inward found or turned outward (meshfile/mesh_facing.h).
//
// Before assimp reads a PLY, ASCII STL, OFF, GLB, text FBX or Collada file, the faults
// found to crash, hang or exhaust its importers, or that it reads without a word into a
// mesh other than the file's, are refused here with a message of our own
// (meshfile/check.h): PLY headers not line by line well-formed, PLY data (binary or ASCII)
// shorter than its header or with face indices past its vertices, an ASCII STL file without
// its closing endsolid (one cut short), OFF counts larger than the file, OFF files that end
// before their counts, OFF faces of more than 9 corners or with indices missing or past the
// vertices, OFF lines of 4096 characters or more, GLB chunks longer than the file, Collada
// counts and index lists that are not numbers within the file and arrays or accessors whose
// sizes disagree, text FBX connections that loop. Every file is first checked to be a
// regular file within the size limit, and so is every file it refers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meshfile/assimp_import.h"
#include "meshfile/contained_import.h"
#include "meshfile/detect.h"
#include "meshfile/mesh.h"
#include "meshfile/mesh_facing.h"
#include "meshfile/mesh_objects.h"
#include "meshfile/mesh_repair.h"
#include "meshfile/mesh_weld.h"

namespace meshfile {

struct MeshFileOptions {
    WeldOptions weld;
    ImportLimits limits;
    bool repair = true;  // false: the mesh exactly as the file has it, welded
    // The T-junction tolerance, as a share of the bounding box's diagonal: finite and not
    // negative (0 closes none).
    double repairShare = REPAIR_TOLERANCE_SHARE;
    bool findFacing = false;    // count the closed parts and those that face inward
    bool outward = false;       // turn the closed parts that face inward outward (and count)
    bool mergeObjects = false;  // loadMeshObjects: the file's objects as one, as loadMeshFile
    // loadMeshObjects: the objects whose names match one of these glob patterns (fnmatch);
    // empty: every object.
    std::vector<std::string> pickObjects;
    ImportContainment containment;  // how the formats read through assimp are imported
};

struct MeshFileInfo {
    MeshFormat format = MeshFormat::Obj;
    WeldStats weld;
    RepairStats repair;                 // all 0 when the repair is off
    FacingStats facing;                 // all 0 unless findFacing or outward
    std::size_t skippedPrimitives = 0;  // point and line primitives left out
};

/// Loads, welds and repairs the mesh of `path`. False with `error` set to one line naming
/// the file when it is not a regular file, not of a format read, cannot be read by its
/// format's reader, passes a limit or has a bad weld or repair option; `mesh` is then left
/// as it was.
bool loadMeshFile(const std::string& path, const MeshFileOptions& options, Mesh* mesh,
                  std::string* error, MeshFileInfo* info = nullptr);

/// One object of a file, as loadMeshObjects gives it: its mesh welded, repaired and faced
/// on its own, as loadMeshFile does the whole file's.
struct MeshObject {
    std::string name;
    std::vector<std::string> materials;  // the names its mesh's `materials` index
    Mesh mesh;
    MeshFileInfo info;  // the format, and what the weld, the repair and the facing did
};

/// Loads the file's objects (meshfile/mesh_objects.h): OBJ `o` objects, the nodes of the
/// formats read through assimp, one object of PLY, STL and OFF files. A file of one object,
/// or any file with `mergeObjects`, gives one object whose mesh is loadMeshFile's, named
/// after the file when merged (and its materials then left out). Otherwise each object is
/// cut out of the file's mesh before the weld (meshfile/mesh_objects.h: partMesh) and
/// welded, repaired and faced alone; the skipped primitives are the first object's count.
/// Only the objects `pickObjects` matches are kept (perhaps none), in file order.
/// False with `error` as loadMeshFile.
bool loadMeshObjects(const std::string& path, const MeshFileOptions& options,
                     std::vector<MeshObject>* objects, std::string* error);

}  // namespace meshfile
