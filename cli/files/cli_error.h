// SPDX-License-Identifier: Apache-2.0
// The one kind of failure the tarnix command reports: a single line for stderr and an exit
// status, 2 for bad input unless the failure says otherwise.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/files/exit_codes.h"

namespace tarnixcli {

/// A bad input or an unusable file: `what()` is the whole message, naming the file (and
/// line) where there is one, with the bytes it quotes as they were read (printed through
/// printable(), cli/files/printable.h); `status()` the exit status it ends the command with.
class CliError : public std::runtime_error {
  public:
    explicit CliError(const std::string& message, int status = EXIT_BAD_INPUT)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

}  // namespace tarnixcli
