// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/module_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/files/cli_error.h"

namespace tarnixcli {

namespace {

// Finds the module file by trying a fixed list of places, beginning beside the running executable,
// and answers the first that is a regular file. A path the caller chose skips the search and is
// returned as given.
constexpr char MODULE_FILE[] = "tarnixer.so";

std::filesystem::path executableDirectory() {
    return std::filesystem::path(executablePath()).parent_path();
}

}  // namespace

std::string executablePath() {
    std::error_code error;
    // The error-code form does not throw; the empty path it leads to makes findModule go straight
    // to the build's own path.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

std::string findModule(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    std::vector<std::filesystem::path> candidates;
    const std::filesystem::path here = executableDirectory();
    if (!here.empty()) {
        // For /b/cli/tarnix these are /b/cli/tarnixer.so, then /b/tarnixer.so.
        candidates.push_back(here / MODULE_FILE);
        candidates.push_back(here.parent_path() / MODULE_FILE);
    }
    candidates.emplace_back(TARNIX_BUILD_MODULE_PATH);
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    }
    throw CliError(std::string("cannot find ") + MODULE_FILE +
                   " beside tarnix or in its build tree; choose one with --module PATH");
}

}  // namespace tarnixcli
