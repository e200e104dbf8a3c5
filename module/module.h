// SPDX-License-Identifier: Apache-2.0
// The module descriptor, its server records and their activation.
#pragma once

#include <cstdint>

#include "host/host_module.h"

namespace tarnix {

// The last record is all null and closes the list, so a new server goes before it and raises the
// size here and in the definition.
extern HostServerRecord serverRecords[3];
extern const HostServerTag serverTags[2];

void* moduleStartup() noexcept;
void moduleShutdown(void* startupResult) noexcept;
// Tests the version, then the record, then the lookup; the handler is written only when the answer
// is HOST_AFUNC_OK.
std::int32_t activateNodeHandler(std::int32_t version, HostGlobalFunc global, void* local,
                                 void* serverData) noexcept;
std::int32_t activateNodeInterface(std::int32_t version, HostGlobalFunc global, void* local,
                                   void* serverData) noexcept;

}  // namespace tarnix

extern "C" HostModuleDescriptor _mod_descrip;
