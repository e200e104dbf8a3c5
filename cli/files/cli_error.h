// The one kind of failure the tarnix command reports: a single line for stderr and an exit
// status, 2 for bad input unless the failure says otherwise.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/files/exit_codes.h"

namespace tarnixcli {

/// A bad input or an unusable file: `what()` is the whole message, naming the file (and
/// line) where there is one; `status()` the exit status it ends the command with.
class CliError : public std::runtime_error {
  public:
    explicit CliError(const std::string& message, int status = EXIT_BAD_INPUT)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

/// A message as one printable line: a line break becomes a space and every other control
/// byte a \xNN escape, so that bytes quoted from an input cannot drive the terminal.
inline std::string printableLine(const std::string& message) {
    static const char HEX[] = "0123456789abcdef";
    std::string line;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r') {
            line += ' ';
        } else if (byte < 0x20 || byte == 0x7f) {
            line += {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace tarnixcli
