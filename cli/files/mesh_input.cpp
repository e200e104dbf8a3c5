// SPDX-License-Identifier: Apache-2.0
#include "cli/files/mesh_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>  // std::getenv

#include "cli/files/cli_error.h"
#include "cli/files/text_format.h"

namespace tarnixcli {

// Turns option text and an environment variable into checked numbers, and loads a mesh with the
// library's failures rethrown as CliError. The parsers share one pattern: trim blanks, parse a
// double, test its range, so unreadable text and a number out of range give the same message.
// loadMeshWarning switches the facing search on, goes through loadMesh, and prints what
// inwardPartsWarning makes of the info that comes back.
meshfile::WeldOptions parseWeldDistance(const std::string& text) {
    double eps = 0.0;
    // The finite test is needed beside the range, since infinity is greater than 0 too.
    if (!parseDouble(trimBlanks(text), &eps) || !std::isfinite(eps) || !(eps > 0.0)) {
        throw CliError("bad --weld '" + text + "': expected a distance greater than 0");
    }
    return {meshfile::WeldMode::Within, eps};
}

unsigned importSeconds(unsigned otherwise) {
    const char* text = std::getenv("TARNIX_IMPORT_SECONDS");
    if (text == nullptr) return otherwise;
    double seconds = 0.0;
    // The range is negated as a whole so that NaN, which fails both comparisons, is refused. 1.5
    // lies in range but differs from its floor, 1. Passing both tests also keeps the cast to
    // unsigned exact.
    if (!parseDouble(trimBlanks(text), &seconds) || !(seconds >= 1 && seconds <= 86400) ||
        seconds != std::floor(seconds)) {
        throw CliError(
            "bad TARNIX_IMPORT_SECONDS: expected a whole number of seconds from 1 to "
            "86400");
    }
    return static_cast<unsigned>(seconds);
}

double parseRepairShare(const std::string& text) {
    double share = 0.0;
    if (!parseDouble(trimBlanks(text), &share) || !std::isfinite(share) || share < 0.0) {
        throw CliError("bad --repair-tolerance '" + text +
                       "': expected a share of the diagonal of at least 0");
    }
    return share;
}

meshfile::Mesh loadMesh(const std::string& path, const meshfile::MeshFileOptions& given,
                        bool requirePolygons, meshfile::MeshFileInfo* info) {
    meshfile::MeshFileOptions options = given;
    // The variable, when set, overrides the caller's seconds; a bad value throws before the file
    // is opened.
    options.containment.seconds = importSeconds(options.containment.seconds);
    meshfile::Mesh mesh;
    std::string error;
    meshfile::MeshFileInfo loaded;
    if (!meshfile::loadMeshFile(path, options, &mesh, &error, &loaded)) throw CliError(error);
    if (requirePolygons && mesh.polygons.empty())
        throw CliError(path + ": the mesh has no polygons");
    if (options.weld.hardEdges && !loaded.weld.byNormals) {
        std::fprintf(stderr,
                     "tarnix: %s: --hard-edges: the file has no normals; points weld by "
                     "position alone\n",
                     path.c_str());
    }
    if (info != nullptr) *info = loaded;
    return mesh;
}

std::string inwardPartsWarning(const meshfile::FacingStats& facing) {
    // Turned parts are counted among the inward ones, so turnedParts must not exceed inwardParts
    // or the unsigned difference wraps. With 3 inward, 1 turned and 5 closed, the text reads "2
    // closed parts of 5 face inward".
    const std::size_t inward = facing.inwardParts - facing.turnedParts;
    if (inward == 0) return "";
    const bool one = inward == 1;
    return "warning: " + std::to_string(inward) + (one ? " closed part of " : " closed parts of ") +
           std::to_string(facing.closedParts) + (one ? " faces" : " face") +
           " inward (inner and outer wear swap); --outward turns " + (one ? "it" : "them") +
           " outward\n";
}

meshfile::Mesh loadMeshWarning(const std::string& path, meshfile::MeshFileOptions options,
                               bool requirePolygons) {
    options.findFacing = true;
    meshfile::MeshFileInfo info;
    meshfile::Mesh mesh = loadMesh(path, options, requirePolygons, &info);
    const std::string warning = inwardPartsWarning(info.facing);
    if (!warning.empty()) std::fprintf(stderr, "tarnix: %s: %s", path.c_str(), warning.c_str());
    return mesh;
}

}  // namespace tarnixcli
