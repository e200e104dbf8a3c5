// SPDX-License-Identifier: Apache-2.0
// Outputs that would replace one of the command's own inputs, told by file identity.
#pragma once

#include <string>
#include <vector>

namespace tarnixcli {

/// An input file of a command: what it is to the command (e.g. "the mesh") and its path,
/// empty when the command has none.
struct CommandInput {
    std::string role;
    std::string path;
};

/// A one-line CliError (bad input) when an output is an existing file that is one of the
/// inputs: the same file by device and inode, whatever the path (a hard link, a link to it, a
/// `./` spelling). Outputs and inputs that do not exist yet are no one's.
void refuseOutputsThatAreInputs(const std::vector<CommandInput>& inputs,
                                const std::vector<std::string>& outputs);

}  // namespace tarnixcli
