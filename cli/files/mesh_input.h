// The mesh file a command names, as the stand-in host's mesh: every format the stand-in
// reads, through its one loader, with the command's weld options.
#pragma once

#include <string>

#include "meshfile/mesh.h"
#include "meshfile/mesh_file.h"
#include "meshfile/mesh_weld.h"

namespace tarnixcli {

/// `--weld EPS`: welding within that distance, finite and greater than 0; a CliError naming
/// the option otherwise.
meshfile::WeldOptions parseWeldDistance(const std::string& text);

/// Loads and welds a mesh file; a CliError of one line naming the file (and line) when it
/// cannot. With `requirePolygons`, a mesh without polygons is an error too. `info`, when
/// given, receives the format and what the weld merged.
meshfile::Mesh loadMesh(const std::string& path, const meshfile::WeldOptions& weld,
                        bool requirePolygons, meshfile::MeshFileInfo* info = nullptr);

}  // namespace tarnixcli
