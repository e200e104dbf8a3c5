// SPDX-License-Identifier: Apache-2.0
#include "cli/files/input_file.h"

#include <sys/stat.h>

#include "cli/files/cli_error.h"

namespace tarnixcli {

// Judges a path by what stat reports, following links to their target; a stat that fails for
// whatever reason returns quietly, not just for a missing file.
void requireRegularFile(const std::string& path, bool pipes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode) || (pipes && S_ISFIFO(info.st_mode))) return;
    const char* kind = S_ISDIR(info.st_mode) ? "a directory" : "not a regular file";
    throw CliError(path + ": " + kind);
}

}  // namespace tarnixcli
