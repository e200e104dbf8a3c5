// SPDX-License-Identifier: Apache-2.0
// The objects of the mesh file a command names: those `--object` picks (all by default), or
// the file as one object with `--objects merge`, each welded and repaired on its own.
#pragma once

#include <string>
#include <vector>

#include "meshfile/mesh_file.h"

namespace tarnixcli {

/// `--objects MODE`: "apart" (false) or "merge" (true); a CliError naming the option otherwise.
bool parseObjectsMode(const std::string& text);

/// Loads the file's picked objects; a CliError of one line naming the file when it cannot
/// be loaded, when no object is picked (the line names the file's objects) or, with
/// `requirePolygons`, when the picked objects have no polygons. With hard edges asked for
/// and a file without normals, one line on stderr says so, as loadMesh does; with
/// `warnFacing`, the facing of each object's closed parts is found and those facing inward
/// are warned of on stderr, as loadMeshWarning does.
std::vector<meshfile::MeshObject> loadObjects(const std::string& path,
                                              meshfile::MeshFileOptions options,
                                              bool requirePolygons, bool warnFacing = false);

/// The one object of `objects`; a CliError of one line saying that `command` takes a point
/// on one object, and naming them, when there are several.
meshfile::MeshObject& oneObject(std::vector<meshfile::MeshObject>& objects, const std::string& path,
                                const std::string& command);

/// The objects' meshes as one (each object's points after the last one's) for the render's
/// rays, and the object of each of its polygons.
meshfile::Mesh joinedMesh(const std::vector<meshfile::MeshObject>& objects,
                          std::vector<std::uint32_t>* polygonObject);

/// The objects' names, separated by ", " (at most `most`, then "...").
std::string objectNames(const std::vector<meshfile::MeshObject>& objects, std::size_t most = 8);

}  // namespace tarnixcli
