// SPDX-License-Identifier: Apache-2.0
// One UV fuzz case: bytes into a mesh with texture coordinates, a tile, a texture size, samples
// and padding, through the bake's UV rasteriser (cli/uv_raster.h), each sample's hit checked
// against the geometry and against the rasteriser's ownership and padding rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnix::fuzz {

/// Runs the case; the first broken promise as one line, or empty when all held.
std::string runUvCase(const std::uint8_t* data, std::size_t size);

}  // namespace tarnix::fuzz
