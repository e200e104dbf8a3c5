// SPDX-License-Identifier: Apache-2.0
// Saving and loading a node instance with the scene.
#pragma once

#include "host/host_scene.h"
#include "node/settings.h"

namespace tarnix {

/// The setting labels with their block identifiers, by setting index, ended by {0, null}.
extern const HostBlockIdent blockIdents[SETTING_COUNT + 1];

const char* saveInstance(void* instance, const HostSaveState* state) noexcept;
const char* loadInstance(void* instance, const HostLoadState* state) noexcept;

}  // namespace tarnix
