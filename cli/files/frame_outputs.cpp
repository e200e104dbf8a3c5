// SPDX-License-Identifier: Apache-2.0
#include "cli/files/frame_outputs.h"

#include <unistd.h>  // isatty

#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "cli/files/cli_error.h"
#include "cli/files/error_cause.h"
#include "cli/files/image_file.h"
#include "cli/files/printable.h"

namespace tarnixcli {

void makeOutputFolders(const std::vector<std::string>& paths) {
    std::set<std::filesystem::path> folders;
    for (const std::string& path : paths) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code error;
        if (folder.empty() || !folders.insert(folder).second ||
            std::filesystem::exists(folder, error)) {
            continue;
        }
        // Another task of the same job may make it at the same time: only a folder that is
        // still missing is a failure.
        const bool made = std::filesystem::create_directories(folder, error);
        std::error_code again;
        if (error && !std::filesystem::is_directory(folder, again)) {
            throw CliError(
                folder.string() + ": cannot make the folder for the outputs: " + error.message(),
                exitStatusOfErrno(error.value()));
        }
        if (made) {
            std::fprintf(stderr, "tarnix: made the folder %s for the outputs\n",
                         printable(folder.string()).c_str());
        }
    }
}

void checkOutputFolders(const std::vector<std::string>& paths) {
    makeOutputFolders(paths);
    std::set<std::filesystem::path> folders;
    for (const std::string& path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) throw CliError(path + ": is a folder");
        if (folders.insert(std::filesystem::path(path).parent_path()).second) checkWritable(path);
    }
}

void writeCheckedOutput(const std::function<void()>& write) {
    try {
        write();
    } catch (const CliError& error) {
        throw CliError(error.what(), EXIT_RETRY);
    }
}

void announceOutput(const char* noun, std::size_t index, std::size_t count, const char* event,
                    const std::string& path) {
    if (::isatty(STDOUT_FILENO) == 1) return;
    char head[128];
    std::snprintf(head, sizeof head, "%s %zu of %zu %s: ", noun, index, count, event);
    std::fputs(outputLine(head + path).c_str(), stdout);
    std::fflush(stdout);
}

std::string outputLine(const std::string& text) { return printable(text) + "\n"; }

}  // namespace tarnixcli
