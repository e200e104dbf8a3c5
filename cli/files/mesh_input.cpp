#include "cli/files/mesh_input.h"

#include <cmath>

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"

namespace tarnixcli {

meshfile::WeldOptions parseWeldDistance(const std::string& text) {
    double eps = 0.0;
    if (!parseDouble(trimBlanks(text), &eps) || !std::isfinite(eps) || !(eps > 0.0)) {
        throw CliError("bad --weld '" + text + "': expected a distance greater than 0");
    }
    return {meshfile::WeldMode::Within, eps};
}

meshfile::Mesh loadMesh(const std::string& path, const meshfile::WeldOptions& weld,
                        bool requirePolygons, meshfile::MeshFileInfo* info) {
    meshfile::MeshFileOptions options;
    options.weld = weld;
    meshfile::Mesh mesh;
    std::string error;
    if (!meshfile::loadMeshFile(path, options, &mesh, &error, info)) throw CliError(error);
    if (requirePolygons && mesh.polygons.empty())
        throw CliError(path + ": the mesh has no polygons");
    return mesh;
}

}  // namespace tarnixcli
