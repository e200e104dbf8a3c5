#include "cli/files/mesh_input.h"

#include <cmath>

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"

namespace tarnixcli {

standin::WeldOptions parseWeldDistance(const std::string& text) {
    double eps = 0.0;
    if (!parseDouble(trimBlanks(text), &eps) || !std::isfinite(eps) || !(eps > 0.0)) {
        throw CliError("bad --weld '" + text + "': expected a distance greater than 0");
    }
    return {standin::WeldMode::Within, eps};
}

standin::Mesh loadMesh(const std::string& path, const standin::WeldOptions& weld,
                       bool requirePolygons, standin::MeshFileInfo* info) {
    standin::MeshFileOptions options;
    options.weld = weld;
    standin::Mesh mesh;
    std::string error;
    if (!standin::loadMeshFile(path, options, &mesh, &error, info)) throw CliError(error);
    if (requirePolygons && mesh.polygons.empty())
        throw CliError(path + ": the mesh has no polygons");
    return mesh;
}

}  // namespace tarnixcli
