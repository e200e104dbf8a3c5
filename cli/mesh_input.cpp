/*
 * Reads an OBJ file into a mesh, turning a loader failure or, on request, a mesh without polygons
 * into a CliError.
 */
#include "cli/mesh_input.h"

#include "cli/cli_error.h"
#include "cli/input_file.h"
#include "standin/obj_loader.h"

namespace tarnixcli {

standin::Mesh loadMesh(const std::string& path, bool requirePolygons) {
    standin::Mesh mesh;
    std::string error;
    requireRegularFile(path);
    if (!standin::loadObjFile(path, &mesh, &error)) throw CliError(error);
    if (requirePolygons && mesh.polygons.empty())
        throw CliError(path + ": the mesh has no polygons");
    return mesh;
}

}  // namespace tarnixcli
