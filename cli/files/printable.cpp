// SPDX-License-Identifier: Apache-2.0
// The one escaping of the bytes the command prints from files and paths.
#include "cli/files/printable.h"

namespace tarnixcli {

std::string printable(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7e) {
            line += c;
        } else {
            line += {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return line;
}

}  // namespace tarnixcli
