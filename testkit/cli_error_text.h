// SPDX-License-Identifier: Apache-2.0
// The one-line message a command-line step refuses with, for tests of the command's parts.
#pragma once

#include <functional>
#include <string>

#include "cli/files/cli_error.h"

namespace tarnixcli::testing {

/// The message of the CliError `action` throws, or "" when it throws none.
inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CliError& error) {
        return error.what();
    }
    return "";
}

}  // namespace tarnixcli::testing
