// SPDX-License-Identifier: Apache-2.0
// One mesh fuzz case: bytes into a stand-in object, through capture, selection, clustering
// and queries, each answer checked against the edge-by-edge search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnix::fuzz {

/// Runs the case; the first broken promise as one line, or empty when all held.
std::string runMeshCase(const std::uint8_t* data, std::size_t size);

}  // namespace tarnix::fuzz
