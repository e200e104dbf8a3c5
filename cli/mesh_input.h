// The mesh file a command names, as the stand-in host's mesh.
#pragma once

#include <string>

#include "standin/mesh.h"

namespace tarnixcli {

/// Loads a mesh file; a CliError naming the file (and line) when it cannot. With
/// `requirePolygons`, a mesh without polygons is an error too.
standin::Mesh loadMesh(const std::string& path, bool requirePolygons);

}  // namespace tarnixcli
