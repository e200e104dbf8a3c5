// SPDX-License-Identifier: Apache-2.0
// Outputs checked against the command's inputs by device and inode before anything is written.
#include "cli/files/output_inputs.h"

#include <sys/stat.h>

#include "cli/files/cli_error.h"

namespace tarnixcli {

// Identity comes from the file system rather than from comparing path text, and the first pair
// that matches throws.
void refuseOutputsThatAreInputs(const std::vector<CommandInput>& inputs,
                                const std::vector<std::string>& outputs) {
    for (const std::string& output : outputs) {
        struct stat written {};
        // stat follows symbolic links, so an output that links to an input yields the input's own
        // identity.
        if (output.empty() || ::stat(output.c_str(), &written) != 0) continue;
        for (const CommandInput& input : inputs) {
            struct stat read {};
            if (input.path.empty() || ::stat(input.path.c_str(), &read) != 0) continue;
            // Inode numbers are unique within one device, so both fields must agree.
            if (read.st_dev == written.st_dev && read.st_ino == written.st_ino) {
                throw CliError(output + ": the output would replace " + input.role + " (" +
                               input.path + "): give another output file");
            }
        }
    }
}

}  // namespace tarnixcli
