#include "cli/files/mesh_input.h"

#include <cmath>
#include <cstdlib>  // std::getenv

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

namespace {

/// TARNIX_IMPORT_SECONDS: the seconds an import through the library may take, when set.
unsigned importSeconds(unsigned otherwise) {
    const char* text = std::getenv("TARNIX_IMPORT_SECONDS");
    if (text == nullptr) return otherwise;
    double seconds = 0.0;
    if (!parseDouble(trimBlanks(text), &seconds) || !(seconds >= 1 && seconds <= 86400) ||
        seconds != std::floor(seconds)) {
        throw CliError(
            "bad TARNIX_IMPORT_SECONDS: expected a whole number of seconds from 1 to "
            "86400");
    }
    return static_cast<unsigned>(seconds);
}

}  // namespace

meshfile::Mesh loadMesh(const std::string& path, const meshfile::WeldOptions& weld,
                        bool requirePolygons, meshfile::MeshFileInfo* info) {
    meshfile::MeshFileOptions options;
    options.weld = weld;
    options.containment.seconds = importSeconds(options.containment.seconds);
    meshfile::Mesh mesh;
    std::string error;
    if (!meshfile::loadMeshFile(path, options, &mesh, &error, info)) throw CliError(error);
    if (requirePolygons && mesh.polygons.empty())
        throw CliError(path + ": the mesh has no polygons");
    return mesh;
}

}  // namespace tarnixcli
