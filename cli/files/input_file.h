// SPDX-License-Identifier: Apache-2.0
// What an input path may name: reading anything but a regular file (a directory, a device
// such as /dev/zero) fails with a library's words or never ends.
#pragma once

#include <cstddef>
#include <string>

namespace tarnixcli {

/// The most bytes read from a stream that is no regular file (standard input, a pipe).
inline constexpr std::size_t MAX_STREAM_BYTES = std::size_t(1) << 30;

/// A one-line CliError naming `path` when it exists and is not a regular file (with
/// `pipes`, a pipe passes too, its reading bounded by MAX_STREAM_BYTES). A path that does
/// not exist is left to the open that follows, whose error names it.
void requireRegularFile(const std::string& path, bool pipes = false);

}  // namespace tarnixcli
