// The one kind of failure the tarnix command reports: a single line for stderr, exit 2.
#pragma once

#include <stdexcept>
#include <string>

namespace tarnixcli {

/// Exit status of every bad input.
inline constexpr int EXIT_BAD_INPUT = 2;

/// A bad input or an unusable file: `what()` is the whole message, naming the file (and
/// line) where there is one.
class CliError : public std::runtime_error {
  public:
    explicit CliError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarnixcli
