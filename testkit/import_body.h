// SPDX-License-Identifier: Apache-2.0
// One mesh file fuzz case: the first byte picks the file name's extension, the rest is
// the file, loaded through the mesh file loader, every format but OBJ imported in a child
// process as the command imports it. A fault of the importer is then a refusal; what fails
// the case is a broken promise of our own, or the caller's crash or hang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnix::fuzz {

/// Runs the case; the first broken promise as one line, or empty when all held.
std::string runImportCase(const std::uint8_t* data, std::size_t size);

}  // namespace tarnix::fuzz
