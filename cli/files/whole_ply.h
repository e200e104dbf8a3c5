// SPDX-License-Identifier: Apache-2.0
// Whether a PLY file already there is whole: its header parses and its data, walked by the
// header's counts, ends exactly where the file does.
#pragma once

#include <string>

namespace tarnixcli {

/// Whether `path` is a regular file holding a whole binary little-endian PLY file: a header
/// of elements with scalar and list properties, ended by end_header, then data that the
/// header's counts (and each list's own count) take up to the file's last byte. `*header`,
/// when given, takes the header's text, its end_header line included.
bool holdsWholePly(const std::string& path, std::string* header = nullptr);

}  // namespace tarnixcli
