// SPDX-License-Identifier: Apache-2.0
// The steps every kind of bake shares: its output's extension, the files it reads, its
// worker threads and its warning about the reach of Distance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/bake/bake_command.h"
#include "cli/files/output_inputs.h"
#include "cli/setup/node_driver.h"
#include "meshfile/mesh.h"

namespace tarnixcli {

/// Whether the path ends in the extension (lower case, with its dot), in any case.
bool hasExtension(const std::string& path, const std::string& extension);

/// Warns when the bake's Distance covers the whole object or is less than `texel`.
void warnOfReach(NodeDriver& driver, const BakeOptions& o, const meshfile::Mesh& mesh,
                 double texel);

/// The files a bake reads, which no output may be.
std::vector<CommandInput> bakeInputs(const BakeOptions& o);

/// --threads: the count given, or every core for 0.
std::int32_t threadCount(std::int32_t threads);

}  // namespace tarnixcli
