// SPDX-License-Identifier: Apache-2.0
// Where tarnix finds tarnixer.so.
#pragma once

#include <string>

namespace tarnixcli {

/// `chosen` when given; else the first of: tarnixer.so beside the tarnix executable, in
/// the build tree above it (the executable lives in <build>/cli/), the module file of the
/// build that made this executable. A CliError when none exists.
std::string findModule(const std::string& chosen);

/// The absolute path of the running tarnix executable; empty when the system does not say.
std::string executablePath();

}  // namespace tarnixcli
