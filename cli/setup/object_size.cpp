// SPDX-License-Identifier: Apache-2.0
// The object's size for shares of it, from meshfile's mesh report.
#include "cli/setup/object_size.h"

#include "cli/files/cli_error.h"
#include "meshfile/mesh_report.h"

namespace tarnixcli {

ObjectSize objectSizeOf(const meshfile::Mesh& mesh) {
    if (mesh.points.empty()) return {};
    return {true, meshfile::boxDiagonal(mesh)};
}

void requireObjectSize(const ObjectSize& size, const std::string& what) {
    if (!size.known) {
        throw CliError(what + ": a share of the object's diagonal needs a mesh with points");
    }
}

double shareOfDiagonal(double fraction, const ObjectSize& size, const std::string& what) {
    requireObjectSize(size, what);
    return fraction * size.diagonal;
}

}  // namespace tarnixcli
