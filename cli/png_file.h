// PNG files written whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnixcli {

/// Fails early, with a CliError naming the file, when `path` cannot be written (its folder
/// is missing or not writable); writes nothing that stays.
void checkWritable(const std::string& path);

/// Writes an 8-bit RGBA image (rows top to bottom) to a temporary file beside `path`, then
/// renames it over `path`; a CliError naming the file when that fails, with no file left.
void writePng(const std::string& path, std::int32_t width, std::int32_t height,
              const std::vector<std::uint8_t>& rgba);

}  // namespace tarnixcli
