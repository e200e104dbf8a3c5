// SPDX-License-Identifier: Apache-2.0
// The size that values given as a share of the object are measured against (`--set
// Distance=2%`, a noise's `scale=10%`): the diagonal of the box of the mesh's points, the
// same that `tarnix info` reports.
#pragma once

#include <string>

#include "meshfile/mesh.h"

namespace tarnixcli {

struct ObjectSize {
    bool known = false;  // false: the command has no mesh (preview, eval --preview, panel)
    double diagonal = 0.0;
};

/// The size of the mesh a command loaded; known when the mesh has points.
ObjectSize objectSizeOf(const meshfile::Mesh& mesh);

/// A CliError of one line, "WHAT: a share of the object's diagonal needs a mesh with
/// points", when the size is not known.
void requireObjectSize(const ObjectSize& size, const std::string& what);

/// `fraction` of the diagonal in object units, fraction * diagonal; requireObjectSize first.
double shareOfDiagonal(double fraction, const ObjectSize& size, const std::string& what);

}  // namespace tarnixcli
