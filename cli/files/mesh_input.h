// SPDX-License-Identifier: Apache-2.0
// The mesh file a command names, as the stand-in host's mesh: every format the stand-in
// reads, through its one loader, with the command's weld, repair and facing options.
#pragma once

#include <string>

#include "meshfile/mesh.h"
#include "meshfile/mesh_facing.h"
#include "meshfile/mesh_file.h"
#include "meshfile/mesh_weld.h"

namespace tarnixcli {

/// `--weld EPS`: welding within that distance, finite and greater than 0; a CliError naming
/// the option otherwise.
meshfile::WeldOptions parseWeldDistance(const std::string& text);

/// `--repair-tolerance SHARE`: a share of the diagonal, finite and not negative; a CliError
/// naming the option otherwise.
double parseRepairShare(const std::string& text);

/// TARNIX_IMPORT_SECONDS when set: the seconds an import through the library may take
/// (a CliError when it is not a whole number from 1 to 86400); `otherwise` when not.
unsigned importSeconds(unsigned otherwise);

/// Loads, welds and repairs a mesh file; a CliError of one line naming the file (and line)
/// when it cannot. With `requirePolygons`, a mesh without polygons is an error too. `info`,
/// when given, receives the format and what the weld, the repair and the facing did. With
/// hard edges asked for and a file without normals, one line on stderr says so.
meshfile::Mesh loadMesh(const std::string& path, const meshfile::MeshFileOptions& options,
                        bool requirePolygons, meshfile::MeshFileInfo* info = nullptr);

/// "warning: N closed part(s) of M face(s) inward ..." and a newline, or nothing when none
/// does (or they were turned).
std::string inwardPartsWarning(const meshfile::FacingStats& facing);

/// Loads a mesh as loadMesh does, with the facing of its closed parts found, and writes the
/// warning of those that face inward to stderr: what render and bake load.
meshfile::Mesh loadMeshWarning(const std::string& path, meshfile::MeshFileOptions options,
                               bool requirePolygons);

}  // namespace tarnixcli
