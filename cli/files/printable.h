// SPDX-License-Identifier: Apache-2.0
// Text from files and paths made safe to print: what the command's messages and its output
// log quote is kept as it was read and escaped only where it is printed.
#pragma once

#include <string>
#include <string_view>

namespace tarnixcli {

/// The text with every byte that is not printable ASCII (0x20 to 0x7e) written as \xNN in
/// lower-case hex: a line break, a control byte that would drive the terminal, a byte of a
/// binary file or of a name in another encoding. A backslash is kept as it is, so that a
/// path keeps its look; a quoted \xNN in a message is therefore either the byte or those
/// four characters.
std::string printable(std::string_view text);

}  // namespace tarnixcli
