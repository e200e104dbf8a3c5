// SPDX-License-Identifier: Apache-2.0
// Small readers of a file's first bytes and of its words, which the format detection and the
// checks before import share; private to meshfile/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace meshfile {

/// Whether `text` begins with `prefix`.
bool startsWith(std::string_view text, std::string_view prefix);

/// `text` after a UTF-8 byte order mark and the blanks (space, tab, line ends) that follow.
std::string_view skipSpace(std::string_view text);

/// The little-endian 32-bit number at byte `at` of `bytes` (which holds 4 bytes there).
std::uint32_t littleU32(std::string_view bytes, std::size_t at);

/// Whether a file of `size` bytes starting with `head` is a binary STL: its size is that of
/// the triangle count its header gives.
bool isBinaryStl(std::string_view head, std::uint64_t size);

/// The words of a line, separated by spaces and tabs.
std::vector<std::string_view> headerWords(std::string_view line);

}  // namespace meshfile
