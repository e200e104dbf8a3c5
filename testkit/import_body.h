// One mesh file fuzz case: the first byte picks the file name's extension, the rest is
// the file, loaded through the stand-in's mesh file loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnix::fuzz {

/// Runs the case; the first broken promise as one line, or empty when all held.
std::string runImportCase(const std::uint8_t* data, std::size_t size);

}  // namespace tarnix::fuzz
