// SPDX-License-Identifier: Apache-2.0
// One load fuzz case: bytes into a scripted load state (block answers, values, vparm load
// errors) handed to loadInstance, its every step checked against the fixed order of items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnix::fuzz {

/// Runs the case; the first broken promise as one line, or empty when all held.
std::string runLoadCase(const std::uint8_t* data, std::size_t size);

}  // namespace tarnix::fuzz
