// SPDX-License-Identifier: Apache-2.0
// The subcommands of tarnix: the small ones here, render and bake beside their code
// (cli/render/render_command.h, cli/bake/bake_command.h). Each answers the text for standard
// output, or throws a CliError; before that, only progress lines (a frame written, kept or
// announced, a job submitted) reach standard output, each as it happens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/bake/bake_command.h"
#include "cli/render/render_command.h"
#include "cli/setup/node_setup.h"

namespace tarnixcli {

std::string runEdges(const std::string& meshPath, const NodeOptions& options);
std::string runDistance(const std::string& meshPath, const NodeOptions& options,
                        const std::string& pointsPath);
std::string runInfo(const std::string& meshPath, const NodeOptions& options);
std::string runPanel(const NodeOptions& options);
/// The node's setting labels, input names and output names, for the commands' help.
std::string nodeVocabulary();

struct EvalOptions {
    NodeOptions node;
    std::string meshPath;  // empty with preview
    bool preview = false;
    std::string outputs = "Alpha";  // comma-separated output names
    std::string pointsPath;         // empty: standard input
    std::int32_t threads = 1;
};
std::string runEval(const EvalOptions& options);

}  // namespace tarnixcli
