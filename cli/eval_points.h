// SPDX-License-Identifier: Apache-2.0
// The node's outputs at points, as `tarnix eval` and the Python module evaluate them: the
// node set up over the mesh's object (or an object without a mesh, for the preview), a spot
// of that object at each point, on workers that take chunks of points and write by index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/files/points.h"
#include "cli/setup/node_setup.h"
#include "meshfile/mesh.h"

namespace tarnixcli {

/// `--threads N`: a CliError unless N is 1 to 4096.
void checkEvalThreads(std::int32_t threads);

/// Every output at every point; row-major, `columns` values per point. A value the node
/// did not write stays NaN-free and is marked unwritten.
struct Results {
    std::string header;  // the CSV columns: alpha,color_r,color_g,color_b,...
    std::size_t columns = 0;
    std::vector<double> values;
    std::vector<std::uint8_t> written;
};

/// Loads the module, sets the node up by `setup` over the mesh (`preview`: over an object
/// without one) and evaluates the outputs of the comma-separated `outputList` (the node's
/// names in any case) at the points on `threads` workers (those of them the system starts,
/// the same values). A CliError for an unknown output or a set-up that fails, and with
/// EXIT_RETRY when not one worker thread starts.
Results evaluatePoints(const NodeSetup& setup, const meshfile::Mesh& mesh, bool preview,
                       const std::vector<Point>& points, const std::string& outputList,
                       std::int32_t threads, const std::string& objectName = "",
                       const std::string& materialName = "");

/// The same with the instances of `plan` (made by `setup`), the spot at each point evaluated
/// by the instance `pointInstances` gives it (none: the first evaluates every spot).
Results evaluatePoints(const NodeSetup& setup, const meshfile::Mesh& mesh, bool preview,
                       const std::vector<Point>& points, const std::string& outputList,
                       std::int32_t threads, const NodePlan& plan,
                       const std::vector<std::uint32_t>& pointInstances);

}  // namespace tarnixcli
