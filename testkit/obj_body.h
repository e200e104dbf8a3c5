// SPDX-License-Identifier: Apache-2.0
// One OBJ fuzz case: text into the stand-in's OBJ loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnix::fuzz {

/// Runs the case; the first broken promise as one line, or empty when all held.
std::string runObjCase(const std::uint8_t* data, std::size_t size);

}  // namespace tarnix::fuzz
